// HTTP GET over libcurl for the update protocol: verified TLS against the
// system trust store, the environment's proxy settings, HTTP/1.1, no
// compression, no time-out, at most 10 redirects that follow the transport rule.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sash/base/result.h"
#include "sash/url/url.h"

namespace sash::updater {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpOptions {
  bool https_only = true;  // the first address and every redirect must be https
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
};

struct ResponseHead {
  int status = 0;
  std::string url;  // the address that answered, after redirects
  HeaderList headers;

  // The first header of that name (compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(int status);

// The User-Agent sent with every request: the update facility and its version.
std::string_view user_agent();

class HttpClient {
 public:
  using OnHead = std::function<bool(const ResponseHead&)>;  // false: the body is not wanted
  using OnBody = std::function<void(std::string_view chunk)>;

  explicit HttpClient(HttpOptions options) : options_(options) {}

  // One GET with a connection of its own. `on_head` sees the final response's
  // head once, `on_body` each chunk of its body. Error texts are a kind
  // ("builder error", "error sending request", "error following redirect",
  // "request or response body error") + " for url (" + address + ")".
  Result<ResponseHead> get(const url::Url& address, const HeaderList& headers, const OnHead& on_head,
                           const OnBody& on_body) const;

 private:
  HttpOptions options_;
};

// The HTTP client's error text for `kind` at `address`.
std::string http_error_text(std::string_view kind, std::string_view address);

}  // namespace sash::updater
