#include "src/setup_shell.h"

#include <memory>
#include <optional>
#include <string>

#include "sash/base/fatal.h"
#include "sash/base/runtime.h"
#include "sash/updater_plugin.h"
#include "sash/window.h"
#include "src/error_line.h"
#include "src/navigation_policy.h"
#include "src/new_window_policy.h"
#include "src/open_in_browser.h"
#include "src/page_script.h"
#include "src/start_address.h"
#include "src/tenant_memory.h"
#include "src/update_check.h"

namespace quilo {

sash::Result<void> setup_shell(sash::App& app) {
  const sash::BuiltInConfig& config = app.config();

  // 1. The update facility: only the presence of the "updater" entry decides.
  // The check runs detached (nobody waits for it) while the steps below go on.
  if (config.plugins.contains("updater")) {
    if (auto registered = app.handle().plugin(sash::updater_plugin()); !registered) return registered.take_error();
    sash::runtime::spawn([handle = app.handle()] { check_for_update(handle); });
  }

  // 2-3. The window entry and the entry address.
  if (config.windows.empty()) sash::fatal("設定ファイルに windows[0] が定義されていません");
  const sash::WindowUrl& configured = config.windows.front().url;
  if (configured.kind != sash::WindowUrl::Kind::External || !configured.external) {
    sash::fatal("windows[0].url には外部 URL を指定してください(現在: " + configured.debug() + ")");
  }
  const sash::url::Url entry = *configured.external;

  // 4. Title: an empty product name is still the product name.
  std::string title = config.product_name.value_or("Quilo");

  // 5. Base host.
  if (!entry.has_host()) sash::fatal("入口 URL にホストが含まれていません");
  std::string base_host(entry.host());

  // 6-8. The tenant memory.
  sash::AppHandle handle = app.handle();
  std::optional<std::filesystem::path> tenant_file;
  if (auto dir = handle.app_config_dir()) {
    tenant_file = *dir / kTenantFileName;
  } else {
    write_error_line("設定ディレクトリを解決できませんでした: " + dir.error().message);
  }
  std::optional<std::string> remembered;
  if (tenant_file) remembered = read_tenant_file(*tenant_file);
  auto memory = std::make_shared<TenantMemory>(std::move(tenant_file), std::move(remembered));

  // 9. Start address.
  sash::url::Url start = choose_start_address(*memory, entry, base_host);

  // 10. Page script.
  std::string script = render_page_script(base_host);

  // 11. The handlers own what they need: an application handle each, and the
  // navigation handler the base host and the tenant memory.
  sash::NavigationHandler on_navigation = [handle, base_host, memory](const sash::url::Url& address) {
    return handle_navigation(address, base_host, *memory,
                             [&handle](const sash::url::Url& url) { open_in_browser(handle, url); });
  };
  sash::NewWindowHandler on_new_window = [handle](const sash::url::Url& address, sash::WindowOpenRequest request) {
    return handle_new_window(address, request.asking_page,
                             [&handle](const sash::url::Url& url) { open_in_browser(handle, url); });
  };

  // 12. The main window; the window shell owns it from here.
  sash::WindowUrl first{sash::WindowUrl::Kind::External, start.href(), start};
  auto window = sash::WindowBuilder(handle, "main", std::move(first))
                    .title(std::move(title))
                    .inner_size(1440, 900)
                    .min_inner_size(800, 600)
                    .initialization_script(std::move(script))
                    .on_navigation(std::move(on_navigation))
                    .on_new_window(std::move(on_new_window))
                    .build();
  if (!window) return window.take_error();
  return sash::success();
}

}  // namespace quilo
