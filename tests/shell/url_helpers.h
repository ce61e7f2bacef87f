#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sash/url/url.h"

namespace quilo::testing {

inline sash::url::Url url(std::string_view text) {
  auto parsed = sash::url::Url::parse(text);
  if (!parsed) ADD_FAILURE() << "test address does not parse: " << text << ": " << parsed.error().message;
  return parsed ? parsed.value() : sash::url::Url::parse("about:invalid-test-address").value();
}

// A parameterised test's name from an address: letters and digits kept,
// the rest as "_", prefixed by the case number so that names stay unique.
inline std::string case_name(std::size_t index, std::string_view text) {
  std::string name = std::to_string(index) + "_";
  for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name.substr(0, 60);
}

}  // namespace quilo::testing
