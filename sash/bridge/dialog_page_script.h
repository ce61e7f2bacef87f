// The dialog facility's page script: routes a page's alert and confirm
// through the page bridge. The window shell's dialog_plugin() returns it from
// page_scripts(), so it runs in every frame after the invoke script.
#pragma once

#include <string_view>

namespace sash::bridge {

// alert sends "plugin:dialog|message" and does not wait for it. confirm sends
// "plugin:dialog|confirm" and returns false at once: a pending answer would be
// a Promise, which is truthy, so `if (confirm(...))` would go ahead without
// the user ever being asked. false is what a browser returns when it shows no
// dialog. Refusals are swallowed so they do not surface as unhandled
// rejections.
inline constexpr std::string_view kDialogPageScript = R"js((function () {
  "use strict";
  var bridge = window.__SASH_BRIDGE__;
  if (!bridge || typeof bridge.invoke !== "function") return;
  var invoke = bridge.invoke;
  function text(message) { return message === undefined ? "" : String(message); }
  window.alert = function alert(message) {
    invoke("plugin:dialog|message", { message: text(message) }).catch(function () {});
  };
  window.confirm = function confirm(message) {
    invoke("plugin:dialog|confirm", { message: text(message) }).catch(function () {});
    return false;
  };
})();
)js";

}  // namespace sash::bridge
