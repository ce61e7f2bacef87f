#include "sash/bundle/relaunch.h"

#include <plist/plist.h>
#include <signal.h>
#include <spawn.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

extern char** environ;

namespace sash::bundle {

namespace fs = std::filesystem;

namespace {

struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};

std::optional<std::string> bundle_executable(const fs::path& info_plist) {
  std::ifstream in(info_plist, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
  std::unique_ptr<void, PlistDeleter> root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t value = plist_dict_get_item(root.get(), "CFBundleExecutable");
  if (!value || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  char* text = nullptr;
  plist_get_string_val(value, &text);
  if (!text) return std::nullopt;
  std::string name = text;
  std::free(text);
  // A file name in the MacOS directory, nothing that leads elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

}  // namespace

fs::path relaunch_program(const fs::path& executable) {
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return executable;
  if (auto name = bundle_executable(contents / "Info.plist")) return macos / *name;
  return executable;
}

void relaunch(const fs::path& executable, const std::vector<std::string>& args) {
  const fs::path program = relaunch_program(executable);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The new process starts with no signal blocked, whatever this thread had.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
}

}  // namespace sash::bundle
