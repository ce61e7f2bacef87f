/*
 * Turns the updater's JSON settings into UpdaterSettings, checking each known key's type and
 * reporting a mismatch as "invalid type: <what was found>, expected <what was wanted>". Keys are
 * read in a fixed order, endpoints, pubkey, windows, then the boolean flags, so the first failing
 * one is reported and later ones are not looked at; unknown keys are ignored. settings_for_updater
 * adds the rule that at least one endpoint is set, and validate_registration the rule that
 * endpoints use https unless insecure transport is allowed.
 */
#include "sash/updater/updater_settings.h"

namespace sash::updater {
namespace {

// A string is shown through dump, so it appears quoted with JSON escapes; types without a case
// here fall to "value".
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const nlohmann::json& v, std::string_view expected) {
  return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// An absent key leaves out untouched, so the default from UpdaterSettings' construction stays; a
// present null or other non-boolean is an error.
Result<void> read_bool(const nlohmann::json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end()) return success();
  if (!it->is_boolean()) return invalid_type(*it, "a boolean");
  out = it->get<bool>();
  return success();
}

Result<std::string> read_string(const nlohmann::json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

}  // namespace

Result<UpdaterSettings> UpdaterSettings::from_json(const nlohmann::json& value) {
  if (!value.is_object()) return invalid_type(value, "struct UpdaterSettings");
  UpdaterSettings s;

  // An absent list leaves endpoints empty, which from_json accepts; each element must be a string
  // Url::parse accepts, and the first bad one ends the read.
  if (auto it = value.find("endpoints"); it != value.end()) {
    if (!it->is_array()) return invalid_type(*it, "a sequence");
    for (const auto& e : *it) {
      auto text = read_string(e);
      if (!text) return text.take_error();
      auto u = url::Url::parse(*text);
      if (!u) return u.take_error();
      s.endpoints.push_back(std::move(u).value());
    }
  }

  // pubkey is the only key from_json requires; its content is not checked beyond being a string.
  auto key = value.find("pubkey");
  if (key == value.end()) return fail("missing field `pubkey`");
  auto pubkey = read_string(*key);
  if (!pubkey) return pubkey.take_error();
  s.pubkey = std::move(pubkey).value();

  if (auto it = value.find("windows"); it != value.end()) {
    if (!it->is_object()) return invalid_type(*it, "struct WindowsConfig");
    if (auto mode = it->find("installMode"); mode != it->end()) {
      auto text = read_string(*mode);
      if (!text) return text.take_error();
      // The comparison is exact and case-sensitive.
      if (*text != "passive" && *text != "basicUi" && *text != "quiet")
        return fail("unknown variant `" + *text + "`, expected one of `passive`, `basicUi`, `quiet`");
      s.windows.install_mode = std::move(text).value();
    }
    if (auto args = it->find("installerArgs"); args != it->end()) {
      if (!args->is_array()) return invalid_type(*args, "a sequence");
      for (const auto& a : *args) {
        auto text = read_string(a);
        if (!text) return text.take_error();
        s.windows.installer_args.push_back(std::move(text).value());
      }
    }
  }

  for (auto [name, field] : {std::pair{"dangerousInsecureTransportProtocol", &s.dangerous_insecure_transport_protocol},
                             std::pair{"dangerousAcceptInvalidCerts", &s.dangerous_accept_invalid_certs},
                             std::pair{"dangerousAcceptInvalidHostnames", &s.dangerous_accept_invalid_hostnames},
                             std::pair{"requireSignedVersion", &s.require_signed_version},
                             std::pair{"allowDowngrades", &s.allow_downgrades}}) {
    // Each flag is looked up in the top-level object, not under "windows".
    if (auto r = read_bool(value, name, *field); !r) return r.take_error();
  }
  return s;
}

Result<UpdaterSettings> settings_for_updater(const nlohmann::json& value) {
  auto settings = UpdaterSettings::from_json(value);
  // The endpoint rule applies only when from_json succeeded; its own error passes through
  // unchanged.
  if (settings && settings->endpoints.empty()) return fail("Updater does not have any endpoints set.");
  return settings;
}

Result<void> validate_registration(const UpdaterSettings& settings) {
  // With the insecure-transport flag set no endpoint is checked; otherwise each scheme must equal
  // "https", and an empty list passes.
  if (settings.dangerous_insecure_transport_protocol) return success();
  for (const auto& endpoint : settings.endpoints) {
    if (endpoint.scheme() != "https")
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
  }
  return success();
}

}  // namespace sash::updater
