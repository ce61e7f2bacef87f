#include "sash/acl/label_pattern.h"

#include <cstdint>

namespace sash::acl {
namespace {

// Decodes UTF-8 into code points. A byte that does not start a well-formed
// sequence becomes a value above U+10FFFF of its own, so it still matches
// only itself.
std::u32string decode(std::string_view text, bool* valid = nullptr) {
  std::u32string out;
  out.reserve(text.size());
  if (valid) *valid = true;
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) ok = false;
    if (!ok) {
      if (valid) *valid = false;
      out.push_back(0x110000 + b);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

using Token = LabelPattern::Token;

Token token(Token::Kind kind, char32_t ch = 0) {
  Token t{kind, ch, {}, false};
  return t;
}

bool class_matches(const Token& t, char32_t c) {
  bool in = false;
  for (auto [lo, hi] : t.ranges) {
    if (lo <= c && c <= hi) {
      in = true;
      break;
    }
  }
  return in != t.negated;
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view source) {
  bool valid = true;
  std::u32string s = decode(source, &valid);
  if (!valid) return fail("label pattern is not UTF-8");

  LabelPattern p;
  p.source_ = std::string(source);
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = s[i];
    if (c == U'?') {
      p.tokens_.push_back(token(Token::Kind::AnyChar));
      ++i;
    } else if (c == U'*') {
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == U'*') ++run;
      if (run == 1) {
        p.tokens_.push_back(token(Token::Kind::AnySequence));
        ++i;
        continue;
      }
      // "**" must stand alone between separators (or the ends of the pattern).
      bool starts_component = i == 0 || s[i - 1] == U'/';
      bool ends_component = i + run == s.size() || s[i + run] == U'/';
      if (run > 2 || !starts_component || !ends_component)
        return fail("recursive wildcards must form a single path component");
      i += run;
      Token t = token(Token::Kind::AnyRecursiveSequence);
      // "**/" takes its separator along, so "a/**/b" also matches "a/b";
      // `ch` records that it did.
      if (i < s.size()) {
        t.ch = U'/';
        ++i;
      }
      p.tokens_.push_back(std::move(t));
      p.recursive_ = true;
    } else if (c == U'[') {
      Token t = token(Token::Kind::Class);
      std::size_t j = i + 1;
      if (j < s.size() && s[j] == U'!') {
        t.negated = true;
        ++j;
      }
      // A "]" right after the opening (or after "!") is a member, not the end.
      std::size_t first = j;
      bool closed = false;
      while (j < s.size()) {
        if (s[j] == U']' && j > first) {
          closed = true;
          break;
        }
        if (j + 2 < s.size() && s[j + 1] == U'-' && s[j + 2] != U']') {
          t.ranges.emplace_back(s[j], s[j + 2]);
          j += 3;
        } else {
          t.ranges.emplace_back(s[j], s[j]);
          ++j;
        }
      }
      if (!closed) return fail("unclosed character class in label pattern");
      p.tokens_.push_back(std::move(t));
      i = j + 1;
    } else {
      p.tokens_.push_back(token(Token::Kind::Char, c));
      ++i;
    }
  }
  return p;
}

bool LabelPattern::matches(std::string_view label) const {
  std::u32string text = decode(label);
  const std::size_t n = text.size();
  // reach[j]: the tokens so far can match text[0, j). One row per token keeps
  // the cost at tokens × label length, whatever the pattern.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const Token& t : tokens_) {
    std::fill(next.begin(), next.end(), 0);
    switch (t.kind) {
      case Token::Kind::Char:
        for (std::size_t j = 0; j < n; ++j)
          if (reach[j] && text[j] == t.ch) next[j + 1] = 1;
        break;
      case Token::Kind::AnyChar:
        for (std::size_t j = 0; j < n; ++j)
          if (reach[j]) next[j + 1] = 1;
        break;
      case Token::Kind::Class:
        for (std::size_t j = 0; j < n; ++j)
          if (reach[j] && class_matches(t, text[j])) next[j + 1] = 1;
        break;
      case Token::Kind::AnySequence: {
        bool on = false;
        for (std::size_t j = 0; j <= n; ++j) {
          on = on || reach[j];
          next[j] = on;
        }
        break;
      }
      case Token::Kind::AnyRecursiveSequence: {
        // Any run of characters; one that took its separator along matches
        // nothing or a run that ends with "/".
        bool on = false;
        for (std::size_t j = 0; j <= n; ++j) {
          if (reach[j]) {
            next[j] = 1;
            on = true;
          }
          if (on && (t.ch != U'/' || (j > 0 && text[j - 1] == U'/'))) next[j] = 1;
        }
        break;
      }
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

}  // namespace sash::acl
