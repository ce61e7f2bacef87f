#include "src/new_window_policy.h"

#include <vector>

#include <gtest/gtest.h>

#include "tests/shell/url_helpers.h"

namespace quilo {
namespace {

using testing::url;

struct NewWindowCase {
  const char* address;
  bool handed_over;
  const char* asking_page = "https://quilo.app/dashboard";  // nullptr: not known
};

void PrintTo(const NewWindowCase& c, std::ostream* os) {
  *os << c.address << " from " << (c.asking_page ? c.asking_page : "an unknown page");
}

class NewWindow : public ::testing::TestWithParam<NewWindowCase> {};

TEST_P(NewWindow, AlwaysDeniesAndHandsOverAllButPageOnlyAddresses) {
  std::vector<std::string> opened;
  std::optional<sash::url::Url> asking;
  if (GetParam().asking_page) asking = url(GetParam().asking_page);
  auto answer = handle_new_window(url(GetParam().address), asking,
                                  [&](const sash::url::Url& u) { opened.push_back(u.href()); });
  EXPECT_EQ(answer.kind, sash::WindowOpenAnswer::Kind::Deny) << GetParam().address;
  EXPECT_EQ(answer.window, nullptr);
  if (GetParam().handed_over) {
    EXPECT_EQ(opened, std::vector<std::string>{url(GetParam().address).href()});
  } else {
    EXPECT_TRUE(opened.empty()) << GetParam().address;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NewWindow,
    ::testing::Values(NewWindowCase{"about:blank", false}, NewWindowCase{"about:srcdoc", false},
                      NewWindowCase{"blob:https://quilo.app/0000", false}, NewWindowCase{"data:text/html,hi", false},
                      NewWindowCase{"javascript:alert(1)", false}, NewWindowCase{"JAVASCRIPT:alert(1)", false},
                      // The service's own pages too: a _blank link leaves the window.
                      NewWindowCase{"https://quilo.app/dashboard", true},
                      NewWindowCase{"https://acme.quilo.app/report", true},
                      NewWindowCase{"https://example.com/path?q=1#f", true},
                      NewWindowCase{"http://127.0.0.1:8080/", true}, NewWindowCase{"mailto:help@quilo.app", true},
                      NewWindowCase{"tel:0120000000", true}, NewWindowCase{"ftp://files.example.com/", true},
                      NewWindowCase{"quilo-app://acme.quilo.app/open", true},
                      // A local file only for a page that is itself local.
                      NewWindowCase{"file:///etc/passwd", false},
                      NewWindowCase{"file:///tmp/report.pdf", false, "https://evil.example/"},
                      NewWindowCase{"file:///tmp/report.pdf", false, "about:blank"},
                      NewWindowCase{"FILE:///tmp/report.pdf", false, "data:text/html,x"},
                      NewWindowCase{"file:///tmp/report.pdf", false, nullptr},
                      NewWindowCase{"file:///tmp/report.pdf", true, "file:///tmp/index.html"},
                      NewWindowCase{"mailto:help@quilo.app", true, nullptr}),
    [](const auto& info) { return testing::case_name(info.index, info.param.address); });

}  // namespace
}  // namespace quilo
