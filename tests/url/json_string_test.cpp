#include "sash/url/json_string.h"

#include <gtest/gtest.h>

#include <string>

namespace sash::url {
namespace {

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"quilo.app", R"("quilo.app")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},  // lower-case hex digits
      {"/ \x7f", "\"/ \x7f\""},            // solidus and DEL stay
      {"\xE3\x83\x86\xF0\x9F\x98\x80", "\"\xE3\x83\x86\xF0\x9F\x98\x80\""},  // non-ASCII stays
      {"</script>", R"("</script>")"},
  };
  for (const auto& [text, literal] : cases) {
    auto got = to_json_string(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, literal);
  }
}

TEST(JsonString, RefusesTextThatIsNotUtf8) {
  const std::string bad[] = {
      "\xFF",          // never a UTF-8 byte
      "a\xC3",         // cut short
      "\xC0\xAF",      // overlong
      "\xED\xA0\x80",  // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\x80",          // a lone continuation byte
  };
  for (const auto& text : bad) {
    auto got = to_json_string(text);
    ASSERT_FALSE(got) << "encoded as " << *got;
    EXPECT_EQ(got.error().message, "text is not valid UTF-8");
  }
}

}  // namespace
}  // namespace sash::url
