/*
 * Asks each configured endpoint in turn for a release manifest and turns the first usable one into
 * an UpdateRecord, which carries everything the later download and verification need, so those
 * steps no longer read the settings. Endpoint addresses are templates filled with the current
 * version and the platform; the platform also picks the manifest entry through keys tried from
 * most to least specific.
 */
#include "sash/updater/update_check.h"

#include "sash/updater/download.h"

namespace sash::updater {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // replaced again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string percent_encode_version(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    // Control bytes, "+", DEL and every non-ASCII byte become %XX in upper-case hex: "1.0.0+build"
    // becomes "1.0.0%2Bbuild". Other characters, spaces included, pass unchanged.
    if (b <= 0x1F || b == '+' || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Quoted and comma-separated, as in ["linux-x86_64-app", "linux-x86_64"].
std::string debug_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

}  // namespace

// Fixed at build time: building for another system or architecture fails to compile, and the
// installer is always "app".
Platform Platform::current() {
  Platform p;
#if defined(__APPLE__)
  p.os = "darwin";
#elif defined(__linux__)
  p.os = "linux";
#else
#error "unsupported operating system"
#endif
#if defined(__x86_64__)
  p.arch = "x86_64";
#elif defined(__aarch64__)
  p.arch = "aarch64";
#else
#error "unsupported architecture"
#endif
  p.installer = "app";
  return p;
}

std::vector<std::string> Platform::keys() const {
  // The most specific key first: "linux-x86_64-app", then "linux-x86_64".
  return {os + "-" + arch + "-" + installer, os + "-" + arch};
}

std::string request_address_text(std::string_view endpoint, std::string_view current_version,
                                 const Platform& platform) {
  const std::string version = percent_encode_version(current_version);
  std::string s(endpoint);
  // The serialised endpoint has its braces percent-encoded; raw ones can
  // survive in parts the serialiser leaves alone, so both forms are replaced.
  replace_all(s, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(s, "%7B%7Btarget%7D%7D", platform.os);
  replace_all(s, "%7B%7Barch%7D%7D", platform.arch);
  replace_all(s, "%7B%7Bbundle_type%7D%7D", platform.installer);
  replace_all(s, "{{current_version}}", version);
  replace_all(s, "{{target}}", platform.os);
  replace_all(s, "{{arch}}", platform.arch);
  replace_all(s, "{{bundle_type}}", platform.installer);
  return s;
}

// The settings are read before the install location's error is looked at, so a settings error wins
// when both fail.
Result<Updater> Updater::make(const nlohmann::json& settings_json, const SemVer& current_version,
                              Result<std::filesystem::path> install_location, Platform platform) {
  auto settings = settings_for_updater(settings_json);
  if (!settings) return settings.take_error();
  if (!install_location) return install_location.take_error();
  return Updater(std::move(settings).value(), current_version, std::move(install_location).value(),
                 std::move(platform));
}

HttpOptions Updater::transport() const {
  return HttpOptions{
      .https_only = !settings_.dangerous_insecure_transport_protocol,
      .accept_invalid_certs = settings_.dangerous_accept_invalid_certs,
      .accept_invalid_hostnames = settings_.dangerous_accept_invalid_hostnames,
  };
}

Result<std::optional<UpdateRecord>> Updater::check() const {
  const HttpClient client(transport());
  const HeaderList headers = {{"Accept", "application/json"}};
  const std::string current_text = current_.to_string();

  std::optional<Error> remembered;
  std::optional<UpdateManifest> manifest;
  nlohmann::json raw;
  for (const auto& endpoint : settings_.endpoints) {
    // An address that fails to parse ends the whole check at once, without trying later endpoints.
    auto address = url::Url::parse(request_address_text(endpoint.href(), current_text, platform_));
    if (!address) return address.take_error();

    std::string body;
    auto head = client.get(
        *address, headers, [](const ResponseHead& h) { return h.status >= 200 && h.status <= 299 && h.status != 204; },
        [&](std::string_view chunk) { body.append(chunk); });
    // A transport error is kept and the next endpoint tried; a later success clears it.
    if (!head) {
      remembered = head.take_error();
      continue;
    }
    // A non-2xx status moves on silently, leaving any earlier error as the one reported.
    if (head->status < 200 || head->status > 299) continue;
    // 204 means no update and stops the search even if endpoints remain.
    if (head->status == 204) return std::optional<UpdateRecord>();

    // A body that is not JSON at all fails at once; JSON that is not a valid manifest is
    // remembered and the next endpoint tried.
    raw = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (raw.is_discarded()) return fail(http_error_text("error decoding response body", head->url));
    auto read = UpdateManifest::parse(body);
    if (!read) {
      remembered = read.take_error();
      continue;
    }
    remembered.reset();
    manifest = std::move(read).value();
    break;
  }
  if (!manifest) {
    if (remembered) return std::move(*remembered);
    return fail("Could not fetch a valid release JSON from the remote");
  }

  // Without allow_downgrades only a strictly newer version counts; with it, any different version
  // does, older ones included.
  const bool update = settings_.allow_downgrades ? manifest->version != current_ : manifest->version > current_;
  const auto keys = platform_.keys();
  // The platform entry is required even when no update follows, so a manifest lacking this
  // platform fails the check.
  const PlatformEntry* entry = manifest->entry_for({keys[0], keys[1]});
  if (!entry)
    return fail("None of the fallback platforms `" + debug_list(keys) + "` were found in the response `platforms` object");
  if (!update) return std::optional<UpdateRecord>();

  UpdateRecord record{
      .version = manifest->version.to_string(),
      .current_version = current_text,
      .download_url = entry->url,
      .signature = entry->signature,
      .notes = manifest->notes,
      .pub_date = manifest->pub_date,
      .raw_json = std::move(raw),
      .pubkey = settings_.pubkey,
      .transport = transport(),
      .require_signed_version = settings_.require_signed_version,
      .install_location = install_location_,
  };
  return std::optional<UpdateRecord>(std::move(record));
}

Result<std::vector<std::uint8_t>> Updater::download(const UpdateRecord& record, const OnChunk& on_chunk,
                                                    const OnFinish& on_finish) const {
  auto archive = download_archive(record, on_chunk, on_finish);
  if (!archive) return archive.take_error();
  // The archive is returned only after both signatures and the signed version pass; on any failure
  // the bytes are dropped.
  if (auto v = verify_archive(record.pubkey, record.signature, record.version, record.require_signed_version, *archive);
      !v)
    return v.take_error();
  return archive;
}

}  // namespace sash::updater
