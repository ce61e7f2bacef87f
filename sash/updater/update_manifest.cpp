/*
 * Parses an update endpoint's JSON reply into an UpdateManifest with a hand-written reader that
 * tracks line and column, so syntax and type errors can end with their position.
 * UpdateManifest::parse drives read_object over the top-level members, sends known keys to typed
 * readers (a SemVer version, nullable strings, an RFC 3339 pub_date, a platforms map of
 * PlatformEntry) and skips the rest with skip_value. A known key given twice is a duplicate-field
 * error. The top-level url and signature are read without failing on a wrong type, and are judged
 * only after the object ends, once it is known whether a platforms object replaces them.
 */
#include "sash/updater/update_manifest.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>

#include "sash/base/utf8.h"

namespace sash::updater {
namespace {

// Nesting deeper than this in skipped values is refused, so that hostile
// input cannot exhaust the stack.
constexpr int kMaxDepth = 128;

// Line starts at 1 and column at 0, and only advance moves them, so once a byte is consumed the
// column equals its 1-based place on the line; the reader's methods consume an offending byte
// before reporting so that the message points at that byte.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;  // bytes consumed on the line
};

std::string at(std::string message, Position p) {
  return message + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// Backslash-escapes only quotes and backslashes, so a string value reads in an "invalid type"
// message as it would in JSON; other bytes, control characters included, pass through as they are.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A strict RFC 8259 reader over the text that knows where it stands. It
// reads what the manifest needs and skips the rest, so duplicate keys and
// their order stay visible.
class Reader {
 public:
  // The reader holds only a view, so the text must outlive it; copying a Reader gives an
  // independent cursor over the same text, which deferred_string uses to look ahead.
  explicit Reader(std::string_view text) : text_(text) {}

  Position position() const { return pos_; }
  Error error(std::string message) const { return fail(at(std::move(message), pos_)); }

  // Only the four JSON whitespace bytes are skipped; anything else, a byte-order mark included,
  // stops the skip and is judged by the caller.
  void skip_ws() {
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\n' || text_[i_] == '\r'))
      advance();
  }
  bool at_end() const { return i_ >= text_.size(); }
  // No bounds check here: each caller tests at_end first.
  char peek() const { return text_[i_]; }
  // Precondition: not at the end. This is the only place i_ moves, which keeps pos_ in step with
  // it.
  void advance() {
    if (text_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    ++i_;
  }

  // Kinds of value by their first byte.
  enum class Kind { Null, True, False, Number, String, Array, Object, Invalid, End };
  // Classifies the next value by one byte without consuming it, so the matching reader still sees
  // the whole value; an 'n' only promises "null", which literal then checks byte by byte.
  Kind next_kind() {
    skip_ws();
    if (at_end()) return Kind::End;
    switch (peek()) {
      case 'n': return Kind::Null;
      case 't': return Kind::True;
      case 'f': return Kind::False;
      case '"': return Kind::String;
      case '[': return Kind::Array;
      case '{': return Kind::Object;
      default: return (peek() == '-' || (peek() >= '0' && peek() <= '9')) ? Kind::Number : Kind::Invalid;
    }
  }

  // On a mismatch the wrong byte is consumed first so the error points at it: "nux" fails at the
  // x, while text that ends after "nu" gives the EOF message instead.
  Result<void> literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return error("EOF while parsing a value");
      if (peek() != c) {
        advance();
        return error("expected ident");
      }
      advance();
    }
    return success();
  }

  // Follows the JSON grammar: optional minus, then a lone 0 or digits without a leading zero, an
  // optional fraction and an optional signed exponent, each needing at least one digit. It stops
  // at the first byte that does not fit, so "012" yields "0" and leaves "12" for the caller's
  // separator check to reject. The text is returned as written, not converted.
  Result<std::string> number() {
    const std::size_t start = i_;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') advance();
    // A missing digit gives the EOF message at the end of input; otherwise the bad byte is
    // consumed and reported, so "-x" fails at the x.
    if (!digit()) return at_end() ? error("EOF while parsing a value") : (advance(), error("invalid number"));
    if (peek() == '0') {
      advance();
    } else {
      while (digit()) advance();
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (!digit()) return at_end() ? error("EOF while parsing a value") : (advance(), error("invalid number"));
      while (digit()) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (!digit()) return at_end() ? error("EOF while parsing a value") : (advance(), error("invalid number"));
      while (digit()) advance();
    }
    std::string number(text_.substr(start, i_ - start));
    // A number no double can hold is refused, as the JSON readers of the
    // update service's side do; the C locale keeps "." the decimal point
    // whatever locale the program runs in.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    // "1e400" is beyond a double's range, strtod_l returns infinity and the number is refused;
    // "1e-400" underflows to a finite value and is accepted.
    if (std::isinf(::strtod_l(number.c_str(), nullptr, c_locale))) return error("number out of range");
    return number;
  }

  // Precondition: the next byte is the opening quote. Escapes are decoded into UTF-8; other bytes
  // are copied in runs whose length utf8_sequence_length gives, and a byte for which it gives 0 is
  // refused. Raw bytes below 0x20 are refused because JSON requires them escaped.
  Result<std::string> string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return error("EOF while parsing a string");
      const auto c = static_cast<std::uint8_t>(peek());
      if (c == '"') {
        advance();
        return out;
      }
      if (c < 0x20) {
        advance();
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (at_end()) return error("EOF while parsing a string");
        const char e = peek();
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto cp = hex4();
            if (!cp) return cp.take_error();
            std::uint32_t code = *cp;
            // A low surrogate cannot open a pair, so one met on its own is refused.
            if (code >= 0xDC00 && code <= 0xDFFF) return error("lone leading surrogate in hex escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (at_end()) return error("EOF while parsing a string");
              if (peek() != '\\') return error("unexpected end of hex escape");
              advance();
              if (at_end()) return error("EOF while parsing a string");
              if (peek() != 'u') return error("unexpected end of hex escape");
              advance();
              auto low = hex4();
              if (!low) return low.take_error();
              if (*low < 0xDC00 || *low > 0xDFFF) return error("lone leading surrogate in hex escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            }
            append_utf8(out, code);
            break;
          }
          default: return error("invalid escape");
        }
        continue;
      }
      // Advancing byte by byte keeps the column a count of bytes, so a three-byte character moves
      // it by three.
      const std::size_t n = utf8_sequence_length(text_, i_);
      if (n == 0) {
        advance();
        return error("invalid unicode code point");
      }
      out.append(text_.substr(i_, n));
      for (std::size_t k = 0; k < n; ++k) advance();
    }
  }

  // Consumes any value; `depth` guards against deep nesting.
  Result<void> skip_value(int depth = 0) {
    // Containers are walked with the same checks as read_object, recursing with depth + 1 for each
    // member; up to 128 nested containers pass and the 129th opening bracket is refused before
    // anything inside it is read. Keys of skipped objects are parsed as strings but never
    // compared, so repeats inside unknown values are allowed.
    switch (next_kind()) {
      case Kind::End: return error("EOF while parsing a value");
      case Kind::Invalid: advance(); return error("expected value");
      case Kind::Null: return literal("null");
      case Kind::True: return literal("true");
      case Kind::False: return literal("false");
      case Kind::Number: { auto n = number(); return n ? success() : Result<void>(n.take_error()); }
      case Kind::String: { auto s = string(); return s ? success() : Result<void>(s.take_error()); }
      case Kind::Array:
      case Kind::Object: {
        if (depth >= kMaxDepth) return error("recursion limit exceeded");
        const bool object = peek() == '{';
        const char close = object ? '}' : ']';
        const char* eof = object ? "EOF while parsing an object" : "EOF while parsing a list";
        advance();
        skip_ws();
        if (at_end()) return error(eof);
        if (peek() == close) {
          advance();
          return success();
        }
        while (true) {
          skip_ws();
          if (at_end()) return error(eof);
          // The empty-container case is handled before the loop, so a closing bracket here can
          // only follow a comma, as in "[1,]".
          if (peek() == close) { advance(); return error("trailing comma"); }
          if (object) {
            if (peek() != '"') { advance(); return error("key must be a string"); }
            auto key = string();
            if (!key) return key.take_error();
            if (auto c = colon(); !c) return c;
          }
          if (auto v = skip_value(depth + 1); !v) return v;
          auto more = separator(object);
          if (!more) return more.take_error();
          if (!*more) return success();
        }
      }
    }
    return success();
  }

  Result<void> colon() {
    skip_ws();
    if (at_end()) return error("EOF while parsing an object");
    if (peek() != ':') { advance(); return error("expected `:`"); }
    advance();
    return success();
  }

  // After a member: true when another follows, false at the closing bracket.
  Result<bool> separator(bool object) {
    skip_ws();
    if (at_end()) return error(object ? "EOF while parsing an object" : "EOF while parsing a list");
    const char c = peek();
    advance();
    if (c == ',') return true;
    if (c == (object ? '}' : ']')) return false;
    return error(object ? "expected `,` or `}`" : "expected `,` or `]`");
  }

  // Reads a value of the wrong kind for an "invalid type" message: "null",
  // "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
  // "sequence", "map". Containers are described right after their bracket.
  Result<std::string> describe_unexpected() {
    switch (next_kind()) {
      case Kind::End: return error("EOF while parsing a value");
      case Kind::Invalid: advance(); return error("expected value");
      case Kind::Null: { if (auto r = literal("null"); !r) return r.take_error(); return std::string("null"); }
      case Kind::True: { if (auto r = literal("true"); !r) return r.take_error(); return std::string("boolean `true`"); }
      case Kind::False: { if (auto r = literal("false"); !r) return r.take_error(); return std::string("boolean `false`"); }
      case Kind::Number: {
        auto n = number();
        if (!n) return n.take_error();
        bool integer = n->find_first_of(".eE") == std::string::npos;
        return std::string(integer ? "integer `" : "floating point `") + *n + "`";
      }
      case Kind::String: { auto s = string(); if (!s) return s.take_error(); return "string " + quoted(*s); }
      case Kind::Array: advance(); return std::string("sequence");
      case Kind::Object: advance(); return std::string("map");
    }
    return std::string();
  }

  // The message's position is after whatever describe_unexpected consumed, so for 5 where a string
  // is wanted the column points just past the 5; if the value itself is malformed, that syntax
  // error is returned instead.
  Error invalid_type(std::string_view expected) {
    auto what = describe_unexpected();
    if (!what) return what.take_error();
    return error("invalid type: " + *what + ", expected " + std::string(expected));
  }

  // A string, or (when `nullable`) null as nothing; any other kind is a type error.
  Result<std::optional<std::string>> string_value(bool nullable) {
    // With nullable false, null falls through to invalid_type and reads "invalid type: null,
    // expected a string".
    Kind k = next_kind();
    if (k == Kind::String) {
      auto s = string();
      if (!s) return s.take_error();
      return std::optional<std::string>(std::move(s).value());
    }
    if (k == Kind::Null && nullable) {
      if (auto r = literal("null"); !r) return r.take_error();
      return std::optional<std::string>();
    }
    return invalid_type("a string");
  }

 private:
  // Reads exactly four hex digits of either case, most significant first, e.g. "00e9" gives 0xE9;
  // any other byte is consumed and reported as an invalid escape.
  Result<std::uint32_t> hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return error("EOF while parsing a string");
      const char c = peek();
      advance();
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return error("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  }

  // Encodes by range, one to four bytes, e.g. 0xE9 is below 0x800 and becomes 0xC0|3 and
  // 0x80|0x29, that is 0xC3 0xA9. Callers never pass a surrogate or more than 0x10FFFF, since a
  // lone surrogate is refused and a pair combines to at most 0x10FFFF.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  Position pos_;
};

// Walks the members of an object whose "{" is next; `member(key)` reads the
// value after the colon. Returns the position after the closing "}".
template <typename OnMember>
Result<Position> read_object(Reader& r, OnMember&& member) {
  // Precondition: the caller has seen Kind::Object, so "{" is next.
  r.advance();  // "{"
  r.skip_ws();
  if (r.at_end()) return r.error("EOF while parsing an object");
  if (r.peek() == '}') {
    r.advance();
    return r.position();
  }
  while (true) {
    r.skip_ws();
    if (r.at_end()) return r.error("EOF while parsing an object");
    if (r.peek() == '}') { r.advance(); return r.error("trailing comma"); }
    if (r.peek() != '"') { r.advance(); return r.error("key must be a string"); }
    auto key = r.string();
    if (!key) return key.take_error();
    // Kept so a duplicate-field error points just after the repeated key rather than after its
    // value.
    const Position after_key = r.position();
    if (auto c = r.colon(); !c) return c.take_error();
    // member must consume exactly one value after the colon; anything left over is reported by the
    // separator check that follows.
    if (auto m = member(*key, after_key); !m) return m.take_error();
    auto more = r.separator(true);
    if (!more) return more.take_error();
    if (!*more) return r.position();
  }
}

// Takes the position explicitly because it is the one saved after the key, not the reader's
// current one.
Error duplicate(std::string_view field, Position p) { return fail(at("duplicate field `" + std::string(field) + "`", p)); }

// Callers pass the position just after the URL string, so a Url::parse error points past its
// closing quote.
Result<url::Url> parse_url(std::string_view text, Position p) {
  auto u = url::Url::parse(text);
  if (!u) return fail(at(u.error().message, p));
  return std::move(u).value();
}

// url and signature are both required and each may appear once; other keys are skipped. A missing
// field is reported at the position after the entry's closing brace.
Result<PlatformEntry> read_platform_entry(Reader& r) {
  if (r.next_kind() != Reader::Kind::Object) return r.invalid_type("struct PlatformEntry");
  std::optional<url::Url> address;
  std::optional<std::string> signature;
  auto end = read_object(r, [&](const std::string& key, Position after_key) -> Result<void> {
    if (key == "url") {
      if (address) return duplicate("url", after_key);
      auto s = r.string_value(false);
      if (!s) return s.take_error();
      auto u = parse_url(**s, r.position());
      if (!u) return u.take_error();
      address = std::move(u).value();
      return success();
    }
    if (key == "signature") {
      if (signature) return duplicate("signature", after_key);
      auto s = r.string_value(false);
      if (!s) return s.take_error();
      signature = std::move(**s);
      return success();
    }
    return r.skip_value();
  });
  if (!end) return end.take_error();
  if (!address) return fail(at("missing field `url`", *end));
  if (!signature) return fail(at("missing field `signature`", *end));
  return PlatformEntry{std::move(*address), std::move(*signature)};
}

// Each value must be an object; a repeated platform key is not an error, and insert_or_assign
// keeps the last entry given for it. The map sorts keys, so their order in the text is not kept.
Result<std::map<std::string, PlatformEntry>> read_platforms(Reader& r) {
  std::map<std::string, PlatformEntry> out;
  auto end = read_object(r, [&](const std::string& key, Position) -> Result<void> {
    auto entry = read_platform_entry(r);
    if (!entry) return entry.take_error();
    out.insert_or_assign(key, std::move(entry).value());
    return success();
  });
  if (!end) return end.take_error();
  return out;
}

// A string or null for a field that matters only once the whole object is
// known: a value of another kind is read past and its type error handed back.
Result<std::optional<Error>> deferred_string(Reader& r, std::optional<std::string>& out) {
  // The outer Result fails only on a syntax error; a type error is returned inside it, for parse
  // to raise later only if the field turns out to matter. Scalars of the wrong kind are consumed
  // whole by describe_unexpected, so the real reader can describe them directly.
  const Reader::Kind k = r.next_kind();
  if (k == Reader::Kind::String || k == Reader::Kind::Null) {
    auto s = r.string_value(true);
    if (!s) return s.take_error();
    out = std::move(s).value();
    return std::optional<Error>();
  }
  if (k == Reader::Kind::Array || k == Reader::Kind::Object) {
    // describe_unexpected stops right after a container's bracket, so it runs on the copy while
    // the real reader skips the whole container and parsing goes on.
    Reader probe = r;  // describes the container at its bracket, as elsewhere
    auto what = probe.describe_unexpected();
    if (!what) return what.take_error();
    Error e = probe.error("invalid type: " + *what + ", expected a string");
    if (auto skipped = r.skip_value(); !skipped) return skipped.take_error();
    return std::optional<Error>(std::move(e));
  }
  auto what = r.describe_unexpected();
  if (!what) return what.take_error();
  return std::optional<Error>(r.error("invalid type: " + *what + ", expected a string"));
}

// Fixed-width decimal digits at s[i..i+n).
bool digits(std::string_view s, std::size_t i, std::size_t n, int& out) {
  out = 0;
  for (std::size_t k = i; k < i + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    out = out * 10 + (s[k] - '0');
  }
  return true;
}

}  // namespace

// Shape is checked before range: fields, optional fraction and offset are read, trailing bytes
// refused, and only then calendar ranges checked. The text is only checked, never converted.
Result<void> check_rfc3339(std::string_view s) {
  // full-date "T" full-time: YYYY-MM-DD T HH:MM:SS [.frac] (Z | +HH:MM | -HH:MM)
  auto premature = [] { return fail("premature end of input"); };
  auto invalid = [] { return fail("input contains invalid characters"); };
  auto range = [] { return fail("input is out of range"); };
  // Twenty bytes is the shortest complete form, nineteen for date and time plus "Z". A shorter
  // text is matched against the pattern first, so "12:" fails at index 2 as invalid while "123" is
  // only premature.
  if (s.size() < 20) {
    // Say what is wrong with the part that is there before saying it is short.
    for (std::size_t i = 0; i < s.size(); ++i) {
      constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:dd";
      const char p = pattern[i];
      const bool ok = p == 'd' ? (s[i] >= '0' && s[i] <= '9') : p == 'T' ? (s[i] == 'T' || s[i] == 't') : s[i] == p;
      if (!ok) return invalid();
    }
    return premature();
  }
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' || !digits(s, 8, 2, day) ||
      (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s[16] != ':' || !digits(s, 17, 2, second))
    return invalid();
  std::size_t i = 19;
  // The fraction may have any number of digits but at least one: ".Z" is invalid, and a text
  // ending right after "." is premature.
  if (s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return i == s.size() ? premature() : invalid();
  }
  if (i >= s.size()) return premature();
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (s.size() < i + 6) return premature();
    if (!digits(s, i + 1, 2, oh) || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) return invalid();
    // The offset's range is checked as soon as it is read, so "+24:00" is out of range, whereas
    // date and time fields are checked only after trailing input is ruled out.
    if (oh > 23 || om > 59) return range();
    i += 6;
  } else {
    return invalid();
  }
  if (i != s.size()) return fail("trailing input");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return range();
  // A year divisible by 100 but not by 400 keeps 28 days in month 2; one divisible by 400 gets 29.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // Second 60 is a leap second.
  if (day < 1 || day > days || hour > 23 || minute > 59 || second > 60) return range();
  return success();
}

// An empty or whitespace-only text gives the EOF message; any other non-object gives an invalid
// type for struct UpdateManifest.
Result<UpdateManifest> UpdateManifest::parse(std::string_view json_text) {
  Reader r(json_text);
  if (r.next_kind() != Reader::Kind::Object) {
    if (r.next_kind() == Reader::Kind::End) return r.error("EOF while parsing a value");
    return r.invalid_type("struct UpdateManifest");
  }
  UpdateManifest m;
  // The flags mark a key as seen even when its value is null, so "notes": null given twice is
  // still a duplicate.
  bool have_version = false, have_notes = false, have_pub_date = false, have_platforms = false;
  bool have_url = false, have_signature = false;
  std::optional<std::string> top_url, top_signature;
  std::optional<Error> url_error, signature_error;
  Position top_url_at;

  auto end = read_object(r, [&](const std::string& key, Position after_key) -> Result<void> {
    // "name" is another key for the version and shares its flag, so a manifest with both fails as
    // a duplicate `version`. Every leading 'v' is stripped, so "vv1.2.0" parses as 1.2.0, and a
    // SemVer failure is reported just after the string.
    if (key == "version" || key == "name") {
      if (have_version) return duplicate("version", after_key);
      have_version = true;
      auto s = r.string_value(false);
      if (!s) return s.take_error();
      std::string_view text = **s;
      while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
      auto v = SemVer::parse(text);
      if (!v) return r.error(v.error().message);
      m.version = std::move(v).value();
      return success();
    }
    if (key == "notes") {
      if (have_notes) return duplicate("notes", after_key);
      have_notes = true;
      auto s = r.string_value(true);
      if (!s) return s.take_error();
      m.notes = std::move(s).value();
      return success();
    }
    if (key == "pub_date") {
      if (have_pub_date) return duplicate("pub_date", after_key);
      have_pub_date = true;
      auto s = r.string_value(true);
      if (!s) return s.take_error();
      // Null is stored as nothing; only a string is checked against RFC 3339, and it is kept as
      // given.
      if (*s) {
        if (auto d = check_rfc3339(**s); !d) return r.error("invalid value for `pub_date`: " + d.error().message);
      }
      m.pub_date = std::move(s).value();
      return success();
    }
    if (key == "platforms") {
      if (have_platforms) return duplicate("platforms", after_key);
      have_platforms = true;
      const Reader::Kind k = r.next_kind();
      // Null leaves m.platforms empty, so the top-level url and signature are then required as if
      // the key were absent.
      if (k == Reader::Kind::Null) return r.literal("null");
      if (k != Reader::Kind::Object) return r.invalid_type("a map");
      auto p = read_platforms(r);
      if (!p) return p.take_error();
      m.platforms = std::move(p).value();
      return success();
    }
    if (key == "url") {
      if (have_url) return duplicate("url", after_key);
      have_url = true;
      auto e = deferred_string(r, top_url);
      if (!e) return e.take_error();
      url_error = std::move(e).value();
      // Saved after the url value so a later URL parse error points there.
      top_url_at = r.position();
      return success();
    }
    if (key == "signature") {
      if (have_signature) return duplicate("signature", after_key);
      have_signature = true;
      auto e = deferred_string(r, top_signature);
      if (!e) return e.take_error();
      signature_error = std::move(e).value();
      return success();
    }
    // Unknown keys get full syntax checks but no type checks.
    return r.skip_value();
  });
  if (!end) return end.take_error();
  // Only whitespace may follow the object; any other byte is consumed and reported as trailing
  // characters.
  r.skip_ws();
  if (!r.at_end()) {
    r.advance();
    return r.error("trailing characters");
  }
  // Reported at the position after the closing brace.
  if (!have_version) return fail(at("missing field `version`", *end));

  // The top-level pair matters only without a `platforms` object.
  if (!m.platforms) {
    // Errors come in a fixed order: a url type error, a missing url, a bad URL, then the same for
    // signature, so with both fields wrong only the url problem is reported. The "not set"
    // messages carry no position.
    if (url_error) return std::move(*url_error);
    if (!top_url) return fail("the `url` field was not set on the updater response");
    auto u = parse_url(*top_url, top_url_at);
    if (!u) return u.take_error();
    if (signature_error) return std::move(*signature_error);
    if (!top_signature) return fail("the `signature` field was not set on the updater response");
    m.fallback = PlatformEntry{std::move(u).value(), std::move(*top_signature)};
  }
  return m;
}

// With platforms present the first key found wins, e.g. {"linux-x86_64-app", "linux-x86_64"} picks
// the installer-specific entry when both exist, and no match gives nullptr with fallback not
// consulted. The pointer refers into this manifest and lasts only as long as it does unchanged.
const PlatformEntry* UpdateManifest::entry_for(std::initializer_list<std::string_view> keys) const {
  if (!platforms) return fallback ? &*fallback : nullptr;
  for (std::string_view key : keys) {
    auto it = platforms->find(std::string(key));
    if (it != platforms->end()) return &it->second;
  }
  return nullptr;
}

}  // namespace sash::updater
