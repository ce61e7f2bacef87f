/*
 * Finds the directory for temporary files and creates uniquely named directories in it.
 * make_temp_dir appends a suffix to the prefix, by default six random characters from
 * random_suffix, and asks the FileSystem to create the directory, retrying only when the name is
 * taken.
 */
#include "sash/bundle/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <random>

#include "sash/base/os_error.h"

namespace sash::bundle {

namespace fs = std::filesystem;

namespace {
// A fixed name means a broken random source; give up after this many.
constexpr int kAttempts = 1 << 12;
}  // namespace

fs::path temp_root() {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) return "/tmp";
  // Absolute, since the privileged step runs its command elsewhere.
  std::error_code ec;
  fs::path root = fs::absolute(dir, ec);
  return ec ? fs::path("/tmp") : root;
}

std::string random_suffix() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::random_device source;
  // Indices run from 0 to 61, one for each character of kChars.
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string out(6, ' ');
  for (char& c : out) c = kChars[pick(source)];
  return out;
}

Result<fs::path> make_temp_dir(const fs::path& parent, std::string_view prefix, FileSystem& fs,
                               const std::function<std::string()>& suffix) {
  for (int i = 0; i < kAttempts; ++i) {
    fs::path candidate = parent / (std::string(prefix) + suffix());
    std::error_code ec = fs.create_directory(candidate);
    if (!ec) return candidate;
    // Any error but EEXIST, such as EACCES, ends the search at once, since a new name would not
    // help.
    if (ec.value() != EEXIST) return Error(os_error_text(ec.value()));
  }
  return Error("too many temporary files exist");
}

}  // namespace sash::bundle
