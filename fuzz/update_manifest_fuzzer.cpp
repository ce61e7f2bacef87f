// The manifest reader on arbitrary bytes: no crash, no hang, and it never
// accepts a text that is not JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sash/updater/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = sash::updater::UpdateManifest::parse(text);
  if (manifest.ok() && !nlohmann::json::accept(text)) std::abort();
  (void)sash::updater::check_rfc3339(text);
  return 0;
}
