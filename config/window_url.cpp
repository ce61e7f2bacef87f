// The debug form of a window address, as start-up messages show it.
#include <cstdio>
#include <string>
#include <string_view>

#include "sash/context.h"

namespace sash {
namespace {

// `"` + text + `"` with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string WindowUrl::debug() const {
  switch (kind) {
    case Kind::App: return "App(" + debug_quoted(text) + ")";
    case Kind::CustomProtocol: return "CustomProtocol(" + debug_quoted(text) + ")";
    case Kind::External: break;
  }
  return "External(" + debug_quoted(external ? std::string_view(external->href()) : std::string_view(text)) + ")";
}

}  // namespace sash
