// Compiles and matches window-label patterns from arbitrary bytes: no crash,
// no runaway matching time (libFuzzer's -timeout catches that), and a pattern
// without wildcards matches exactly its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sash/acl/label_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the pattern, the rest the label.
  auto split = input.find('\n');
  std::string_view pattern = input.substr(0, split);
  std::string_view label = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  auto compiled = sash::acl::LabelPattern::compile(pattern);
  if (!compiled) return 0;
  bool matched = compiled->matches(label);
  if (pattern.find_first_of("?*[]") == std::string_view::npos) {
    if (matched != (label == pattern)) std::abort();
    if (!compiled->matches(pattern)) std::abort();
  }
  return 0;
}
