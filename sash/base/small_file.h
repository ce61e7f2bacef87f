// Reading a small file whose content comes from elsewhere (an archive, a
// file the user may have replaced): only a regular file, and never more than
// a bound, so that neither a device, a FIFO nor a huge file can stall or
// exhaust the reader.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace sash {

struct SmallFile {
  enum class Status {
    Read,        // `content` holds the whole file
    Missing,     // nothing there, or a parent is no directory
    Unreadable,  // not a regular file, or it cannot be opened or read
    TooLarge,    // longer than the bound
  };
  Status status = Status::Unreadable;
  std::string content;
};

// Reads `path` (a link to a regular file counts) if it holds at most `limit`
// bytes. Never blocks on what is there.
SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace sash
