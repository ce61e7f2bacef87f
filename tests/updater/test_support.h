// Test helpers: temporary folders, the real minisign tool, and the loopback
// update service (update_service.py) started once per test process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace updater_test {

// A fresh folder under TMPDIR, removed with its content at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view content);
std::string base64(std::string_view bytes);

// Runs a command (argv, no shell); fails the test when it does not exit 0.
void run(const std::vector<std::string>& argv);

// A minisign key pair made by `minisign -G`, without a password.
class MinisignKey {
 public:
  MinisignKey();
  // Base64 of the public-key file, as the `pubkey` setting holds it.
  const std::string& pubkey() const { return pubkey_; }
  // Base64 of the signature file `minisign -S` makes for `data`; legacy
  // signs the data itself ("Ed"), otherwise its BLAKE2b-512 digest ("ED").
  std::string sign(std::string_view data, std::string_view trusted_comment, bool legacy = false) const;
  const std::filesystem::path& secret_key_file() const { return secret_; }
  const std::filesystem::path& public_key_file() const { return public_; }

 private:
  TempDir dir_;
  std::filesystem::path public_, secret_;
  std::string pubkey_;
};

// One key pair for the whole test program, made on first use.
const MinisignKey& test_key();

// The loopback update service of this process (started on first use).
class UpdateService {
 public:
  static UpdateService& instance();
  ~UpdateService();

  // "https://127.0.0.1:<port>" + path on a listener: "trusted" (certificate of
  // the trusted test CA), "untrusted" (another CA), "http" (no TLS),
  // "mismatch" (trusted certificate, but on 127.0.0.2, which it does not name).
  std::string url(std::string_view path, std::string_view listener = "trusted") const;
  int port(std::string_view listener) const;
  // Replaces every route (see update_service.py) and forgets the request log.
  void set_routes(const nlohmann::json& routes);
  // The requests received since the last set_routes.
  std::vector<nlohmann::json> requests() const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  UpdateService();
  std::filesystem::path dir_;
  nlohmann::json ports_;
  int pid_ = -1;
};

// A loopback port on which nothing listens.
int closed_port();

}  // namespace updater_test
