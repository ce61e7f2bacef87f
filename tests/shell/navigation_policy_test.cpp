#include "src/navigation_policy.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shell/temp_dir.h"
#include "tests/shell/url_helpers.h"

namespace quilo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::url;
using Kind = TenantChange::Kind;

constexpr std::string_view kBase = "quilo.app";

struct TenantCase {
  const char* address;
  Kind kind;
  std::string origin;  // for Remember
};

void PrintTo(const TenantCase& c, std::ostream* os) { *os << c.address; }

class TenantStep : public ::testing::TestWithParam<TenantCase> {};

TEST_P(TenantStep, DecidesFromTheSerialisedHostOnly) {
  TenantChange change = tenant_change_for(url(GetParam().address), kBase);
  EXPECT_EQ(change.kind, GetParam().kind) << GetParam().address;
  if (GetParam().kind == Kind::Remember) {
    EXPECT_EQ(change.origin, GetParam().origin);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, TenantStep,
    ::testing::Values(
        // The base host forgets, whatever the scheme, port or path.
        TenantCase{"https://quilo.app/dashboard", Kind::Forget, ""},
        TenantCase{"http://quilo.app/", Kind::Forget, ""},
        TenantCase{"https://quilo.app:8443/x?y#z", Kind::Forget, ""},
        TenantCase{"wss://quilo.app/socket", Kind::Forget, ""},
        TenantCase{"HTTPS://QUILO.APP/", Kind::Forget, ""},
        // Strict subdomains at any depth remember their origin.
        TenantCase{"https://acme.quilo.app/home?tab=1#top", Kind::Remember, "https://acme.quilo.app"},
        TenantCase{"https://a.b.acme.quilo.app/x", Kind::Remember, "https://a.b.acme.quilo.app"},
        TenantCase{"https://acme.quilo.app:8443/", Kind::Remember, "https://acme.quilo.app:8443"},
        TenantCase{"https://acme.quilo.app:443/", Kind::Remember, "https://acme.quilo.app"},
        TenantCase{"http://acme.quilo.app:80/", Kind::Remember, "http://acme.quilo.app"},
        TenantCase{"http://acme.quilo.app:443/", Kind::Remember, "http://acme.quilo.app:443"},
        TenantCase{"https://user:secret@acme.quilo.app/", Kind::Remember, "https://acme.quilo.app"},
        TenantCase{"HTTPS://ACME.Quilo.App/", Kind::Remember, "https://acme.quilo.app"},
        TenantCase{"ftp://acme.quilo.app/file", Kind::Remember, "ftp://acme.quilo.app"},
        // A custom scheme on a tenant host has an opaque origin.
        TenantCase{"quilo-app://acme.quilo.app/open", Kind::Remember, "null"},
        // Not the service: untouched.
        TenantCase{"https://evilquilo.app/", Kind::Keep, ""},
        TenantCase{"https://quilo.app./", Kind::Keep, ""},
        TenantCase{"https://acme.quilo.app./", Kind::Keep, ""},
        TenantCase{"https://quilo.app.example.com/", Kind::Keep, ""},
        TenantCase{"https://example.com/?next=https://acme.quilo.app", Kind::Keep, ""},
        TenantCase{"file:///home/user/acme.quilo.app", Kind::Keep, ""},
        // No host at all.
        TenantCase{"about:blank", Kind::Keep, ""},
        TenantCase{"data:text/html,<a href=https://acme.quilo.app>", Kind::Keep, ""},
        TenantCase{"javascript:location='https://acme.quilo.app'", Kind::Keep, ""},
        TenantCase{"mailto:someone@acme.quilo.app", Kind::Keep, ""},
        TenantCase{"tel:+81-3-0000-0000", Kind::Keep, ""},
        TenantCase{"blob:https://acme.quilo.app/7f1c2f1e-0000-4000-8000-000000000000", Kind::Keep, ""}),
    [](const auto& info) { return testing::case_name(info.index, info.param.address); });

TEST(TenantStep, BaseHostsThatAreAddresses) {
  EXPECT_EQ(tenant_change_for(url("http://127.0.0.1:8080/"), "127.0.0.1").kind, Kind::Forget);
  EXPECT_EQ(tenant_change_for(url("http://[::1]/"), "[::1]").kind, Kind::Forget);
  EXPECT_EQ(tenant_change_for(url("http://127.0.0.2/"), "127.0.0.1").kind, Kind::Keep);
}

struct SchemeCase {
  const char* address;
  bool allowed;
};

void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.address; }

class SchemeStep : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(SchemeStep, KeepsWebSchemesAndHandsTheRestOver) {
  TenantMemory memory(std::nullopt, std::nullopt);
  std::vector<std::string> opened;
  bool allowed = handle_navigation(url(GetParam().address), kBase, memory,
                                   [&](const sash::url::Url& u) { opened.push_back(u.href()); });
  EXPECT_EQ(allowed, GetParam().allowed) << GetParam().address;
  if (GetParam().allowed) {
    EXPECT_TRUE(opened.empty());
  } else {
    EXPECT_EQ(opened, std::vector<std::string>{url(GetParam().address).href()});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SchemeStep,
    ::testing::Values(SchemeCase{"https://example.com/", true}, SchemeCase{"http://acme.quilo.app/", true},
                      SchemeCase{"about:blank", true}, SchemeCase{"about:srcdoc", true},
                      SchemeCase{"blob:https://quilo.app/0000", true}, SchemeCase{"data:,hello", true},
                      SchemeCase{"javascript:void(0)", true}, SchemeCase{"JavaScript:void(0)", true},
                      SchemeCase{"mailto:help@quilo.app", false}, SchemeCase{"tel:0120000000", false},
                      SchemeCase{"file:///etc/hosts", false}, SchemeCase{"ftp://files.example.com/", false},
                      SchemeCase{"ws://quilo.app/socket", false}, SchemeCase{"wss://quilo.app/socket", false},
                      SchemeCase{"asset://localhost/index.html", false},
                      SchemeCase{"quilo-app://acme.quilo.app/open", false},
                      SchemeCase{"httpx://quilo.app/", false}, SchemeCase{"https-not://x/", false}),
    [](const auto& info) { return testing::case_name(info.index, info.param.address); });

TEST(StaysInWindow, ComparesTheLowerCaseSchemeExactly) {
  for (std::string_view scheme : {"http", "https", "about", "blob", "data", "javascript"})
    EXPECT_TRUE(stays_in_window(scheme)) << scheme;
  for (std::string_view scheme : {"", "HTTP", "http:", "mailto", "tel", "file", "ftp", "ws", "wss", "chrome"})
    EXPECT_FALSE(stays_in_window(scheme)) << scheme;
}

std::optional<std::string> last_of(TenantMemory& memory) {
  auto guard = memory.last.lock();
  return guard ? **guard : std::optional<std::string>("<poisoned>");
}

// A browsing session through the handler, with the real file.
TEST(HandleNavigation, KeepsTheFileInStepWithTheVisits) {
  TempDir dir;
  const fs::path file = dir / "config/com.example/last-tenant";
  TenantMemory memory(file, std::nullopt);
  int handed_over = 0;
  auto navigate = [&](std::string_view address) {
    return handle_navigation(url(address), kBase, memory, [&](const sash::url::Url&) { ++handed_over; });
  };

  EXPECT_TRUE(navigate("https://quilo.app/dashboard"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(navigate("https://deep.acme.quilo.app:8443/projects"));
  EXPECT_EQ(read_file(file), "https://deep.acme.quilo.app:8443");
  EXPECT_TRUE(navigate("https://example.com/elsewhere"));
  EXPECT_FALSE(navigate("mailto:x@quilo.app"));
  EXPECT_EQ(read_file(file), "https://deep.acme.quilo.app:8443") << "other sites leave the memory alone";
  EXPECT_TRUE(navigate("https://beta.quilo.app/"));
  EXPECT_EQ(read_file(file), "https://beta.quilo.app");
  EXPECT_TRUE(navigate("http://quilo.app:8080/login"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(last_of(memory), std::nullopt);

  // A custom scheme on a tenant host: "null" is stored, then it is handed over.
  EXPECT_FALSE(navigate("quilo-app://acme.quilo.app/open"));
  EXPECT_EQ(read_file(file), "null");
  EXPECT_EQ(handed_over, 2);
}

TEST(HandleNavigation, PoisonedMemorySkipsTheTenantStepButNotTheSchemeStep) {
  TempDir dir;
  const fs::path file = dir / "last-tenant";
  TenantMemory memory(file, std::nullopt);
  try {
    auto guard = memory.last.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  int handed_over = 0;
  auto open = [&](const sash::url::Url&) { ++handed_over; };
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(handle_navigation(url("https://acme.quilo.app/"), kBase, memory, open));
  EXPECT_FALSE(handle_navigation(url("quilo-app://acme.quilo.app/"), kBase, memory, open));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(handed_over, 1);
}

TEST(HandleNavigation, FailedFileOperationDoesNotChangeTheAnswer) {
  TempDir dir;
  testing::write_file(dir / "config", "not a directory");
  TenantMemory memory(dir / "config/last-tenant", std::nullopt);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(handle_navigation(url("https://acme.quilo.app/"), kBase, memory, [](const sash::url::Url&) {}));
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(last_of(memory), "https://acme.quilo.app");
}

}  // namespace
}  // namespace quilo
