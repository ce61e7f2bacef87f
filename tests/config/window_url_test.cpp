/*
 * Tests quilo::window_url, which turns a kind name and text into a sash::WindowUrl: the text is
 * kept as given, CustomProtocol and External values are also held parsed, and debug() prints the
 * kind with the quoted, escaped value. It also checks the defaults and that an External address
 * that does not parse stops the calling thread.
 */
#include <gtest/gtest.h>

#include "config/built_in_config.h"
#include "sash/base/thread.h"

namespace {

using Kind = sash::WindowUrl::Kind;

TEST(WindowUrl, KindTextAndDebugForm) {
  struct Case {
    std::string_view kind, text;
    Kind expected_kind;
    std::optional<std::string> href;  // parsed form, when the kind is parsed
    std::string debug;
  };
  const Case cases[] = {
      {"App", "index.html", Kind::App, std::nullopt, R"(App("index.html"))"},
      {"App", "", Kind::App, std::nullopt, R"(App(""))"},
      {"App", "say \"hi\"\\\n\t\x01.html", Kind::App, std::nullopt, R"(App("say \"hi\"\\\n\t\u{1}.html"))"},
      {"App", "設定.html", Kind::App, std::nullopt, "App(\"設定.html\")"},
      {"CustomProtocol", "quilo://localhost/start", Kind::CustomProtocol, "quilo://localhost/start",
       R"(CustomProtocol("quilo://localhost/start"))"},
      {"External", "https://quilo.test/dashboard", Kind::External, "https://quilo.test/dashboard",
       R"(External("https://quilo.test/dashboard"))"},
      // Held parsed: the debug form shows the serialisation, not the text.
      {"External", "HTTPS://Quilo.TEST:443/dashboard", Kind::External, "https://quilo.test/dashboard",
       R"(External("https://quilo.test/dashboard"))"},
      {"External", "https://localhost:18443/dashboard", Kind::External, "https://localhost:18443/dashboard",
       R"(External("https://localhost:18443/dashboard"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::string(c.text));
    sash::WindowUrl url = quilo::window_url(c.kind, c.text);
    EXPECT_EQ(url.kind, c.expected_kind);
    EXPECT_EQ(url.text, c.text);
    ASSERT_EQ(url.external.has_value(), c.href.has_value());
    if (c.href) {
      EXPECT_EQ(url.external->href(), *c.href);
    }
    EXPECT_EQ(url.debug(), c.debug);
  }
}

TEST(WindowUrl, DefaultIsTheApplicationIndexPage) {
  // A bare WindowUrl is App with empty text, while a WindowEntry starts at index.html.
  EXPECT_EQ(sash::WindowUrl{}.debug(), R"(App(""))");
  EXPECT_EQ(sash::WindowEntry{}.url.debug(), R"(App("index.html"))");
}

TEST(WindowUrl, UnparsableExternalAddressIsAFatalStopOfTheCallingThread) {
  for (std::string_view text : {"/dashboard", "https://exa mple.test/", "https://quilo.test:99999/", ""}) {
    SCOPED_TRACE(text);
    auto expected = sash::url::Url::parse(text);
    ASSERT_FALSE(expected) << "the fixture must not parse";
    testing::internal::CaptureStderr();
    // The call runs on its own named thread with a 1 MiB stack (1 << 20) so the fatal stop ends
    // that thread only; join then yields no value.
    auto thread = sash::spawn_named_thread<sash::WindowUrl>(
        "context-builder", 1 << 20, [text] { return quilo::window_url("External", text); });
    ASSERT_TRUE(thread);
    EXPECT_FALSE(thread->join().has_value());
    std::string err = testing::internal::GetCapturedStderr();
    // rfind at position 0 returning 0 is a starts-with check.
    EXPECT_EQ(err.rfind("thread 'context-builder' stopped at ", 0), 0u) << err;
    EXPECT_NE(err.find(":\nunexpected error value: " + expected.error().message + "\n"), std::string::npos) << err;
  }
}

}  // namespace
