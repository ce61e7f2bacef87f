// Download of an update archive into memory and its signature check.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sash/base/result.h"
#include "sash/updater/update_check.h"

namespace sash::updater {

// GET of the record's address; the body, chunk by chunk, into one buffer.
Result<std::vector<std::uint8_t>> download_archive(const UpdateRecord& record, const Updater::OnChunk& on_chunk,
                                                   const Updater::OnFinish& on_finish);

// Key, signature, key id, both Ed25519 signatures, then the signed version.
Result<void> verify_archive(std::string_view pubkey, std::string_view signature, std::string_view announced_version,
                            bool require_signed_version, std::span<const std::uint8_t> archive);

}  // namespace sash::updater
