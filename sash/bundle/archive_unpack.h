// Unpacking a gzip-compressed tar archive of an application bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "sash/base/result.h"

namespace sash::bundle {

// Unpacks `archive` into the existing directory `dest`, entry by entry in
// archive order. The first component of every path (the bundle's own name) is
// dropped, for hard-link targets too; regular files keep their permission
// bits; directories, symbolic and hard links are made as recorded; `dest`
// takes the permission bits of the bundle directory's own entry. An entry
// that is absolute, has a ".." component or would reach outside `dest`
// (through a link too), or is of another kind (device, fifo), fails the whole
// unpacking; so does a damaged stream, with the decompressor's or the archive
// reader's text. What was written before a failure stays inside `dest`.
Result<void> unpack_bundle_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& dest);

}  // namespace sash::bundle
