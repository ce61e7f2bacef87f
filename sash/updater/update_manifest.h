// The release description an update endpoint serves, read strictly: known
// keys typed and given once, unknown keys skipped, positions in every error.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sash/base/result.h"
#include "sash/base/semver.h"
#include "sash/url/url.h"

namespace sash::updater {

struct PlatformEntry {
  url::Url url;           // the archive's address
  std::string signature;  // base64 of the minisign signature file
};

struct UpdateManifest {
  SemVer version;                      // leading "v" characters dropped
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as given
  // Present when the manifest has a `platforms` object; otherwise `fallback`
  // (the top-level `url` and `signature`) serves every platform.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> fallback;

  // Reads a JSON text. Reader errors end with " at line L column C".
  static Result<UpdateManifest> parse(std::string_view json_text);

  // The entry under the first of `keys` present in `platforms`, or `fallback`.
  const PlatformEntry* entry_for(std::initializer_list<std::string_view> keys) const;
};

// Checks an RFC 3339 date-time ("2026-12-15T08:00:00Z", "...T08:00:00.5+09:00").
Result<void> check_rfc3339(std::string_view text);

}  // namespace sash::updater
