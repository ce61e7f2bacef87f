/*
 * Turns URL text into a Url by the WHATWG basic URL parser, relative to an optional base.
 * Parser::parse first trims, strips tabs and newlines from, and repairs the input, then runs a
 * byte-wise state machine whose states fill a Record, sharing a buffer, a few flags and a signed
 * pointer that states step back or forward. Parser::serialise then writes the Record out as href
 * and records the 32-bit offsets of each component. The Url accessors only slice href by those
 * offsets, and the parser reads a base's fields through the same accessors.
 */
#include "sash/url/url.h"

#include <cstring>
#include <limits>

#include "sash/url/charsets.h"
#include "sash/url/host.h"

namespace sash::url {

namespace {

using namespace detail;

constexpr const char* kRelativeWithoutBase = "relative URL without a base";
constexpr const char* kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr const char* kInvalidPort = "invalid port number";
// Url keeps 32-bit offsets, so the input is held to a quarter of that range (room for bytes to
// grow when percent-encoded) and the finished href to the full range.
constexpr const char* kTooLong = "URLs of 4 GiB or more are not supported";

// The standard's states, named as it names them.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// What `at` returns for any position outside the input, including -1 and the end.
constexpr int kEof = -1;
// Both markers are negative, so set_port's comparison with a parsed port (0 to 65535) can never
// match "file" or a non-special scheme.
constexpr int kNotSpecial = -2;
constexpr int kNoDefaultPort = -1;

// The special schemes: their default port, kNoDefaultPort for "file", and
// kNotSpecial for every other scheme.
int special_scheme_port(std::string_view scheme) {
  // Switching on the length first means each case compares against at most two literals.
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? 80 : kNotSpecial;
    case 3:
      return scheme == "ftp" ? 21 : scheme == "wss" ? 443 : kNotSpecial;
    case 4:
      return scheme == "http" ? 80 : scheme == "file" ? kNoDefaultPort : kNotSpecial;
    case 5:
      return scheme == "https" ? 443 : kNotSpecial;
    default:
      return kNotSpecial;
  }
}

// A Windows drive letter: an ASCII alpha and ":" or "|"; normalised: ":" only.
bool is_windows_drive_letter(std::string_view s, bool normalized = false) {
  // `normalized` refuses "|", so "C|" passes only when it is false.
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Byte-wise ASCII case-insensitive comparison; differing lengths fail before any byte is looked
// at.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// Accepts "." and "%2e" in either case, such as "%2E"; is_double_dot takes the four mixes of those
// two.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequal(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") || ascii_iequal(s, "%2e%2e");
}

// The URL record while it is being parsed. The path is kept as its own
// serialisation: "/" before each segment, or the opaque path's text.
struct Record {
  std::string scheme;
  // Changed only through set_scheme, so it stays in step with `scheme`.
  int special = kNotSpecial;  // special_scheme_port(scheme)
  std::string username, password;
  bool has_host = false;
  std::string host;
  // Absent both when no port was given and when the given one is the scheme's default.
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string path;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  bool is_special() const { return special != kNotSpecial; }

  // "shorten a URL's path"
  void shorten_path() {
    // A file path of exactly "/C:" keeps its drive letter; otherwise the last "/segment" goes, so
    // "/a/b" becomes "/a", "/a" becomes "", and an empty path stays empty.
    if (scheme == "file" && path.size() == 3 && path[0] == '/' && is_windows_drive_letter(path.substr(1), true)) {
      return;
    }
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }
};

// "Remove any leading and trailing C0 control or space from input" and
// "remove all ASCII tab or newline from input"; ill-formed UTF-8 becomes
// U+FFFD, as decoding the input to code points would make it. The result
// views `raw` or `storage`.
std::string_view prepare_input(std::string_view raw, std::string& storage) {
  // Bytes up to 0x20 are the C0 controls and space.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  raw = raw.substr(b, e - b);
  std::string_view in = raw;
  // A copy into `storage` is made only when there is a tab or newline to drop.
  if (raw.find_first_of("\t\n\r") != std::string_view::npos) {
    storage.reserve(raw.size());
    for (char c : raw) {
      if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
    }
    in = storage;
  }
  // When repair_utf8 reports a repair, its output replaces the view and is kept in `storage`.
  std::string repaired;
  if (repair_utf8(in, repaired)) {
    storage = std::move(repaired);
    in = storage;
  }
  // The view points into `raw` or `storage`, so the caller must keep both alive while it reads it.
  return in;
}

// The authority state on "@": everything before it is user info, the user
// name and, after the first ":", the password.
void take_userinfo(Record& url, std::string_view buffer, bool& password_token_seen) {
  // `password_token_seen` lives across calls, so after the first ":" in any earlier chunk every
  // later byte, a later ":" included, goes to the password.
  for (char ch : buffer) {
    if (ch == ':' && !password_token_seen) {
      password_token_seen = true;
      continue;
    }
    append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch), kUserinfoSet);
  }
}

// The port state at its end: the decimal digits in `buffer` (not empty).
bool set_port(Record& url, std::string_view buffer) {
  // The Port state pushes only digits, and the check after each digit keeps `value` small however
  // long the run is.
  unsigned long value = 0;
  for (char d : buffer) {
    value = value * 10 + static_cast<unsigned long>(d - '0');
    if (value > 65535) return false;
  }
  if (static_cast<int>(value) == url.special) {
    url.port.reset();
  } else {
    url.port = static_cast<std::uint16_t>(value);
  }
  return true;
}

void copy_base_query(Record& url, const Url& base) {
  const auto q = base.query();
  url.has_query = q.has_value();
  // A base with no query leaves has_query false and the query empty.
  url.query = q.value_or("");
}

}  // namespace

// A friend of Url, so serialise can write its private offsets directly.
class Parser {
 public:
  static Result<Url> parse(std::string_view input, const Url* base);

 private:
  static Url serialise(const Record& r);
};

Result<Url> Parser::parse(std::string_view raw, const Url* base) {
  std::string storage;
  const std::string_view in = prepare_input(raw, storage);
  // `in` views `raw` or `storage`, which must outlive the parse.
  if (in.size() >= std::numeric_limits<std::uint32_t>::max() / 4) return fail(kTooLong);

  Record url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  // Signed, because states step back with --p and the scheme restart sets it to -1; the loop's ++p
  // then brings it back to 0.
  std::ptrdiff_t p = 0;
  auto at = [&](std::ptrdiff_t i) -> int { return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof; };
  // The input from the current byte on, c included; the file states use it to look for a drive
  // letter ahead.
  auto rest_from_pointer = [&]() { return p < n ? in.substr(static_cast<std::size_t>(p)) : std::string_view(); };
  // Only reached from the Relative and RelativeSlash states, which run only when a base exists.
  auto copy_base_authority = [&]() {
    url.username = base->username();
    url.password = base->password();
    url.has_host = base->has_host();
    url.host = base->host();
    url.port = base->port();
  };
  auto set_scheme = [&](std::string_view scheme) {
    url.scheme = scheme;
    url.special = special_scheme_port(url.scheme);
  };
  // The relative and file states when the input does not start with a slash:
  // it goes on from the base's path and query. A query or fragment replaces
  // only what it names; anything else drops the base's query and is more path,
  // after `trim_base_path` has cut the base's path back.
  auto continue_from_base_path = [&](int c, auto trim_base_path) {
    url.path = base->path();
    copy_base_query(url, *base);
    if (c == '?') {
      url.has_query = true;
      url.query.clear();
      state = State::Query;
    } else if (c == '#') {
      url.has_fragment = true;
      state = State::Fragment;
    } else if (c != kEof) {
      url.has_query = false;
      url.query.clear();
      trim_base_path();
      state = State::Path;
      // --p makes the Path state read c again; at the end of input nothing changes and the loop
      // ends with the base's path and query.
      --p;
    }
  };

  // Each state reads c at p; the loop stops after a state has seen kEof at p == n. A state's --p
  // makes the next state read the same byte, and its ++p skips one more byte.
  for (;;) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        // A first byte that is not alpha means no scheme; NoScheme reads it again.
        if (c != kEof && is_alpha(static_cast<unsigned>(c))) {
          buffer.push_back(to_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        // The kEof guard matters because kSchemeChar is indexed by the byte value.
        if (c != kEof && kSchemeChar[static_cast<unsigned>(c)]) {
          buffer.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          set_scheme(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base && base->scheme() == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // Any other non-special scheme, such as "mailto:x", gets an opaque path.
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // No scheme after all: start over in the no-scheme state.
          buffer.clear();
          state = State::NoScheme;
          // After ++p the whole input is read again from 0, now as a relative URL.
          p = -1;
        }
        break;

      case State::NoScheme:
        // With an opaque base only a fragment is relative: base "mailto:x" and input "#f" give
        // "mailto:x#f".
        if (!base || (base->has_opaque_path() && c != '#')) {
          return fail(base ? kRelativeWithOpaqueBase : kRelativeWithoutBase);
        } else if (base->has_opaque_path() && c == '#') {
          set_scheme(base->scheme());
          url.opaque_path = true;
          url.path = base->path();
          copy_base_query(url, *base);
          url.has_fragment = true;
          state = State::Fragment;
        } else if (base->scheme() != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          // The skipped "/" is not read again; Path adds the "/" before the segment when it ends.
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        set_scheme(base->scheme());
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_base_authority();
          continue_from_base_path(c, [&] { url.shorten_path(); });
        }
        break;

      case State::RelativeSlash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // One slash and more: the base's authority stays, and the path starts afresh from the
          // byte read again here.
          copy_base_authority();
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The buffer holds only the text since the previous "@", so that "@" comes back encoded:
          // "a@b@c" gives user name "a%40b" and host "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          take_userinfo(url, buffer, password_token_seen);
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
          // Steps back over the buffered host text and the terminator, so after ++p the Host state
          // reads from its first byte: at "/" of "u@host/" p lands on "@", then on "h".
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Colons inside "[...]" belong to an IPv6 address, not to a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kEmptyHost);
          auto host = parse_host(buffer, !url.is_special());
          if (!host) return host.take_error();
          url.has_host = true;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          --p;
          if (url.is_special() && buffer.empty()) return fail(kEmptyHost);
          auto host = parse_host(buffer, !url.is_special());
          if (!host) return host.take_error();
          url.has_host = true;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (c != kEof && is_digit(static_cast<unsigned>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            if (!set_port(url, buffer)) return fail(kInvalidPort);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(kInvalidPort);
        }
        break;

      case State::File:
        set_scheme("file");
        url.has_host = true;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme() == "file") {
          url.has_host = base->has_host();
          url.host = base->host();
          continue_from_base_path(c, [&] {
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              url.shorten_path();
            } else {
              url.path.clear();
            }
          });
        } else {
          // No file base: "file:x" gets path "/x".
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme() == "file") {
            url.has_host = base->has_host();
            url.host = base->host();
            // Keep the base's drive letter: "/C:" as its first segment.
            const std::string_view base_path = base->path();
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && base_path.size() >= 3 &&
                is_windows_drive_letter(base_path.substr(1, 2), true) &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              url.path.append(base_path.substr(0, 3));
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive-letter quirk: the buffer is not reset but becomes
            // the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.has_host = true;
            url.host.clear();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return host.take_error();
            url.has_host = true;
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (url.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          // A non-special URL at the end of input keeps an empty path; a leading "/" is taken as
          // the first separator.
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (url.is_special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // A ".." that ends the path leaves a trailing slash: "/a/b/.." becomes "/a/". A "." that
          // ends it does too, while "./" adds nothing.
          if (is_double_dot(buffer)) {
            url.shorten_path();
            if (!slash) url.path.push_back('/');
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.push_back('/');
          } else {
            // Only the first segment of a file path is normalised, "C|" to "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back('/');
            url.path.append(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.has_query = true;
            state = State::Query;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::Fragment;
          }
        } else {
          // The dot checks above compare this encoded text, so they also take encoded forms such
          // as "%2e".
          append_encoded(buffer, static_cast<unsigned char>(c), kPathSet);
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          url.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so that
          // the serialisation keeps it.
          const int next = at(p + 1);
          url.path.append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != kEof) {
          append_encoded(url.path, static_cast<unsigned char>(c), kC0ControlSet);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.has_fragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          // The percent-encode set differs between special and other schemes.
          append_encoded(url.query, static_cast<unsigned char>(c), url.is_special() ? kSpecialQuerySet : kQuerySet);
        }
        break;

      case State::Fragment:
        // Every later byte, a further "#" included, belongs to the fragment.
        if (c != kEof) append_encoded(url.fragment, static_cast<unsigned char>(c), kFragmentSet);
        break;
    }
    if (p >= n) break;
    ++p;
  }
  Url out = serialise(url);
  if (out.href_.size() >= std::numeric_limits<std::uint32_t>::max()) return fail(kTooLong);
  return out;
}

// The URL serialiser; it also records where each component lies.
Url Parser::serialise(const Record& r) {
  Url u;
  std::string& h = u.href_;
  // The extra 16 bytes cover the separators and a port's digits.
  h.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.host.size() + r.path.size() +
            r.query.size() + r.fragment.size() + 16);
  h = r.scheme;
  // scheme_end_ is the offset of the ":".
  u.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h.push_back(':');
  u.has_host_ = r.has_host;
  if (r.has_host) {
    h.append("//");
    h.append(r.username);
    u.username_end_ = static_cast<std::uint32_t>(h.size());
    if (!r.password.empty()) {
      h.push_back(':');
      h.append(r.password);
    }
    // "@" is written when either user name or password is present; ":" only for a non-empty
    // password.
    if (!r.username.empty() || !r.password.empty()) h.push_back('@');
    u.host_start_ = static_cast<std::uint32_t>(h.size());
    h.append(r.host);
    u.host_end_ = static_cast<std::uint32_t>(h.size());
    if (r.port) {
      h.push_back(':');
      h.append(std::to_string(*r.port));
    }
    u.port_ = r.port;
  } else {
    // Without a host every authority offset sits right after the ":", so host() is empty and
    // username() and password() return empty at their has_host_ check.
    u.username_end_ = u.host_start_ = u.host_end_ = static_cast<std::uint32_t>(h.size());
  }
  u.port_end_ = static_cast<std::uint32_t>(h.size());
  // "/." keeps a path that begins with an empty segment from reading as a host.
  if (!r.has_host && !r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') h.append("/.");
  // path_start_ follows any "/.", so a path "//x" serialises as "scheme:/.//x" while path() still
  // gives "//x".
  u.path_start_ = static_cast<std::uint32_t>(h.size());
  h.append(r.path);
  u.path_end_ = static_cast<std::uint32_t>(h.size());
  u.has_query_ = r.has_query;
  if (r.has_query) {
    h.push_back('?');
    h.append(r.query);
  }
  // Equal to path_end_ when there is no query, which fragment() counts on.
  u.query_end_ = static_cast<std::uint32_t>(h.size());
  u.has_fragment_ = r.has_fragment;
  if (r.has_fragment) {
    h.push_back('#');
    h.append(r.fragment);
  }
  u.opaque_path_ = r.opaque_path;
  u.special_ = r.special != kNotSpecial;
  return u;
}

Result<Url> Url::parse(std::string_view input, const Url* base) { return Parser::parse(input, base); }

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
  if (!has_host_) return {};
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - scheme_end_ - 3);
}

std::string_view Url::password() const {
  // "user:pass@" lies between username_end_ and host_start_.
  if (!has_host_ || host_start_ == username_end_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - username_end_ - 2);
}

bool Url::has_host() const { return has_host_; }

std::string_view Url::host() const { return std::string_view(href_).substr(host_start_, host_end_ - host_start_); }

std::optional<std::uint16_t> Url::port() const { return port_; }

std::string_view Url::path() const { return std::string_view(href_).substr(path_start_, path_end_ - path_start_); }

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  // The +1 skips the "?".
  return std::string_view(href_).substr(path_end_ + 1, query_end_ - path_end_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  // The +1 skips the "#"; the fragment runs to the end of href.
  return std::string_view(href_).substr(query_end_ + 1);
}

bool Url::has_opaque_path() const { return opaque_path_; }

bool Url::is_special() const { return special_; }

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob: URL whose path is an http(s) URL has that URL's origin.
    auto inner = Url::parse(path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(s);
    out.append("://");
    out.append(host());
    if (port_) {
      out.push_back(':');
      out.append(std::to_string(*port_));
    }
    return out;
  }
  // Every other scheme, "file" included, gives "null".
  return "null";
}

}  // namespace sash::url
