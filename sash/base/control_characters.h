// Outside text shown on one line (a program's output, a name from an
// archive) keeps no control characters: a terminal would act on them, and a
// line feed would split the line.
#pragma once

#include <string>
#include <string_view>

namespace sash {

// `text` without its C0 control characters and DEL.
inline std::string without_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) out += c;
  }
  return out;
}

}  // namespace sash
