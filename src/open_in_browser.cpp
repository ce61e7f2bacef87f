/*
 * Passes an address's href to the registered opener, reports a failure on standard error and then
 * runs an optional follow-up.
 */
#include "src/open_in_browser.h"

#include "sash/base/fatal.h"
#include "src/error_line.h"

namespace quilo {

void open_with(const sash::Opener& opener, const sash::url::Url& address, std::function<void()> then) {
  // The callback keeps its own copy of href, because it may run after `address` is gone.
  opener.open_url(address.href(), [href = address.href(), then = std::move(then)](sash::Result<void> opened) {
    if (!opened) write_error_line("外部ブラウザで開けませんでした(" + href + "): " + opened.error().message);
    if (then) then();
  });
}

void open_in_browser(const sash::AppHandle& app, const sash::url::Url& address) {
  auto opener = app.state<sash::Opener>();
  if (!opener) sash::fatal("the opener facility is not registered");
  open_with(*opener, address);
}

}  // namespace quilo
