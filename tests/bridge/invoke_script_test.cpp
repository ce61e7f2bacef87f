/*
 * Checks make_invoke_key: 64 lowercase hex digits and a new key on each call. Also checks
 * render_invoke_script: the top-frame form embeds the key, the sub-frame form holds null in its
 * place, and both have every placeholder filled in.
 */
#include <set>

#include <gtest/gtest.h>

#include "sash/bridge/bridge.h"

namespace sash::bridge {
namespace {

TEST(InvokeKey, SixtyFourHexDigitsFreshEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    std::string key = make_invoke_key();
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(InvokeScript, OnlyTheTopFrameFormCarriesTheKey) {
  const std::string key = make_invoke_key();
  const std::string top = render_invoke_script(key, true);
  const std::string sub = render_invoke_script(key, false);
  EXPECT_NE(top.find("var key = \"" + key + "\";"), std::string::npos);
  EXPECT_EQ(sub.find(key), std::string::npos);
  EXPECT_NE(sub.find("var key = null;"), std::string::npos);
  // The sub-frame form steps aside in a top frame, where the other one runs.
  EXPECT_NE(sub.find("if (true && window === window.top) return;"), std::string::npos);
  // The guard's first operand picks the form: true in the sub-frame form makes it return in the
  // top frame, while false in the top-frame form never returns.
  EXPECT_NE(top.find("if (false && window === window.top) return;"), std::string::npos);
  for (const std::string* s : {&top, &sub}) {
    EXPECT_EQ(s->find("__INVOKE_KEY__"), std::string::npos);
    EXPECT_EQ(s->find("__HANDLER__"), std::string::npos);
    EXPECT_NE(s->find("window.webkit.messageHandlers"), std::string::npos);
    EXPECT_NE(s->find("handlers.sash_ipc"), std::string::npos);
  }
}

}  // namespace
}  // namespace sash::bridge
