// The asset protocol: "sash://localhost/<path>" answers from the embedded
// asset table.
#include <gio/gio.h>

#include <optional>

#include "sash/bridge/bridge.h"
#include "sash/url/url.h"

namespace sash::bridge {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only a '%' followed by two hex digits is decoded. Anything else, such as "%2" at the end or
// "%zz", is copied through unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The first entry whose extension ends the path wins. The match is case-sensitive, so "logo.PNG"
// is served as application/octet-stream.
const char* mime_type(std::string_view path) {
  struct Entry {
    std::string_view extension, mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".woff2", "font/woff2"},      {".wasm", "application/wasm"},
      {".txt", "text/plain"}};
  for (const Entry& e : kTypes)
    if (path.ends_with(e.extension)) return e.mime.data();
  return "application/octet-stream";
}

// Every failure is reported as G_IO_ERROR_NOT_FOUND, including an address with the wrong scheme or
// host.
void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// `data` is the AppHandle that register_asset_protocol allocated. An empty path or "/" serves
// "/index.html". When the app has no asset provider, every request gets "asset not found".
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const AppHandle& app = *static_cast<AppHandle*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto parsed = url::Url::parse(uri ? uri : "");
  if (!parsed || parsed->scheme() != kAssetScheme || parsed->host() != kAssetHost) {
    fail_request(request, "not an asset address: " + std::string(uri ? uri : ""));
    return;
  }
  std::string path = percent_decode(parsed->path());
  if (path.empty() || path == "/") path = "/index.html";
  const AssetProvider* assets = app.assets();
  std::optional<std::vector<std::uint8_t>> bytes = assets ? assets->get(path) : std::nullopt;
  if (!bytes) {
    fail_request(request, "asset not found: " + path);
    return;
  }
  // The bytes are moved to the heap so that the GBytes owns them and frees the vector through its
  // free function once the last reference goes. Dropping our stream and body references after
  // finish leaves WebKit holding the only ones.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                            owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(body)), mime_type(path));
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

// The scheme is marked secure before its handler is registered. The handler's AppHandle copy is
// deleted by the destroy notify when the context drops the scheme.
void register_asset_protocol(AppHandle app, WebKitWebContext* context) {
  const std::string scheme(kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, new AppHandle(std::move(app)),
                                         [](gpointer p) { delete static_cast<AppHandle*>(p); });
}

}  // namespace sash::bridge
