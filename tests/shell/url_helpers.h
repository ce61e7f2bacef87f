/*
 * Gives tests a parsed Url from a literal address, recording a non-fatal test failure with the
 * parser's message when the text does not parse.
 */
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sash/url/url.h"
#include "test_names.h"

namespace quilo::testing {

inline sash::url::Url url(std::string_view text) {
  auto parsed = sash::url::Url::parse(text);
  if (!parsed) ADD_FAILURE() << "test address does not parse: " << text << ": " << parsed.error().message;
  return parsed ? parsed.value() : sash::url::Url::parse("about:invalid-test-address").value();
}

}  // namespace quilo::testing
