// Shell-style wildcard patterns matched against window and web-view labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sash/base/result.h"

namespace sash::acl {

class LabelPattern {
 public:
  // Literal characters, "?", "*", "**" and character classes "[abc]", "[a-z]",
  // "[!abc]"; an unclosed class is an error.
  static Result<LabelPattern> compile(std::string_view source);

  // Case-sensitive match against the whole label.
  bool matches(std::string_view label) const;

  const std::string& source() const { return source_; }
  bool is_recursive() const { return recursive_; }

  struct Token {
    enum class Kind { Char, AnyChar, AnySequence, AnyRecursiveSequence, Class } kind;
    char32_t ch = 0;                                  // Char
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class
    bool negated = false;                              // Class
    bool operator==(const Token&) const = default;
  };
  const std::vector<Token>& tokens() const { return tokens_; }

 private:
  std::string source_;
  std::vector<Token> tokens_;
  bool recursive_ = false;
};

}  // namespace sash::acl
