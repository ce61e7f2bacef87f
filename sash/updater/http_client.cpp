/*
 * Performs one HTTP GET at a time through libcurl's easy interface, following redirects itself
 * instead of letting libcurl do it. get runs one curl_easy_perform per hop; the header and write
 * callbacks share a per-hop Transfer record that tells get whether the hop was a redirect to
 * follow or the final response, whose head goes once to on_head and whose body goes chunk by chunk
 * to on_body. Each redirect target is checked against the https-only rule before the next hop
 * starts.
 */
#include "sash/updater/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "sash/base/fatal.h"

namespace sash::updater {
namespace {

constexpr int kMaxRedirects = 10;

// The global libcurl setup runs once per process, on the first get; a failure there ends the
// process.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) sash::fatal("libcurl could not be initialised");
  });
}

// ASCII-only case folding, which is all header names need.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Leading blanks and tabs, and trailing blanks, tabs and line ends, are removed, since libcurl
// passes each header line with its CR LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Only these statuses are followed; 300, 304 and 305 are treated as final responses.
bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool scheme_allowed(const url::Url& u, bool https_only) {
  return u.scheme() == "https" || (!https_only && u.scheme() == "http");
}

// One hop: the state the libcurl callbacks share with `get`.
struct Transfer {
  const url::Url* current = nullptr;
  const HttpClient::OnHead* on_head = nullptr;
  const HttpClient::OnBody* on_body = nullptr;
  ResponseHead head;
  std::optional<url::Url> redirect;  // set when this hop answered with a redirect we follow
  bool delivered = false;            // the head went to on_head: this is the final response
  bool stopped = false;              // on_head declined the body
};

// libcurl calls this once per header line of every response on the connection, interim and
// redirect ones included, so the state is reset on each status line.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response (after an interim 1xx one, a proxy tunnel or a redirect).
    t.head = ResponseHead{};
    t.redirect.reset();
    std::size_t sp = line.find(' ');
    int status = 0;
    // The status is the digits after the first space: "HTTP/1.1 404 Not Found" gives 404; a line
    // with no space or no digits gives 0.
    for (std::size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      status = status * 10 + (line[i] - '0');
    t.head.status = status;
    return n;
  }
  // The blank line ends a head and decides whether this response is an interim one, a redirect to
  // follow, or the final one.
  if (trim(line).empty()) {
    // A 1xx head is dropped; the real response's status line follows and resets the state.
    if (t.head.status >= 100 && t.head.status < 200) return n;
    if (is_followed_redirect(t.head.status)) {
      if (auto location = t.head.header("Location")) {
        // A relative Location resolves against this hop's address; a redirect with no usable
        // Location falls through and is delivered as the final response.
        auto target = url::Url::parse(*location, t.current);
        if (target) {
          t.redirect = std::move(target).value();
          return n;
        }
      }
    }
    t.head.url = t.current->href();
    t.delivered = true;
    if (!(*t.on_head)(t.head)) {
      t.stopped = true;
      // Returning a count other than n makes libcurl abort the transfer; get still returns the
      // head because stopped is set.
      return 0;
    }
    return n;
  }
  // Lines without a colon are ignored; repeated names are kept in arrival order, and header()
  // returns the first.
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    t.head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Bytes before delivery belong to a redirect's body and are discarded while the transfer goes
  // on.
  if (!t.delivered) return n;  // the body of a redirect
  if (t.stopped) return 0;
  (*t.on_body)(std::string_view(data, n));
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::string http_error_text(std::string_view kind, std::string_view address) {
  return std::string(kind) + " for url (" + std::string(address) + ")";
}

std::string_view user_agent() { return "sash-updater/" SASH_UPDATER_VERSION; }

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

Result<ResponseHead> HttpClient::get(const url::Url& address, const HeaderList& headers, const OnHead& on_head,
                                     const OnBody& on_body) const {
  // The first address faces the same scheme rule as every redirect, before any libcurl setup.
  if (!scheme_allowed(address, options_.https_only)) return fail(http_error_text("builder error", address.href()));
  init_curl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(http_error_text("builder error", address.href()));

  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& [name, value] : headers) {
    std::string line = name + ": " + value;
    // curl_slist_append leaves the old list intact when it fails, so list still owns it and frees
    // it on the early return; on success the returned head replaces the one held.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return fail(http_error_text("builder error", address.href()));
    (void)list.release();
    list.reset(grown);
  }

  CURL* c = curl.get();
  const std::string agent(user_agent());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, under the transport rule
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // The scheme rule is also enforced inside libcurl, on top of scheme_allowed.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options_.https_only ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options_.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options_.accept_invalid_hostnames ? 0L : 2L);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);

  url::Url current = address;
  // The same handle and options serve every hop; only the address and the per-hop Transfer change.
  for (int redirects = 0;;) {
    Transfer t;
    t.current = &current;
    t.on_head = &on_head;
    t.on_body = &on_body;
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_URL, current.href().c_str());
    const CURLcode rc = curl_easy_perform(c);

    // Once the head was delivered the response is final: a declined body is still a success, and
    // any other libcurl error during the body is a body error.
    if (t.delivered) {
      if (rc == CURLE_OK || t.stopped) return std::move(t.head);
      return fail(http_error_text("request or response body error", current.href()));
    }
    // Without delivery the hop must have produced a redirect; a transport failure or a hop that
    // neither answered nor redirected ends here.
    if (rc != CURLE_OK || !t.redirect) return fail(http_error_text("error sending request", current.href()));
    // The counter is raised before the test, so the eleventh redirect fails and at most
    // kMaxRedirects are followed.
    if (++redirects > kMaxRedirects || !scheme_allowed(*t.redirect, options_.https_only))
      return fail(http_error_text("error following redirect", t.redirect->href()));
    current = std::move(*t.redirect);
  }
}

}  // namespace sash::updater
