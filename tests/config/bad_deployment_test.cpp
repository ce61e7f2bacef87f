// A deployment with a compiled-in value that does not parse: the context
// thread ends in a fatal stop that names the parser's error.
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "config/deployment.h"
#include "sash/base/thread.h"
#include "sash/url/url.h"

namespace {

// The error the faulty value of this deployment gives.
std::string expected_error() {
  const quilo::Deployment& d = quilo::deployment();
  if (auto url = sash::url::Url::parse(d.entry_url); !url) return url.error().message;
  if (auto version = sash::SemVer::parse(d.version); !version) return version.error().message;
  return "";
}

TEST(BadDeployment, ContextThreadEndsInAFatalStop) {
  const std::string error = expected_error();
  ASSERT_FALSE(error.empty()) << "this deployment was meant to hold a value that does not parse";

  testing::internal::CaptureStderr();
  auto thread = sash::spawn_named_thread<std::shared_ptr<sash::AppContext>>(
      "context-builder", 8 << 20, [] {
        return std::make_shared<sash::AppContext>(quilo::run_app_context_builder(quilo::embedded_asset_table()));
      });
  ASSERT_TRUE(thread);
  EXPECT_FALSE(thread->join().has_value());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("thread 'context-builder' stopped at ", 0), 0u) << err;
  EXPECT_NE(err.find("config/"), std::string::npos) << "the position is in the context builder: " << err;
  EXPECT_TRUE(err.ends_with(":\nunexpected error value: " + error + "\n")) << err;
}

}  // namespace
