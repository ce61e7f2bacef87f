// The updater: asks the configured endpoints for a release, decides whether
// it is an update for this platform, and downloads and verifies it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sash/base/result.h"
#include "sash/base/semver.h"
#include "sash/updater/http_client.h"
#include "sash/updater/update_manifest.h"
#include "sash/updater/updater_settings.h"
#include "sash/url/url.h"

namespace sash::updater {

// Words of the build target used in request addresses and platform keys.
struct Platform {
  std::string os;         // "linux", "darwin"
  std::string arch;       // "x86_64", "aarch64"
  std::string installer;  // "app"

  static Platform current();
  // "<os>-<arch>-<installer>", then "<os>-<arch>": the lookup order in `platforms`.
  std::vector<std::string> keys() const;
};

// A release that is an update, with what its download and installation need.
struct UpdateRecord {
  std::string version;          // normalised, never a leading "v"
  std::string current_version;
  url::Url download_url;
  std::string signature;        // base64 of the minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json raw_json;      // the manifest as served
  std::string pubkey;
  HttpOptions transport;
  bool require_signed_version = false;
  std::filesystem::path install_location;
};

// The percent-encoded version and platform words put into an endpoint's placeholders.
std::string request_address_text(std::string_view endpoint, std::string_view current_version,
                                 const Platform& platform);

class Updater {
 public:
  using OnChunk = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
  using OnFinish = std::function<void()>;

  // Reads the settings; fails on bad settings, no endpoints, or no install location.
  static Result<Updater> make(const nlohmann::json& settings, const SemVer& current_version,
                              Result<std::filesystem::path> install_location,
                              Platform platform = Platform::current());

  // Tries the endpoints in order: no update, an update, or the error that ended the check.
  Result<std::optional<UpdateRecord>> check() const;

  // Downloads the record's archive and returns its bytes once the signature holds.
  Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const OnChunk& on_chunk,
                                             const OnFinish& on_finish) const;

  const UpdaterSettings& settings() const { return settings_; }
  const std::filesystem::path& install_location() const { return install_location_; }

 private:
  Updater(UpdaterSettings settings, SemVer current, std::filesystem::path install_location, Platform platform)
      : settings_(std::move(settings)),
        current_(std::move(current)),
        install_location_(std::move(install_location)),
        platform_(std::move(platform)) {}

  HttpOptions transport() const;

  UpdaterSettings settings_;
  SemVer current_;
  std::filesystem::path install_location_;
  Platform platform_;
};

}  // namespace sash::updater
