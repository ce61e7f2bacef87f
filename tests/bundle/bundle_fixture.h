// Helpers for the bundle tests: a sandbox folder with its own TMPDIR, bundle
// trees, archives made by the real tar, and snapshots of a tree.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bundle_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::string s = read_file(p);
  return {s.begin(), s.end()};
}

inline void write_file(const fs::path& p, const std::string& content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, mode);
}

// Single-quotes `text` for the test's own shell commands.
inline std::string q(const fs::path& text) {
  std::string out = "'";
  for (char c : text.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its exit status.
inline int sh(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every entry below `root` (links not followed): kind, permission bits and
// content or link target, by relative path.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string key = it->path().lexically_relative(root).string();
    std::string mode = std::to_string(st.st_mode & 07777) + " links=" + std::to_string(st.st_nlink);
    if (it->is_symlink())
      out[key] = "link -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[key] = "dir " + mode;
    else if (it->is_regular_file())
      out[key] = "file " + mode + " " + read_file(it->path());
    else
      out[key] = "other " + mode;
  }
  return out;
}

// A fresh folder for one test, with TMPDIR pointed at its "tmp" subfolder
// (restored afterwards), so that the installation's temporary directories
// can be checked and nothing of the user's is touched.
class Sandbox {
 public:
  Sandbox() {
    const char* outer = std::getenv("TMPDIR");
    if (outer) saved_tmpdir_ = outer;
    had_tmpdir_ = outer != nullptr;
    std::string templ = (fs::path(outer && *outer ? outer : "/tmp") / "bundle-test-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(templ.data()));
    fs::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  ~Sandbox() {
    if (had_tmpdir_)
      ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    // Make every folder writable again before removing the tree.
    sh("chmod -R u+rwx " + q(root_) + " 2>/dev/null");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path tmp() const { return root_ / "tmp"; }
  // Names left in TMPDIR (the installation must leave none).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(tmp())) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  fs::path root_;
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
};

// Writes a small bundle named `name` under `parent`: an executable, a
// resource and an Info.plist naming `executable`.
inline fs::path make_bundle(const fs::path& parent, const std::string& name, const std::string& version,
                            const std::string& executable = "quilo") {
  fs::path app = parent / name;
  write_file(app / "Contents/MacOS" / executable, "#!/bin/sh\necho " + version + "\n", fs::perms(0755));
  write_file(app / "Contents/Resources/version.txt", version + "\n", fs::perms(0640));
  write_file(app / "Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleExecutable</key><string>" + executable + "</string>"
             "<key>CFBundleShortVersionString</key><string>" + version + "</string></dict></plist>\n");
  return app;
}

// `tar czf` of `member` relative to `dir`, plus any extra tar options; the bytes.
inline std::vector<std::uint8_t> tar_gz(const fs::path& dir, const std::string& members,
                                        const fs::path& out, const std::string& options = "") {
  int rc = sh("tar " + options + " -czf " + q(out) + " -C " + q(dir) + " " + members + " 2>/dev/null");
  EXPECT_EQ(rc, 0) << "tar failed for " << members;
  return read_bytes(out);
}

}  // namespace bundle_test
