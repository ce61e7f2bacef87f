#include "sash/bridge/bridge.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "sash/acl/access_check.h"
#include "sash/base/fatal.h"
#include "sash/base/os_error.h"
#include "sash/bridge/commands.h"
#include "sash/url/json_string.h"
#include "sash/url/url.h"

namespace sash::bridge {

std::string make_invoke_key() {
  std::uint8_t bytes[32];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal("failed to draw the invoke key from the operating system's random source: " + os_error_text(errno));
    }
    have += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * sizeof bytes);
  for (std::uint8_t b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0xF]);
  }
  return key;
}

std::string render_invoke_script(std::string_view invoke_key, bool top_frame) {
  // The key is hex, so its JSON string form cannot fail.
  std::string key = top_frame ? url::to_json_string(invoke_key).value() : "null";
  std::string script = R"js((function () {
  "use strict";
  if (__SUB_FRAME_ONLY__ && window === window.top) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.__HANDLER__;
  if (!handler || Object.prototype.hasOwnProperty.call(window, "__SASH_BRIDGE__")) return;
  // Taken now, before any page script runs, so that a page cannot patch
  // them later to read the key on its way out.
  var send = handler.postMessage.bind(handler);
  var then = Promise.prototype.then;
  var reject = Promise.reject.bind(Promise);
  var key = __INVOKE_KEY__;
  function invoke(cmd, args) {
    var sent;
    try {
      sent = send({ cmd: cmd, args: args === undefined ? {} : args, key: key });
    } catch (e) {
      return reject(String(e && e.message !== undefined ? e.message : e));
    }
    return then.call(sent, function (reply) {
      if (reply && reply.ok === true) return reply.value;
      throw reply && typeof reply.error === "string" ? reply.error : "invalid reply from the bridge";
    });
  }
  Object.defineProperty(window, "__SASH_BRIDGE__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false
  });
})();
)js";
  auto replace = [&](std::string_view placeholder, const std::string& with) {
    script.replace(script.find(placeholder), placeholder.size(), with);
  };
  replace("__SUB_FRAME_ONLY__", top_frame ? "false" : "true");
  replace("__HANDLER__", std::string(kMessageHandlerName));
  replace("__INVOKE_KEY__", key);
  return script;
}

namespace {

// What one web view's bridge needs when a message comes in.
struct ViewBridge {
  AppHandle app;
  std::string label;
  WebKitWebView* view;
  // The top frame's address as WebKit committed it. Only the top frame holds
  // the key, so this is the address of the page whose call arrives; it
  // changes at commit, not when a navigation merely starts.
  std::string committed_uri;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<ViewBridge*>(data)->committed_uri = uri ? uri : "";
}

// Compares without stopping at the first difference, so the time taken does
// not tell a page how much of a guessed key was right.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void reply_with(WebKitScriptMessageReply* reply, JSCValue* message, const nlohmann::json& answer) {
  JSCContext* context = jsc_value_get_context(message);
  const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void answer_error(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& text) {
  reply_with(reply, message, {{"ok", false}, {"error", text}});
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<ViewBridge*>(data);
  nlohmann::json call;
  if (jsc_value_is_object(message)) {
    char* json = jsc_value_to_json(message, 0);
    if (!json) {
      // A cycle or another value JSON cannot hold.
      answer_error(reply, message, "invalid command call: the message is not JSON");
      return TRUE;
    }
    call = nlohmann::json::parse(json, nullptr, false);
    g_free(json);
  }
  // The key first: nothing else of a call is read until it is known to come
  // through the invoke script. A null key is that script in a sub-frame,
  // which holds no key: its calls are all refused, in the words of the
  // access check, so that a page cannot tell a sub-frame by its answers.
  const nlohmann::json* key = call.is_object() && call.contains("key") ? &call["key"] : nullptr;
  const bool from_sub_frame = key && key->is_null();
  if (!from_sub_frame &&
      (!key || !key->is_string() || !same_key(key->get_ref<const std::string&>(), bridge->app.invoke_key()))) {
    answer_error(reply, message, "invalid invoke key");
    return TRUE;
  }
  if (!call.contains("cmd") || !call["cmd"].is_string()) {
    answer_error(reply, message, "invalid command call: cmd is not a string");
    return TRUE;
  }
  const std::string& cmd = call["cmd"].get_ref<const std::string&>();
  if (from_sub_frame) {
    answer_error(reply, message, acl::refusal_text(cmd));
    return TRUE;
  }
  nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();

  acl::LocalOrigins local{std::string(kAssetScheme), std::string(kAssetHost),
                          std::string(kAssetScheme) + "://" + std::string(kAssetHost), {}};
  const acl::CommandOrigin origin = acl::classify_origin(bridge->committed_uri, local);
  {
    auto [lock, authority] = bridge->app.permission_authority();
    if (!authority) {
      answer_error(reply, message, acl::refusal_text(cmd));
      return TRUE;
    }
    auto verdict = acl::check_access(*authority, cmd, origin, bridge->label, bridge->label);
    if (!verdict) {
      answer_error(reply, message, verdict.error().message);
      return TRUE;
    }
  }
  CallContext ctx{bridge->app, bridge->label, bridge->view};
  auto answer = dispatch(ctx, cmd, args);
  if (answer)
    reply_with(reply, message, {{"ok", true}, {"value", *answer}});
  else
    answer_error(reply, message, answer.error().message);
  return TRUE;
}

void add_script(WebKitUserContentManager* manager, const std::string& source, WebKitUserContentInjectedFrames frames) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void attach(AppHandle app, const std::string& window_label, WebKitWebView* view,
            WebKitUserContentManager* manager) {
  add_script(manager, render_invoke_script(app.invoke_key(), true), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  add_script(manager, render_invoke_script({}, false), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  for (const std::string& source : app.plugin_page_scripts())
    add_script(manager, source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);

  auto* bridge = new ViewBridge{app, window_label, view, {}};
  // The manager outlives its view (the view holds it), so the state goes
  // with the manager's handler.
  g_signal_connect_data(manager, ("script-message-with-reply-received::" + std::string(kMessageHandlerName)).c_str(),
                        G_CALLBACK(on_message), bridge,
                        [](gpointer data, GClosure*) { delete static_cast<ViewBridge*>(data); }, GConnectFlags(0));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName.data(),
                                                                          nullptr);
}

}  // namespace sash::bridge
