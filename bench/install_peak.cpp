// Peak memory of one whole update installation: the archive read into
// memory (the download buffer holds it so by design), then
// sash::bundle::install_bundle in place of a small old bundle. Prints one
// JSON line; the installation's own failure is the exit status.
//   install_peak <archive.tar.gz> <work-dir>
// <work-dir> receives the old bundle and, as TMPDIR should point there too,
// the temporary directories, so that the moves stay on one file system.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sash/bundle/bundle_install.h"

namespace fs = std::filesystem;

namespace {

// The high-water mark of this process's resident set (VmHWM). Not
// getrusage's ru_maxrss: that one survives exec and so starts at whatever
// the parent that forked us had resident.
long max_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: install_peak <archive.tar.gz> <work-dir>\n");
    return 2;
  }
  const fs::path archive_path = argv[1], work = argv[2];
  const long start_kib = max_rss_kib();
  std::vector<std::uint8_t> archive(fs::file_size(archive_path));
  {
    std::ifstream in(archive_path, std::ios::binary);
    in.read(reinterpret_cast<char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    if (!in) {
      std::fprintf(stderr, "install_peak: cannot read %s\n", archive_path.c_str());
      return 1;
    }
  }
  const long loaded_kib = max_rss_kib();

  const fs::path bundle = work / "Quilo.app";
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents" / "Info.plist") << "<plist version=\"1.0\"><dict/></plist>\n";
  auto done = sash::bundle::install_bundle(archive, bundle, [](const std::string&) { return sash::fail(""); });
  const long peak_kib = max_rss_kib();
  if (!done) {
    std::fprintf(stderr, "install_peak: %s\n", done.error().message.c_str());
    return 1;
  }
  if (!fs::exists(bundle / "Contents" / "Info.plist")) {
    std::fprintf(stderr, "install_peak: the new bundle has no Contents/Info.plist\n");
    return 1;
  }
  std::printf("{\"archive_bytes\": %zu, \"start_kib\": %ld, \"loaded_kib\": %ld, \"peak_kib\": %ld}\n",
              archive.size(), start_kib, loaded_kib, peak_kib);
  return 0;
}
