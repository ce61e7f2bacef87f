// Names of parameterised test cases. GoogleTest takes only letters, digits
// and '_' there; CTest, `ctest -R`, `--rerun-failed` and the CI history need
// a name that is short and the same on every build, so a name is made from
// the case's own text, never from its bytes in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quilo::testing {

// `text` as a piece of a name: ASCII letters and digits kept, every other
// byte '_', cut after `length` bytes.
inline std::string name_part(std::string_view text, std::size_t length = 60) {
  std::string part;
  for (unsigned char c : text.substr(0, length)) {
    const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    part += kept ? static_cast<char>(c) : '_';
  }
  return part;
}

// A name for a row of a table whose texts may repeat or be cut alike: the
// row's number keeps it unique, the text says what the row is about; at
// most 60 bytes in all.
inline std::string case_name(std::size_t index, std::string_view hint) {
  std::string name = std::to_string(index);
  if (!hint.empty()) name += "_" + name_part(hint, 60 - name.size() - 1);
  return name;
}

}  // namespace quilo::testing
