/*
 * Checks the page script in three ways. The template must be pure ASCII and contain the base-host
 * placeholder exactly once, as the value of baseHost. Rendering must replace that one placeholder
 * with a JSON string literal of the host and leave every other byte as it was. A final test runs a
 * rendered script under node with a harness and expects that harness to report that every check
 * passed.
 */
#include "src/page_script.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/shell/temp_dir.h"
#include "tests/shell/url_helpers.h"

namespace quilo {
namespace {

// Counts non-overlapping matches: each new search starts just past the previous match, so "aa"
// occurs 2 times in "aaaa", not 3.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TEST(PageScriptTemplate, IsAsciiWithOnePlaceholderAsTheBaseHostValue) {
  std::string_view tmpl = page_script_template();
  for (unsigned char c : tmpl) ASSERT_LT(c, 0x80) << "template must be ASCII";
  EXPECT_EQ(count(tmpl, kBaseHostPlaceholder), 1u);
  // The placeholder stands as the whole right-hand side of the assignment, so a rendered literal
  // becomes a JavaScript string value.
  EXPECT_NE(tmpl.find("const baseHost = __BASE_HOST__;"), std::string_view::npos);
}

struct RenderCase {
  const char* host;
  const char* literal;
};

// GoogleTest uses this overload to print a parameter in failure messages, showing the expected
// literal.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.literal; }

class RenderPageScript : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderPageScript, SubstitutesTheJsonLiteralAndNothingElse) {
  std::string_view tmpl = page_script_template();
  const std::size_t at = tmpl.find(kBaseHostPlaceholder);
  // The expected text is the template with the first placeholder spliced out and the literal put
  // in. Comparing the whole output means any other change fails the test.
  std::string expected = std::string(tmpl.substr(0, at)) + GetParam().literal +
                         std::string(tmpl.substr(at + kBaseHostPlaceholder.size()));
  EXPECT_EQ(render_page_script(GetParam().host), expected);
}

INSTANTIATE_TEST_SUITE_P(Hosts, RenderPageScript,
                         ::testing::Values(RenderCase{"quilo.app", "\"quilo.app\""},
                                           RenderCase{"127.0.0.1", "\"127.0.0.1\""},
                                           RenderCase{"[::1]", "\"[::1]\""},
                                           RenderCase{"xn--bcher-kva.example", "\"xn--bcher-kva.example\""},
                                           // Never a host name, but the literal must stay one literal.
                                           RenderCase{"a\"b\\c/\n\x01", "\"a\\\"b\\\\c/\\n\\u0001\""},
                                           RenderCase{"__BASE_HOST__", "\"__BASE_HOST__\""}),
    [](const auto& info) { return testing::case_name(info.index, info.param.host); });

TEST(RenderPageScript, BehavesAsThePageExpectsInAScriptEngine) {
  testing::TempDir dir;
  const auto script = dir / "page-script.js";
  testing::write_file(script, render_page_script("quilo.app"));
  // QUILO_PAGE_SCRIPT_HARNESS is a path supplied at build time. The 2>&1 sends node's errors into
  // the captured output, which is printed when a check fails.
  const std::string command = "node " + std::string(QUILO_PAGE_SCRIPT_HARNESS) + " " + script.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose returns the command's wait status, so 0 means node exited with code 0.
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("all checks passed"), std::string::npos) << output;
}

}  // namespace
}  // namespace quilo
