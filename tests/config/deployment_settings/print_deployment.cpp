// Prints the compiled-in deployment, one "key=value" line per field.
#include <cstdio>
#include <string_view>

#include "config/deployment.h"

namespace {

void print(const char* key, std::string_view value) {
  // "%.*s" writes exactly value.size() bytes from value.data(), so a view that is not
  // null-terminated still prints correctly; the length is cast to int because the precision
  // argument takes an int.
  std::printf("%s=%.*s\n", key, static_cast<int>(value.size()), value.data());
}

}  // namespace

int main() {
  const quilo::Deployment& d = quilo::deployment();
  print("service_host", d.service_host);
  print("entry_url", d.entry_url);
  print("entry_kind", d.entry_kind);
  // Boolean fields print as "1" or "0" so every line keeps the key=value form.
  print("window_entry", d.window_entry ? "1" : "0");
  print("update_endpoint", d.update_endpoint);
  print("updater", d.updater ? "1" : "0");
  print("identifier", d.identifier);
  print("update_pubkey", d.update_pubkey);
  print("version", d.version);
  print("opener_program", d.opener_program);
}
