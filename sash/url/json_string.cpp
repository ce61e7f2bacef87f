#include "sash/url/json_string.h"

#include <nlohmann/json.hpp>

namespace sash::url {

Result<std::string> to_json_string(std::string_view text) {
  // nlohmann's dump writes exactly the literal the header describes: short
  // escapes, \u00xx for the other controls, everything else as it is; its
  // strict mode refuses text that is not UTF-8.
  try {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return fail("text is not valid UTF-8");
  }
}

}  // namespace sash::url
