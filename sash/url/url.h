// URLs as the WHATWG URL Standard parses and serialises them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sash/base/result.h"

namespace sash::url {

// A parsed URL. Immutable; cheap accessors over the serialisation.
class Url {
 public:
  // The basic URL parser with no state override. A failure's message is a
  // short plain English text such as "relative URL without a base",
  // "invalid domain character", "invalid port number", "empty host",
  // "invalid IPv4 address" or "invalid IPv6 address".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }  // full serialisation
  std::string_view scheme() const;                   // lower case, no ":"
  std::string_view username() const;
  std::string_view password() const;
  bool has_host() const;                              // host is not null
  std::string_view host() const;                      // serialised host ("" when none): domain, dotted IPv4, [IPv6]
  std::optional<std::uint16_t> port() const;          // absent when it is the scheme's default
  std::string_view path() const;                      // serialised path
  std::optional<std::string_view> query() const;      // without "?"
  std::optional<std::string_view> fragment() const;   // without "#"
  bool has_opaque_path() const;
  bool is_special() const;

  // The serialisation of the URL's origin: scheme "://" host [":" port] for
  // http, https, ws, wss and ftp (and for blob: the origin of its path's URL,
  // as the standard says); "null" otherwise.
  std::string origin() const;

  bool operator==(const Url& o) const { return href_ == o.href_; }

 private:
  friend class Parser;
  std::string href_;
  // Offsets into href_: the scheme ends at scheme_end_ (the ":"); with a
  // host, the user name runs from scheme_end_ + 3 to username_end_, then
  // ":" password up to the "@" before host_start_; the host runs to
  // host_end_, ":" port to port_end_; the path runs from path_start_ (after
  // a "/." that keeps an empty first segment from reading as a host) to
  // path_end_, "?" query to query_end_, "#" fragment to the end.
  std::uint32_t scheme_end_ = 0, username_end_ = 0, host_start_ = 0, host_end_ = 0, port_end_ = 0,
                path_start_ = 0, path_end_ = 0, query_end_ = 0;
  std::optional<std::uint16_t> port_;
  bool has_host_ = false, has_query_ = false, has_fragment_ = false, opaque_path_ = false, special_ = false;
};

// The URL Standard's domain to ASCII (UTS #46, with the options
// the standard uses), followed by the forbidden-domain-code-point check.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace sash::url
