// A small program for the bridge's end-to-end test: the real window shell
// with the product's context and the dialog facility, one window with the
// given label at the given address. When the page has loaded it runs each
// probe (an async function body, in the page's own script world, as a page
// script would) and prints one JSON line per probe, then the number of
// script dialogs WebKit was asked to show, and exits.
//
//   bridge-e2e-host <window-label> <address> <probes.json>
//   probes.json: [{"name": "...", "body": "return await ...;"}, ...]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "config/app_context.h"
#include "sash/app.h"
#include "sash/dialog.h"
#include "sash/window.h"

namespace {

struct Run {
  sash::AppHandle app;
  WebKitWebView* view = nullptr;
  nlohmann::json probes;
  std::size_t next = 0;
  int script_dialogs = 0;
  bool started = false;
};

void print(const nlohmann::json& line) {
  std::cout << line.dump() << std::endl;
}

void finish(Run* run, int code) {
  print({{"script_dialogs", run->script_dialogs}});
  run->app.exit(code);
}

void run_next(Run* run);

void probe_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  const std::string name = run->probes[run->next]["name"];
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    print({{"name", name}, {"script_error", error ? error->message : "unknown"}});
    g_clear_error(&error);
  } else {
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    print({{"name", name}, {"value", json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json()}});
    g_free(json);
    g_object_unref(value);
  }
  ++run->next;
  run_next(run);
}

void run_next(Run* run) {
  if (run->next >= run->probes.size()) {
    // A moment for any dialog the page might still raise.
    g_timeout_add(300, [](gpointer data) -> gboolean {
      finish(static_cast<Run*>(data), 0);
      return G_SOURCE_REMOVE;
    }, run);
    return;
  }
  const std::string body = run->probes[run->next]["body"];
  webkit_web_view_call_async_javascript_function(run->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 probe_done, run);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (event != WEBKIT_LOAD_FINISHED || run->started) return;
  run->started = true;
  run_next(run);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  print({{"load_failed", uri ? uri : ""}, {"error", error ? error->message : ""}});
  finish(static_cast<Run*>(data), 4);
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
  ++static_cast<Run*>(data)->script_dialogs;
  return TRUE;  // handled: nothing is shown, the page goes on
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: bridge-e2e-host <window-label> <address> <probes.json>\n";
    return 2;
  }
  const std::string label = argv[1];
  const std::string address = argv[2];
  std::ifstream in(argv[3]);
  auto probes = nlohmann::json::parse(in, nullptr, false);
  if (!probes.is_array()) {
    std::cerr << "probes: not a JSON array\n";
    return 2;
  }

  sash::Builder builder;
  builder.plugin(sash::dialog_plugin()).setup([=](sash::App& app) -> sash::Result<void> {
    auto parsed = sash::url::Url::parse(address);
    if (!parsed) return sash::fail("bad address: " + parsed.error().message);
    const bool web = parsed->scheme() == "http" || parsed->scheme() == "https";
    sash::WindowUrl url{web ? sash::WindowUrl::Kind::External : sash::WindowUrl::Kind::CustomProtocol, address,
                        *parsed};
    auto window = sash::WindowBuilder(app.handle(), label, url).title("Bridge test").inner_size(640, 480).build();
    if (!window) return window.take_error();
    auto* run = new Run{app.handle(), WEBKIT_WEB_VIEW((*window)->native_webview()), probes};
    g_signal_connect(run->view, "load-changed", G_CALLBACK(on_load_changed), run);
    g_signal_connect(run->view, "load-failed", G_CALLBACK(on_load_failed), run);
    g_signal_connect(run->view, "script-dialog", G_CALLBACK(on_script_dialog), run);
    g_timeout_add_seconds(30, [](gpointer data) -> gboolean {
      print({{"timeout", true}});
      finish(static_cast<Run*>(data), 3);
      return G_SOURCE_REMOVE;
    }, run);
    return sash::success();
  });
  auto app = std::move(builder).build(quilo::build_app_context(quilo::embedded_asset_table()));
  if (!app) {
    std::cerr << "build failed: " << app.error().message << "\n";
    return 1;
  }
  app->run([](sash::AppHandle&, const sash::RunEvent&) {});
}
