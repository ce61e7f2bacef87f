/*
 * Reads a bundle's Contents/Info.plist with a 64 KiB size cap, parses it with libplist and takes
 * CFBundleExecutable as a bare file name. check_runnable_bundle builds on that name: it stats
 * Contents/MacOS/<name> and requires a regular file with an execute bit. Every error names its
 * path relative to the bundle.
 */
#include "sash/bundle/bundle_info.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sash/base/small_file.h"

namespace sash::bundle {

namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr free the parsed root, which releases the whole tree; the dictionary item
// looked up later is borrowed from that tree and is not freed on its own.
struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};

constexpr const char* kInfoPlist = "Contents/Info.plist";
// The cap in bytes; the TooLarge message states it as "64 KiB", so the two must change together.
constexpr std::size_t kMaxInfoPlist = 64 * 1024;

}  // namespace

Result<std::string> bundle_executable_name(const fs::path& bundle) {
  // The bundle may come from an update archive: a huge or deeply nested
  // property list must not stall or crash its (recursive) reader.
  const SmallFile info = read_small_file(bundle / kInfoPlist, kMaxInfoPlist);
  // Only Read falls through to parsing; every other status returns its own message.
  switch (info.status) {
    case SmallFile::Status::Read:
      break;
    case SmallFile::Status::Missing:
      return fail(std::string(kInfoPlist) + " is missing");
    case SmallFile::Status::Unreadable:
      return fail(std::string(kInfoPlist) + " is not a readable file");
    case SmallFile::Status::TooLarge:
      return fail(std::string(kInfoPlist) + " is larger than 64 KiB");
  }
  const std::string& data = info.content;

  plist_t raw = nullptr;
  // An empty file is not parsed; raw stays null and is reported as not a property list. The parse
  // result code is ignored because a failed parse leaves raw null as well.
  if (!data.empty())
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
  std::unique_ptr<void, PlistDeleter> root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
    return fail(std::string(kInfoPlist) + " is not a property list");
  plist_t value = plist_dict_get_item(root.get(), "CFBundleExecutable");
  char* text = nullptr;
  // plist_get_string_val allocates a copy, which is freed right after being copied into name; a
  // missing or non-string value leaves text null and so gives an empty name.
  if (value && plist_get_node_type(value) == PLIST_STRING) plist_get_string_val(value, &text);
  std::string name = text ? text : "";
  std::free(text);
  if (name.empty()) return fail(std::string(kInfoPlist) + " names no CFBundleExecutable");
  // A file name in the MacOS directory, nothing that leads elsewhere.
  if (name == "." || name == ".." || name.find('/') != std::string::npos)
    return fail("CFBundleExecutable \"" + name + "\" is not a file name");
  return name;
}

Result<void> check_runnable_bundle(const fs::path& bundle) {
  auto name = bundle_executable_name(bundle);
  if (!name) return name.take_error();
  const std::string shown = "Contents/MacOS/" + *name;
  struct stat st {};
  // ::stat follows symbolic links, so a link to an executable file counts. ENOENT and ENOTDIR mean
  // missing; any other failure is reported as not a regular file.
  if (::stat((bundle / shown).c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(shown + " is missing");
    return fail(shown + " is not a regular file");
  }
  if (!S_ISREG(st.st_mode)) return fail(shown + " is not a regular file");
  // Any one of the three execute bits is enough; whether the current user may run the file is not
  // checked.
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return fail(shown + " is not executable");
  return success();
}

}  // namespace sash::bundle
