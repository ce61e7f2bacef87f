// Any bytes through the URL parser, alone and against a base. The input is
// "<input>" or "<input>\n<base>" (the parser drops newlines, so the split
// loses nothing it would keep).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sash/url/json_string.h"
#include "sash/url/url.h"

namespace {

void exercise(const sash::url::Url& u) {
  // Every accessor is a view into the serialisation; reading them all checks
  // the recorded offsets under ASan.
  std::size_t total = u.scheme().size() + u.username().size() + u.password().size() + u.host().size() +
                      u.path().size() + u.query().value_or("").size() + u.fragment().value_or("").size();
  if (total > u.href().size()) std::abort();
  (void)u.origin();
  // The serialisation parses again to itself.
  auto again = sash::url::Url::parse(u.href());
  if (!again || again->href() != u.href()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (auto u = sash::url::Url::parse(all)) exercise(*u);
  if (const std::size_t nl = all.find('\n'); nl != std::string_view::npos) {
    if (auto base = sash::url::Url::parse(all.substr(nl + 1))) {
      if (auto u = sash::url::Url::parse(all.substr(0, nl), &*base)) exercise(*u);
    }
  }
  (void)sash::url::to_json_string(all);
  return 0;
}
