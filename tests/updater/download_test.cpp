// Download and signature check against a loopback HTTPS update service, with
// signatures made by the real minisign tool.
#include <gtest/gtest.h>

#include "sash/updater/update_check.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using namespace sash::updater;
using sash::Result;
using updater_test::MinisignKey;
using updater_test::test_key;
using updater_test::UpdateService;

// Every test uses the same service process, which is started on first use.
UpdateService& service() { return UpdateService::instance(); }

// Not a real archive: the updater only downloads and verifies bytes.
const std::string kArchive = [] {
  std::string s;
  // The byte for each index is the top eight bits of the 32-bit unsigned product, so the content
  // is not periodic over short spans. The length is 3 MiB plus 17 bytes, which is 3145745 bytes.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) s += static_cast<char>((i * 2654435761u) >> 24);
  return s;
}();

// Collects the result and everything the progress and finish callbacks reported during one
// download.
struct Download {
  // Starts as an error, so text() reports "not run" until a later step stores a real outcome.
  Result<std::vector<std::uint8_t>> result = sash::Error("not run");
  std::size_t chunk_bytes = 0;
  int chunks = 0;
  // Holds one entry per progress call: the total size reported alongside that chunk, or nullopt
  // when it is unknown.
  std::vector<std::optional<std::uint64_t>> totals;
  // Counts calls to the finish callback. The tests expect 1 after a good download and 0 after a
  // failed one.
  int finished = 0;
};

// Serves `archive` at /archive.tar.gz and a manifest naming it with `signature`, then checks and downloads.
Download check_and_download(const std::string& archive, const std::string& signature,
                            const std::string& version = "0.2.4", const json& archive_route = json(),
                            const json& flags = json::object()) {
  updater_test::TempDir dir;
  updater_test::write_file(dir.path() / "archive", archive);
  // A caller-given route, such as an error status or a chunked body, replaces the default route
  // that serves the archive file.
  json route = archive_route.is_null() ? json{{"body_file", (dir.path() / "archive").string()}} : archive_route;
  // The manifest keys the archive under "linux-x86_64", which matches the Platform handed to
  // Updater::make below.
  json m = {{"version", version},
            {"platforms", {{"linux-x86_64", {{"url", service().url("/archive.tar.gz")}, {"signature", signature}}}}}};
  // set_routes also deletes the request log, so requests() afterwards shows only the traffic from
  // this call on.
  service().set_routes({{"/latest.json", {{"body", m.dump()}}}, {"/archive.tar.gz", route}});
  json settings = {{"endpoints", {service().url("/latest.json")}}, {"pubkey", test_key().pubkey()}};
  // Extra settings such as requireSignedVersion are merged over the defaults.
  settings.update(flags);
  Download d;
  auto updater = Updater::make(settings, *sash::SemVer::parse("0.2.3"), std::filesystem::path("/opt/quilo"),
                               Platform{"linux", "x86_64", "app"});
  if (!updater) {
    d.result = updater.take_error();
    return d;
  }
  auto record = updater->check();
  // check() yields an error or an optional record; both an error and an empty optional (no update)
  // stop the download here.
  if (!record || !*record) {
    d.result = record ? sash::Error("no update") : record.take_error();
    return d;
  }
  // The progress lambda adds up bytes and chunks and stores each reported total; the finish lambda
  // only counts its calls.
  d.result = updater->download(
      **record,
      [&](std::size_t n, std::optional<std::uint64_t> total) {
        d.chunk_bytes += n;
        ++d.chunks;
        d.totals.push_back(total);
      },
      [&] { ++d.finished; });
  return d;
}

std::string text(const Download& d) { return d.result ? "ok" : d.result.error().message; }

TEST(Download, ReceivesAndVerifiesTheArchive) {
  // Covers both minisign modes: legacy signs the raw bytes (-l), the other signs a hash of them.
  for (bool legacy : {false, true}) {
    const auto d = check_and_download(kArchive, test_key().sign(kArchive, "timestamp:1765800000\tversion:0.2.4", legacy));
    ASSERT_EQ(text(d), "ok") << (legacy ? "legacy" : "prehashed");
    EXPECT_EQ(std::string(d.result->begin(), d.result->end()), kArchive);
    EXPECT_EQ(d.chunk_bytes, kArchive.size());
    EXPECT_GT(d.chunks, 1);
    // Content-Length is sent for a body file, so every progress call should report the full
    // archive size as the total.
    for (const auto& t : d.totals) EXPECT_EQ(t, kArchive.size());
    EXPECT_EQ(d.finished, 1);
  }
  // Each pass through the loop reset the log, so only the second pass's two requests remain: the
  // manifest fetch first, then the archive.
  auto requests = service().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["path"], "/archive.tar.gz");
  EXPECT_EQ(requests[1]["headers"]["Accept"], "application/octet-stream");
  EXPECT_EQ(requests[1]["headers"]["User-Agent"], std::string(user_agent()));
  // No Accept-Encoding is sent, so the service returns the archive bytes as they were signed,
  // without compression.
  EXPECT_FALSE(requests[1]["headers"].contains("Accept-Encoding"));
}

// The "chunked" route sends no Content-Length, so every progress call reports an unknown total.
TEST(Download, WithoutContentLengthTheTotalIsUnknown) {
  updater_test::TempDir dir;
  updater_test::write_file(dir.path() / "archive", kArchive);
  const auto d = check_and_download(kArchive, test_key().sign(kArchive, "version:0.2.4"), "0.2.4",
                                    json{{"body_file", (dir.path() / "archive").string()}, {"chunked", true}});
  ASSERT_EQ(text(d), "ok");
  EXPECT_EQ(std::string(d.result->begin(), d.result->end()), kArchive);
  EXPECT_EQ(d.chunk_bytes, kArchive.size());
  for (const auto& t : d.totals) EXPECT_EQ(t, std::nullopt);
  EXPECT_EQ(d.finished, 1);
}

// 599 has no standard reason phrase, so the client's "<unknown status code>" text appears in the
// message. The backticks are part of the expected text.
TEST(Download, FailedStatusesAreErrorsWithTheirReasonPhrase) {
  const std::string sig = test_key().sign(kArchive, "version:0.2.4");
  const std::pair<int, std::string> cases[] = {
      {500, "`Download request failed with status: 500 Internal Server Error`"},
      {404, "`Download request failed with status: 404 Not Found`"},
      {599, "`Download request failed with status: 599 <unknown status code>`"},
  };
  for (const auto& [status, message] : cases) {
    const auto d = check_and_download(kArchive, sig, "0.2.4", json{{"status", status}, {"body", "oops"}});
    EXPECT_EQ(text(d), message);
    // An error status yields no body chunks and never calls the finish callback.
    EXPECT_EQ(d.chunks, 0);
    EXPECT_EQ(d.finished, 0);
  }
}

TEST(Download, RefusesArchivesThatAreNotGenuine) {
  const std::string sig = test_key().sign(kArchive, "timestamp:1765800000\tversion:0.2.4");
  std::string flipped = kArchive;
  // Flips one bit in the middle of the archive while keeping the signature made over the original
  // bytes.
  flipped[1234567] = static_cast<char>(flipped[1234567] ^ 0x10);
  const MinisignKey other;
  EXPECT_EQ(text(check_and_download(flipped, sig)), "The signature verification failed");
  EXPECT_EQ(text(check_and_download(kArchive, other.sign(kArchive, "version:0.2.4"))),
            "The signature was created with a different key than the one provided");
  // The signature's trusted comment says 0.2.4 while the manifest announces 0.2.5, so verification
  // refuses the mismatch.
  EXPECT_EQ(text(check_and_download(kArchive, sig, "0.2.5")),
            "The update was signed for version 0.2.4 but the update endpoint announced version 0.2.5. The endpoint "
            "response may have been tampered with to force installing a different release.");
  // An announced "v0.2.4" still matches the signed 0.2.4.
  EXPECT_EQ(text(check_and_download(kArchive, sig, "v0.2.4")), "ok");
}

TEST(Download, SignedVersionRequiredWhenConfigured) {
  // This trusted comment has no version field. It is accepted by default and refused once
  // requireSignedVersion is set.
  const std::string unversioned = test_key().sign(kArchive, "timestamp:1765800000\tfile:quilo.tar.gz");
  EXPECT_EQ(text(check_and_download(kArchive, unversioned)), "ok");
  EXPECT_NE(text(check_and_download(kArchive, unversioned, "0.2.4", json(), {{"requireSignedVersion", true}})), "ok");
}

TEST(Download, TransferErrorsAreTheHttpClientsTexts) {
  const std::string sig = test_key().sign(kArchive, "version:0.2.4");
  // The route declares 100000 bytes but sends 10, so the body ends early and the client reports a
  // transfer error instead of a short archive.
  const auto cut = check_and_download(kArchive, sig, "0.2.4", json{{"body", "0123456789"}, {"declare_length", 100000}});
  EXPECT_EQ(text(cut), "request or response body error for url (" + service().url("/archive.tar.gz") + ")");
  EXPECT_EQ(cut.finished, 0);

  // An archive address on plain http is refused while the transport rule requires https.
  json m = {{"version", "0.2.4"}, {"url", service().url("/archive.tar.gz", "http")}, {"signature", sig}};
  service().set_routes({{"/latest.json", {{"body", m.dump()}}}});
  auto updater = Updater::make(json{{"endpoints", {service().url("/latest.json")}}, {"pubkey", test_key().pubkey()}},
                               *sash::SemVer::parse("0.2.3"), std::filesystem::path("/opt/quilo"));
  ASSERT_TRUE(updater.ok());
  auto record = updater->check();
  ASSERT_TRUE(record.ok() && record->has_value());
  // Null callbacks are accepted because the download fails before any of them would run.
  auto d = updater->download(**record, nullptr, nullptr);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message, "builder error for url (" + service().url("/archive.tar.gz", "http") + ")");
  // Only the manifest request reached the service; the http archive address was refused before a
  // connection was made.
  EXPECT_TRUE(service().requests().size() == 1u);
}

}  // namespace
