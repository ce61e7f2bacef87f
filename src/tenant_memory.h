// The remembered tenant: the origin of the last tenant visited, kept in
// memory and mirrored in the file "last-tenant" for the next launch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sash/base/result.h"
#include "src/poison_mutex.h"

namespace quilo {

inline constexpr std::string_view kTenantFileName = "last-tenant";

struct TenantMemory {
  TenantMemory(std::optional<std::filesystem::path> file_path, std::optional<std::string> value)
      : file(std::move(file_path)), last(std::move(value)) {}

  // The path of "last-tenant"; absent when the configuration directory could
  // not be resolved (the memory then lasts for this run only).
  const std::optional<std::filesystem::path> file;
  // The remembered origin, or none.
  PoisonMutex<std::optional<std::string>> last;
};

// The remembered value as the set-up step reads it: the whole file as UTF-8,
// without leading and trailing white space; none when the file is missing,
// unreadable, not a regular file (a FIFO, a device, a directory), longer
// than 64 KiB, not UTF-8 or blank. Never blocks. Reports nothing.
std::optional<std::string> read_tenant_file(const std::filesystem::path& path);

// Makes `path` hold `origin` and nothing else: creates the directory and its
// missing ancestors, then writes a temporary file beside the file `path`
// leads to (through its symbolic links) and renames it over that file, with
// the existing file's permission bits, so that a reader never sees a partial
// origin. When the temporary file fails because the data does not fit or
// the device failed (ENOSPC, EDQUOT, EFBIG, EIO), the old file is kept as it
// is and that is the error. After any other failure of the temporary file
// (the folder refuses it or the swap, a bind-mounted file, a name too long),
// or when the file is no regular file, it is written in place, and the error
// is the OS error text of that write. Temporary files of earlier writes
// beside the target that no writer holds (locked) any more are removed.
sash::Result<void> write_tenant_file(const std::filesystem::path& path, std::string_view origin);

// Deletes `path`; a file that is already gone counts as deleted.
sash::Result<void> delete_tenant_file(const std::filesystem::path& path);

// Sets the remembered value to `value` (none forgets). When it changes and a
// file is known, the file follows first; a failed file operation writes
// "前回のテナントを記録できませんでした(<path>): <error>" and the value
// changes anyway. A poisoned memory is skipped silently.
void remember_tenant(TenantMemory& memory, std::optional<std::string> value);

}  // namespace quilo
