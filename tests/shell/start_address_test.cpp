/*
 * Runs the start-up path from disk to first address: read_tenant_file reads last-tenant, the
 * result seeds a TenantMemory, and choose_start_address picks between the remembered origin and
 * the entry address for the base host kBase. The cases show that an http or https origin whose
 * host ends in "." plus the base host opens as its parsed href, while the base host itself, other
 * hosts, trailing dots, other schemes and unparsable text start at the entry. Empty, blank or
 * invalid UTF-8 files leave no value at all. The remaining tests cover memory with no file,
 * poisoned memory, and a different base host.
 */
#include "src/start_address.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/shell/temp_dir.h"
#include "tests/shell/url_helpers.h"

namespace quilo {
namespace {

using testing::TempDir;
using testing::url;

constexpr std::string_view kEntry = "https://quilo.app/dashboard";
constexpr std::string_view kBase = "quilo.app";

struct StartCase {
  const char* name;
  std::optional<std::string> file;  // none: no file
  std::optional<std::string> last;  // what the memory holds after reading
  // start is the href expected from choose_start_address.
  std::string start;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartAddress : public ::testing::TestWithParam<StartCase> {};

// From the file on disk to the first address, as the set-up step does it.
TEST_P(StartAddress, FromTheTenantFile) {
  TempDir dir;
  if (GetParam().file) testing::write_file(dir / "last-tenant", *GetParam().file);
  TenantMemory memory(dir / "last-tenant", read_tenant_file(dir / "last-tenant"));
  {
    auto guard = memory.last.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, GetParam().last) << "the value is kept even when it is not usable";
  }
  EXPECT_EQ(choose_start_address(memory, url(kEntry), kBase).href(), GetParam().start);
}

const std::string kE(kEntry);

INSTANTIATE_TEST_SUITE_P(
    Files, StartAddress,
    ::testing::Values(
        StartCase{"no_file", std::nullopt, std::nullopt, kE},
        StartCase{"tenant_origin", "https://acme.quilo.app", "https://acme.quilo.app", "https://acme.quilo.app/"},
        StartCase{"tenant_with_blanks_and_line_end", "  https://acme.quilo.app \r\n", "https://acme.quilo.app",
                  "https://acme.quilo.app/"},
        StartCase{"deep_tenant_http_and_port", "http://a.b.quilo.app:8080", "http://a.b.quilo.app:8080",
                  "http://a.b.quilo.app:8080/"},
        StartCase{"path_and_query_open_as_parsed", "https://acme.quilo.app/x?y#z", "https://acme.quilo.app/x?y#z",
                  "https://acme.quilo.app/x?y#z"},
        StartCase{"upper_case_host", "HTTPS://ACME.QUILO.APP", "HTTPS://ACME.QUILO.APP", "https://acme.quilo.app/"},
        StartCase{"base_host_itself", "https://quilo.app", "https://quilo.app", kE},
        StartCase{"unrelated_host", "https://example.com", "https://example.com", kE},
        StartCase{"suffix_without_dot", "https://evilquilo.app", "https://evilquilo.app", kE},
        StartCase{"trailing_dot", "https://acme.quilo.app.", "https://acme.quilo.app.", kE},
        StartCase{"opaque_origin", "null", "null", kE},
        StartCase{"not_a_url", "acme.quilo.app", "acme.quilo.app", kE},
        StartCase{"no_host", "mailto:x@acme.quilo.app", "mailto:x@acme.quilo.app", kE},
        // Tenant origins the navigation policy can store but the window
        // would hand to the system instead of showing.
        StartCase{"ftp_tenant", "ftp://acme.quilo.app", "ftp://acme.quilo.app", kE},
        StartCase{"ws_tenant", "ws://acme.quilo.app", "ws://acme.quilo.app", kE},
        StartCase{"wss_tenant", "wss://acme.quilo.app:8443", "wss://acme.quilo.app:8443", kE},
        StartCase{"custom_scheme_tenant", "quilo-app://acme.quilo.app", "quilo-app://acme.quilo.app", kE},
        StartCase{"byte_order_mark", "\xef\xbb\xbfhttps://acme.quilo.app", "\ufeffhttps://acme.quilo.app", kE},
        StartCase{"empty", "", std::nullopt, kE},
        StartCase{"blank", " \n\t", std::nullopt, kE},
        StartCase{"invalid_utf8", "https://acme.quilo.app\xff", std::nullopt, kE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartAddressMemory, PoisonedOrEmptyMemoryStartsAtTheEntry) {
  TenantMemory empty(std::nullopt, std::nullopt);
  EXPECT_EQ(choose_start_address(empty, url(kEntry), kBase).href(), kEntry);

  // The guard is taken and an exception is thrown while it is held, which poisons the memory.
  // choose_start_address then falls back to the entry instead of failing.
  TenantMemory poisoned(std::nullopt, "https://acme.quilo.app");
  try {
    auto guard = poisoned.last.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(choose_start_address(poisoned, url(kEntry), kBase).href(), kEntry);
}

TEST(StartAddressMemory, WorksWithoutAFileAndForAnAddressBaseHost) {
  TenantMemory memory(std::nullopt, "https://acme.quilo.app:4443");
  EXPECT_EQ(choose_start_address(memory, url(kEntry), kBase).href(), "https://acme.quilo.app:4443/");
  // With "localhost" as the base host, acme.localhost is accepted, so the subdomain rule follows
  // the base host passed in.
  TenantMemory local(std::nullopt, "http://acme.localhost:8080");
  EXPECT_EQ(choose_start_address(local, url("http://localhost:8080/dashboard"), "localhost").href(),
            "http://acme.localhost:8080/");
}

}  // namespace
}  // namespace quilo
