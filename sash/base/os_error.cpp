/*
 * Turns an errno value into the plain and the debug text, both built on one description lookup.
 */
#include "sash/base/os_error.h"

#include <cerrno>
#include <cstring>

namespace sash {
namespace {

std::string description(int e) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = ::strerror_r(e, buf, sizeof buf);
  // A null return is replaced by "Unknown error".
  return text ? text : "Unknown error";
}

const char* kind(int e) {
  // EACCES and EPERM share PermissionDenied; any number not listed maps to "Uncategorized".
  switch (e) {
    case ENOENT: return "NotFound";
    case EACCES: case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EAGAIN: return "WouldBlock";
    case EINVAL: return "InvalidInput";
    case ENOMEM: return "OutOfMemory";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EXDEV: return "CrossesDevices";
    case EINTR: return "Interrupted";
    case ECONNREFUSED: return "ConnectionRefused";
    case ETIMEDOUT: return "TimedOut";
    default: return "Uncategorized";
  }
}

}  // namespace

std::string os_error_text(int e) { return description(e) + " (os error " + std::to_string(e) + ")"; }

std::string os_error_debug(int e) {
  return "Os { code: " + std::to_string(e) + ", kind: " + kind(e) + ", message: \"" + description(e) + "\" }";
}

}  // namespace sash
