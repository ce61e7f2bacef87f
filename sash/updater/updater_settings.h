// The self-update facility's settings: the "updater" value of the plug-in
// settings, with the defaults of the keys it leaves out.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sash/base/result.h"
#include "sash/url/url.h"

namespace sash::updater {

struct UpdaterSettings {
  std::vector<url::Url> endpoints;  // manifest addresses, tried in order
  std::string pubkey;               // base64 of a minisign public-key file
  struct Windows {
    std::string install_mode = "passive";  // "passive", "basicUi" or "quiet"; unused on Linux
    std::vector<std::string> installer_args;
  } windows;
  bool dangerous_insecure_transport_protocol = false;  // allow http endpoints and redirects to http
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;  // refuse signatures whose trusted comment names no version
  bool allow_downgrades = false;        // any other version is an update, not only a greater one

  // Reads the JSON object; unknown keys are ignored, a wrong type is an error.
  static Result<UpdaterSettings> from_json(const nlohmann::json& value);
};

// The settings an updater is made from: read as from_json does, and with at
// least one endpoint to ask.
Result<UpdaterSettings> settings_for_updater(const nlohmann::json& value);

// The registration rule: every endpoint is https unless insecure transport is allowed.
Result<void> validate_registration(const UpdaterSettings& settings);

}  // namespace sash::updater
