// One program, several scenarios of the window shell, run by e2e_test.cpp in
// a virtual display: sash_scenario <scenario> <work dir>. It reports what it
// sees as lines on standard output; the test reads them and the exit status.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sash/app.h"
#include "sash/app_state.h"
#include "sash/base/fatal.h"
#include "sash/base/process.h"
#include "sash/dialog.h"
#include "sash/hand_over_gate.h"
#include "sash/window.h"

namespace fs = std::filesystem;
using namespace sash;

namespace {

std::string g_scenario;
fs::path g_work;

void say(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void after(guint ms, std::function<void()> job) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `job` once `ready` holds, looking every 25 ms; at the deadline it
// says so and runs it anyway, so the test sees what there was. The deadline
// only bounds a hang: a busy machine gets there late, not wrong.
void when_by(std::function<bool()> ready, std::function<void()> job, std::string what, gint64 deadline) {
  if (!ready()) {
    if (g_get_monotonic_time() < deadline) {
      after(25, [=] { when_by(ready, job, what, deadline); });
      return;
    }
    say("timed out waiting for " + what);
  }
  job();
}

void when(std::function<bool()> ready, std::function<void()> job, const std::string& what, int seconds = 30) {
  when_by(std::move(ready), std::move(job), what, g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC);
}

// Mapped on the X server too (its MapNotify has come), so it can take the focus.
bool mapped_on_server(GtkWidget* widget) {
  if (!gtk_widget_get_mapped(widget)) return false;
  GdkWindow* window = gtk_widget_get_window(widget);
  return window != nullptr && !(gdk_window_get_state(window) & GDK_WINDOW_STATE_WITHDRAWN);
}

void eval(WebKitWebView* view, const std::string& script, std::function<void(std::string)> done) {
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (value == nullptr) {
          text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        } else {
          char* s = jsc_value_to_string(value);
          text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        }
        (*done)(text);
      },
      new std::function<void(std::string)>(std::move(done)));
}

void spawn(const std::string& command) {
  GError* error = nullptr;
  if (!g_spawn_command_line_async(command.c_str(), &error)) {
    say("spawn-failed " + std::string(error->message));
    g_clear_error(&error);
  }
}

unsigned long xid(GtkWidget* widget) { return gdk_x11_window_get_xid(gtk_widget_get_window(widget)); }

// Calls `job` once when the view's first page has loaded.
void on_first_load(WebKitWebView* view, std::function<void()> job) {
  auto* holder = new std::function<void()>(std::move(job));
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* job = static_cast<std::function<void()>*>(data);
        if (event != WEBKIT_LOAD_FINISHED || !*job) return;
        auto run = std::move(*job);
        *job = nullptr;
        run();
      }),
      holder, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
}

void write_pages() {
  write_file(g_work / "index.html",
             "<!doctype html><title>page</title>\n"
             "<p id=text>hello clipboard</p><input id=field>\n"
             "\n"
             "<iframe id=frame src='frame.html'></iframe>\n"
             "<script>window.enters = 0; document.addEventListener('keydown', e => {"
             " if (e.key === 'Enter') window.enters++; }, true);"
             " document.getElementById('field').focus();</script>\n");
  write_file(g_work / "frame.html", "<!doctype html><p>frame</p>\n");
  write_file(g_work / "data2.bin", std::string(4096, 'e'));
}

WindowUrl page_url(const std::string& name) {
  auto parsed = url::Url::parse("file://" + (g_work / name).string());
  if (!parsed) fatal("bad page address");
  return WindowUrl{WindowUrl::Kind::External, parsed->href(), *parsed};
}

// The window the scenarios share: a local page, logging handlers.
Result<std::shared_ptr<sash::Window>> main_window(AppHandle app) {
  return WindowBuilder(app, "main", page_url("index.html"))
      .title("Sash Test Window")
      .inner_size(640, 480)
      .min_inner_size(400, 300)
      .initialization_script(
          "window.__order = [typeof window.__SASH_BRIDGE__,"
          " String(window.alert).indexOf('[native code]') < 0 ? 'dialog-script' : 'native-alert'];")
      .on_navigation([](const url::Url& address) {
        say("navigation " + address.href());
        return address.href().find("blocked") == std::string::npos;
      })
      .on_new_window([](const url::Url& address, WindowOpenRequest) {
        say("new-window " + address.href());
        return WindowOpenAnswer::deny();
      })
      .build();
}

int serve_http();

Result<std::shared_ptr<sash::Window>> served_window(AppHandle app, NavigationHandler on_navigation = nullptr) {
  const std::string address = "http://127.0.0.1:" + std::to_string(serve_http()) + "/";
  auto parsed = url::Url::parse(address);
  return WindowBuilder(app, "main", WindowUrl{WindowUrl::Kind::External, address, *parsed})
      .title("Served")
      .on_navigation(std::move(on_navigation))
      .build();
}

GtkWidget* find_toplevel(GType type) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = all; item != nullptr; item = item->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && mapped_on_server(GTK_WIDGET(item->data)))
      found = GTK_WIDGET(item->data);
  }
  g_list_free(all);
  return found;
}

void when_toplevel(GType type, std::function<void(GtkWidget*)> job, int tries = 200) {
  if (GtkWidget* found = find_toplevel(type)) {
    job(found);
    return;
  }
  if (tries == 0) {
    say("no toplevel of type " + std::string(g_type_name(type)));
    return;
  }
  after(25, [=] { when_toplevel(type, job, tries - 1); });
}

GtkWidget* menu_item(GtkWidget* shell, const std::string& label) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr; c = c->next) {
    if (!GTK_IS_MENU_ITEM(c->data)) continue;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
    if (text != nullptr && label == text) found = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  return found;
}

std::string menu_labels(GtkWidget* shell) {
  std::string out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(c->data)) {
      out += "|-";
      continue;
    }
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
    out += std::string("|") + (text ? text : "");
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(c->data))) out += "[" + menu_labels(sub) + "]";
  }
  g_list_free(children);
  return out;
}

GtkWidget* menu_bar_of(GtkWidget* window) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* bar = GTK_IS_MENU_BAR(children->data) ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  return bar;
}

// --- scenarios -------------------------------------------------------------

// Reports downloads; the shell's own handler comes first and cancels them.
void report_downloads(WebKitWebView* view) {
  g_signal_connect(webkit_web_view_get_context(view), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     // "finished" also follows a cancellation: only a file on disk counts.
                     g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                                        const char* destination = webkit_download_get_destination(d);
                                        char* path = destination ? g_filename_from_uri(destination, nullptr, nullptr)
                                                                 : nullptr;
                                        if (path != nullptr && g_file_test(path, G_FILE_TEST_EXISTS))
                                          say("download-saved");
                                        g_free(path);
                                      }),
                                      nullptr);
                     say("download-started");
                   }),
                   nullptr);
}

GtkAllocation allocation_of(GtkWidget* widget) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  return a;
}

void window_scenario(AppHandle, std::shared_ptr<sash::Window> window) {
  auto* view = static_cast<WebKitWebView*>(window->native_webview());
  auto* gtk_window = static_cast<GtkWidget*>(window->native_window());
  report_downloads(view);
  on_first_load(view, [=] {
    say(std::string("title ") + gtk_window_get_title(GTK_WINDOW(gtk_window)));
    eval(view, "JSON.stringify({opened: window.open('https://outside.localhost/popup'), order: window.__order})",
         [=](std::string result) {
           say("page " + result);
           eval(view, "document.getElementById('frame').src = 'data2.bin'; location.hash = 'x'; 'ok'",
                [](std::string) {});
         });
    // The frame's document gets this long to be saved, which it must not be.
    const gint64 close_after = g_get_monotonic_time() + 1500 * G_TIME_SPAN_MILLISECOND;
    // Measured once the server has mapped the window and the view has its size.
    when([=] { return mapped_on_server(gtk_window) && allocation_of(GTK_WIDGET(view)).width > 1; },
         [=] {
           GtkAllocation a = allocation_of(GTK_WIDGET(view));
           say("inner " + std::to_string(a.width) + "x" + std::to_string(a.height));
           int x = 0, y = 0, w = 0, h = 0;
           gdk_window_get_origin(gtk_widget_get_window(gtk_window), &x, &y);
           w = gtk_widget_get_allocated_width(gtk_window);
           h = gtk_widget_get_allocated_height(gtk_window);
           GdkRectangle screen;
           gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
           say("centre-offset " + std::to_string(x + w / 2 - screen.width / 2) + "," +
               std::to_string(y + h / 2 - screen.height / 2));
           gtk_window_resize(GTK_WINDOW(gtk_window), 50, 50);
           // The server's answer to the resize gives the view a new size.
           when([=] {
                  GtkAllocation m = allocation_of(GTK_WIDGET(view));
                  return m.width != a.width || m.height != a.height;
                },
                [=] {
                  GtkAllocation m = allocation_of(GTK_WIDGET(view));
                  say("shrunk " + std::to_string(m.width) + "x" + std::to_string(m.height));
                  when([=] { return g_get_monotonic_time() >= close_after; },
                       [=] { gtk_window_close(GTK_WINDOW(gtk_window)); }, "the frame's time");
                },
                "the window to shrink");
         },
         "the window to be mapped");
  });
}

std::vector<GtkWidget*> shown_windows() {
  std::vector<GtkWidget*> shown;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window)))
      shown.push_back(GTK_WIDGET(window));
  }
  g_list_free(all);
  return shown;
}

// A new-window handler that allows: the page gets a window of the shell's
// own; the application lives until the last shown window closes.
void allow_scenario(AppHandle app) {
  auto window = WindowBuilder(app, "main", page_url("index.html"))
                    .title("Opener")
                    .on_new_window([](const url::Url& address, WindowOpenRequest) {
                      say("new-window " + address.href());
                      return WindowOpenAnswer::allow();
                    })
                    .build();
  if (!window) fatal(window.error().message);
  auto* view = static_cast<WebKitWebView*>((*window)->native_webview());
  auto* main = static_cast<GtkWidget*>((*window)->native_window());
  on_first_load(view, [=] {
    eval(view, "String(window.open('about:blank') !== null)", [=](std::string opened) {
      say("opened " + opened);
      when([] { return shown_windows().size() >= 2; }, [=] {
        say("shown " + std::to_string(shown_windows().size()));
        // The shell's own destroy handler (connected first) has decided
        // whether to end the application by the time this one runs.
        g_signal_connect(main, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                           say("after closing main, shown " + std::to_string(shown_windows().size()));
                           after(0, [] {
                             for (GtkWidget* w : shown_windows()) gtk_window_close(GTK_WINDOW(w));
                           });
                         }),
                         nullptr);
        gtk_window_close(GTK_WINDOW(main));
      }, "the page's window to be shown");
    });
  });
}

void restart_scenario(AppHandle app, std::shared_ptr<sash::Window> window) {
  on_first_load(static_cast<WebKitWebView*>(window->native_webview()), [app] {
    std::thread([app] {
      say("restarting");
      app.restart();
    }).detach();
  });
}

void exit_scenario(AppHandle app, std::shared_ptr<sash::Window> window) {
  on_first_load(static_cast<WebKitWebView*>(window->native_webview()), [app] {
    std::thread([app] { app.exit(7); }).detach();
  });
}

struct ClipboardAsk {
  GtkWidget* quit;
  gint64 deadline;
};

void ask_clipboard(GtkWidget* quit, gint64 deadline) {
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<ClipboardAsk> ask(static_cast<ClipboardAsk*>(data));
        const bool has = text != nullptr && std::string(text).find("hello clipboard") != std::string::npos;
        if (!has && g_get_monotonic_time() < ask->deadline) {
          after(50, [quit = ask->quit, deadline = ask->deadline] { ask_clipboard(quit, deadline); });
          return;
        }
        say("clipboard-has-text " + std::string(has ? "yes" : "no"));
        gtk_menu_item_activate(GTK_MENU_ITEM(ask->quit));
      },
      new ClipboardAsk{quit, deadline});
}

void menu_scenario(AppHandle, std::shared_ptr<sash::Window> window) {
  auto* gtk_window = static_cast<GtkWidget*>(window->native_window());
  auto* view = static_cast<WebKitWebView*>(window->native_webview());
  on_first_load(view, [=] {
    GtkWidget* bar = menu_bar_of(gtk_window);
    say("menu " + menu_labels(bar));
    GtkWidget* app_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menu_item(bar, "Sash Test")));
    GtkWidget* edit_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menu_item(bar, "Edit")));
    gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(app_menu, "About Sash Test")));
    when_toplevel(GTK_TYPE_ABOUT_DIALOG, [=](GtkWidget* about) {
      say(std::string("about ") + gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(about)) + " " +
          gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(about)));
      gtk_widget_destroy(about);
      eval(view, "getSelection().removeAllRanges(); document.getElementById('field').blur(); 'ok'", [=](std::string) {
        gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(edit_menu, "Select All")));
        gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(edit_menu, "Copy")));
        // The web process copies when it gets to it: the clipboard is asked
        // until it has the text, or the deadline says it never came.
        ask_clipboard(menu_item(app_menu, "Quit Sash Test"), g_get_monotonic_time() + 30 * G_USEC_PER_SEC);
      });
    });
  });
}

void quit_key_scenario(AppHandle, std::shared_ptr<sash::Window> window) {
  auto* gtk_window = static_cast<GtkWidget*>(window->native_window());
  on_first_load(static_cast<WebKitWebView*>(window->native_webview()), [=] {
    // The focus can go only to a window the server has mapped.
    when([=] { return mapped_on_server(gtk_window); }, [=] {
      spawn("xdotool windowfocus --sync " + std::to_string(xid(gtk_window)) + " key --clearmodifiers ctrl+q");
    }, "the window to be mapped");
  });
}

// An event as a touchscreen or a mouse gives it, made here (the virtual
// display has no touch device) and sent to `widget`. The touch is one that
// GTK does not turn into a mouse press of its own: the web view takes the
// touch as it is.
void send_event(GtkWidget* widget, GdkEventType type) {
  GdkEvent* event = gdk_event_new(type);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (type == GDK_TOUCH_BEGIN || type == GDK_TOUCH_UPDATE || type == GDK_TOUCH_END) {
    event->touch.window = GDK_WINDOW(g_object_ref(window));
    event->touch.sequence = static_cast<GdkEventSequence*>(GINT_TO_POINTER(1));
    event->touch.x = event->touch.y = 20;
    event->touch.time = GDK_CURRENT_TIME;
    event->touch.emulating_pointer = FALSE;
  } else {
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.button = 1;
    event->button.x = event->button.y = 20;
    event->button.time = GDK_CURRENT_TIME;
  }
  GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  gdk_event_set_device(event, device);
  gdk_event_set_source_device(event, device);
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

// What counts as an action of the user for the hand-over gate: a finger put
// down does, one that moves or lifts does not; a double click's own event
// comes on top of its second press and is no action of its own.
void input_scenario(AppHandle app, std::shared_ptr<sash::Window> window) {
  auto* gtk_window = static_cast<GtkWidget*>(window->native_window());
  auto* view = static_cast<GtkWidget*>(window->native_webview());
  auto gate = app.state_ptr()->hand_over_gate;
  on_first_load(WEBKIT_WEB_VIEW(view), [=] {
    when([=] { return mapped_on_server(gtk_window); }, [=] {
      auto now = HandOverGate::Clock::now();
      auto admitted = [&](const std::string& after) {
        now += std::chrono::seconds(1);
        say(after + (gate->admit(true, now) ? " counts" : " does not count"));
      };
      admitted("nothing");
      send_event(view, GDK_TOUCH_BEGIN);
      admitted("touch-begin");
      send_event(view, GDK_TOUCH_UPDATE);
      send_event(view, GDK_TOUCH_END);
      admitted("touch-update-and-end");
      send_event(view, GDK_BUTTON_PRESS);
      admitted("button-press");
      send_event(view, GDK_2BUTTON_PRESS);
      admitted("double-click");
      gtk_window_close(GTK_WINDOW(gtk_window));
    }, "the window to be mapped");
  });
}

// A one-page HTTP server on the loopback interface, for what file pages
// cannot show (cookies, attachments). The port is kept in the work directory
// so that a second launch serves the same origin.
int serve_http() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::ifstream saved(g_work / "port");
  int port = 0;
  saved >> port;
  // A second launch serves the same origin again (its cookies are kept by
  // origin), so the first takes a port below the range the system hands out
  // to connections: no connection made meanwhile can hold it then.
  const bool again = port != 0;
  if (!again) port = 20000 + static_cast<int>(::getpid() % 10000);
  for (int tries = 0;; ++tries) {
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    if (again || tries == 1000) fatal("cannot listen on the loopback interface");
    port = 20000 + (port - 20000 + 1) % 10000;
  }
  if (::listen(listener, 16) != 0) fatal("cannot listen on the loopback interface");
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  write_file(g_work / "port", std::to_string(port));
  std::thread([listener] {
    for (;;) {
      int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      char buffer[4096];
      ssize_t n = ::read(client, buffer, sizeof buffer - 1);
      std::string request(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      std::string head, body;
      if (request.rfind("GET /attachment", 0) == 0 || request.rfind("GET /saved", 0) == 0) {
        body = "secret report";
        head = "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"report.txt\"\r\n";
      } else {
        body = "<!doctype html><title>served</title><p>served</p>";
        head = "Content-Type: text/html\r\nSet-Cookie: served=1; Max-Age=3600; Path=/\r\n";
      }
      std::string response = "HTTP/1.1 200 OK\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
      [[maybe_unused]] auto w = ::write(client, response.data(), response.size());
      ::close(client);
    }
  }).detach();
  return port;
}

// Reports what the last launch left (cookies, local storage), leaves its own,
// and meets an attachment, then closes.
void persist_scenario(AppHandle, std::shared_ptr<sash::Window> window) {
  auto* view = static_cast<WebKitWebView*>(window->native_webview());
  auto* gtk_window = static_cast<GtkWidget*>(window->native_window());
  report_downloads(view);
  on_first_load(view, [=] {
    eval(view,
         "const found = JSON.stringify({cookie: document.cookie.split('; ').sort().join('; '),"
         " stored: localStorage.getItem('kept')});"
         " document.cookie = 'script=2; Max-Age=3600; Path=/'; localStorage.setItem('kept', 'yes');"
         " const f = document.createElement('iframe'); f.src = '/attachment'; document.body.appendChild(f); found",
         [=](std::string found) {
           say("found " + found);
           // A download started some other way than by a response.
           const std::string base = webkit_web_view_get_uri(view);
           g_object_unref(webkit_web_view_download_uri(view, (base + "saved").c_str()));
           after(2500, [=] { gtk_window_close(GTK_WINDOW(gtk_window)); });
         });
  });
}

// A link of the page's own origin, which the engine might have made a
// download of, is asked about once it loads as a page; a "cancel" then
// still keeps it from showing. Then an allowed one.
void late_answer_scenario(AppHandle, std::shared_ptr<sash::Window> window) {
  auto* view = static_cast<WebKitWebView*>(window->native_webview());
  auto* gtk_window = static_cast<GtkWidget*>(window->native_window());
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED) say(std::string("committed ") + webkit_web_view_get_uri(v));
                   }),
                   nullptr);
  const std::string click = "{ const a = document.createElement('a'); a.href = '/PATH'; a.click(); } 1";
  auto follow = [=](const std::string& path) {
    std::string script = click;
    script.replace(script.find("PATH"), 4, path);
    eval(view, script, [path](std::string r) { say("followed " + path + " " + r); });
  };
  on_first_load(view, [=] {
    follow("blocked");
    when([] { return fs::exists(g_work / "asked-blocked"); },
         [=] {
           follow("allowed");
           when([=] { return std::string(webkit_web_view_get_uri(view)).ends_with("/allowed") &&
                             !webkit_web_view_is_loading(view); },
                [=] { gtk_window_close(GTK_WINDOW(gtk_window)); }, "the allowed page");
         },
         "the blocked link to be asked about");
  });
}

GtkWidget* g_dialog = nullptr;

// Tells whether a key reached the dialog while it still ignored keys: the
// dialog lets itself be given the focus (accept-focus) from the moment it
// takes keys, so the two go together.
void report_dialog_keys(GdkEvent* event, gpointer) {
  if (event->type == GDK_KEY_PRESS && g_dialog != nullptr && event->key.window == gtk_widget_get_window(g_dialog))
    say(std::string("dialog-key guarded=") + (gtk_window_get_accept_focus(GTK_WINDOW(g_dialog)) ? "no" : "yes"));
  gtk_main_do_event(event);
}

bool takes_keys(GtkWidget* dialog) { return gtk_window_get_accept_focus(GTK_WINDOW(dialog)); }

// Runs `job` once the page's `condition` (a script) is true.
void when_page(WebKitWebView* view, const std::string& condition, std::function<void()> job, gint64 deadline = 0) {
  if (deadline == 0) deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  eval(view, "String(" + condition + ")", [=](std::string value) {
    if (value == "true") return job();
    if (g_get_monotonic_time() >= deadline) {
      say("timed out waiting for the page: " + condition);
      return job();
    }
    after(50, [=] { when_page(view, condition, job, deadline); });
  });
}

// A real Return through the X server (XTEST, as xdotool types it) into the
// window, sent from this process so that no program has to start first.
void type_return_into(GtkWidget* window) {
  using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);
  static auto fake_key = reinterpret_cast<FakeKey>(dlsym(dlopen("libXtst.so.6", RTLD_NOW), "XTestFakeKeyEvent"));
  if (fake_key == nullptr) {
    say("no XTEST");
    return;
  }
  GdkDisplay* display = gtk_widget_get_display(window);
  // With no window manager this is XSetInputFocus on the window.
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Return, &keys, &count)) {
    say("no key code for Return");
    return;
  }
  Display* x = gdk_x11_display_get_xdisplay(display);
  fake_key(x, keys[0].keycode, True, CurrentTime);
  fake_key(x, keys[0].keycode, False, CurrentTime);
  g_free(keys);
  gdk_display_flush(display);
}

void ask_question(AppHandle app, WebKitWebView* view, const std::string& mode) {
  std::thread([app] {
    MessageDialog question{"Update", "A new version is here.", MessageKind::Info, "Update now", "Later"};
    bool yes = question.blocking_show(app);
    say(std::string("answer ") + (yes ? "yes" : "no"));
    app.exit(0);
  }).detach();
  when_toplevel(GTK_TYPE_MESSAGE_DIALOG, [=](GtkWidget* dialog) {
    say(std::string("dialog ") + gtk_window_get_title(GTK_WINDOW(dialog)) + " transient=" +
        (gtk_window_get_transient_for(GTK_WINDOW(dialog)) ? "yes" : "no"));
    const std::string dialog_id = std::to_string(xid(dialog));
    auto click = [=](int response) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
      int bx = 0, by = 0, ox = 0, oy = 0;
      gtk_widget_translate_coordinates(button, dialog, gtk_widget_get_allocated_width(button) / 2,
                                       gtk_widget_get_allocated_height(button) / 2, &bx, &by);
      gdk_window_get_origin(gtk_widget_get_window(dialog), &ox, &oy);
      spawn("xdotool mousemove --sync " + std::to_string(ox + bx) + " " + std::to_string(oy + by) + " click 1");
    };
    // The user answers once the question has been on screen for a while:
    // once it takes keys.
    auto armed = [=](std::function<void()> job) { when([=] { return takes_keys(dialog); }, job, "the dialog to take keys"); };
    if (mode == "click-ok") {
      armed([=] { click(GTK_RESPONSE_OK); });
    } else if (mode == "click-cancel") {
      armed([=] { click(GTK_RESPONSE_CANCEL); });
    } else if (mode == "close") {
      after(300, [=] { gtk_window_close(GTK_WINDOW(dialog)); });
    } else if (mode == "return-while-appearing") {
      // A Return that lands in the dialog as it appears (the user was
      // typing) must not answer it: sent from here the moment the server
      // has mapped the dialog, it is there long before the dialog takes keys.
      g_dialog = dialog;
      gdk_event_handler_set(report_dialog_keys, nullptr, nullptr);
      type_return_into(dialog);
      // Past the time the dialog ignores keys, nothing has answered it, and
      // the page saw only its own Return. Then the dialog is closed.
      armed([=] {
        eval(view, "String(window.enters)", [=](std::string n) {
          say("page-enters " + n);
          gtk_window_close(GTK_WINDOW(dialog));
        });
      });
    } else if (mode == "return-when-focused") {
      armed([=] { spawn("xdotool windowfocus --sync " + dialog_id + " key --clearmodifiers Return"); });
    }
  });
}

// The update-style question, asked from a worker while the page has the keyboard.
void dialog_scenario(AppHandle app, std::shared_ptr<sash::Window> window, const std::string& mode) {
  auto* gtk_window = static_cast<GtkWidget*>(window->native_window());
  auto* view = static_cast<WebKitWebView*>(window->native_webview());
  on_first_load(view, [=] {
    when([=] { return mapped_on_server(gtk_window); }, [=] {
      // The keyboard to the page's window, from this connection: the server
      // has it before any key that follows.
      gdk_window_focus(gtk_widget_get_window(gtk_window), GDK_CURRENT_TIME);
      gdk_display_flush(gdk_display_get_default());
      if (mode != "return-while-appearing") return ask_question(app, view, mode);
      // The user is typing into the page as the question comes.
      spawn("xdotool key --clearmodifiers Return");
      when_page(view, "window.enters >= 1", [=] { ask_question(app, view, mode); });
    }, "the window to be mapped");
  });
}

}  // namespace

int main(int argc, char** argv) {
  record_process(argc, argv);
  init_main_thread();
  if (argc < 3) {
    std::fprintf(stderr, "usage: sash_scenario <scenario> <work dir>\n");
    return 2;
  }
  g_scenario = argv[1];
  g_work = argv[2];

  if (g_scenario == "restart" && fs::exists(g_work / "first-run")) {
    std::string args;
    for (const auto& a : process_arguments()) args += " " + a;
    write_file(g_work / "second-run", "relaunched with" + args);
    return 0;
  }
  write_pages();

  AppContext context;
  context.config.identifier = "com.example.sash.test";
  context.config.product_name = "Sash Test";
  context.product_info.name = "Sash Test";
  context.product_info.version = SemVer::parse("1.2.3").value();
  context.permission_authority = std::make_unique<acl::PermissionAuthority>();
  static const std::uint8_t pixels[4 * 4 * 4] = {};
  context.default_window_icon = Image{std::span<const std::uint8_t>(pixels), 4, 4};

  if (g_scenario == "configured") {
    WindowEntry made;
    made.label = "made";
    made.title = "Made By The Shell";
    made.url = page_url("index.html");
    WindowEntry skipped = made;
    skipped.label = "skipped";
    skipped.create = false;
    context.config.windows = {skipped, made};
  }
  int setup_runs = 0;
  Builder builder;
  builder.plugin(dialog_plugin())
                   .setup([&](App& app) -> Result<void> {
                     ++setup_runs;
                     say("setup " + std::to_string(setup_runs));
                     if (g_scenario == "setup-error") return Error("the disk is on fire");
                     if (g_scenario == "restart") write_file(g_work / "first-run", "");
                     if (g_scenario == "configured") {
                       // The shell made the entry's window before this step.
                       for (GtkWidget* w : shown_windows())
                         say(std::string("configured ") + gtk_widget_get_name(w) + " " +
                             gtk_window_get_title(GTK_WINDOW(w)));
                       after(500, [] {
                         for (GtkWidget* w : shown_windows()) gtk_window_close(GTK_WINDOW(w));
                       });
                       return success();
                     }
                     if (g_scenario == "new-window-allow") {
                       allow_scenario(app.handle());
                       return success();
                     }
                     auto window = g_scenario == "persist"        ? served_window(app.handle())
                                   : g_scenario == "late-answer" ? served_window(app.handle(), [](const url::Url& u) {
                                       say("navigation " + u.href());
                                       if (u.href().ends_with("/blocked")) write_file(g_work / "asked-blocked", "");
                                       return !u.href().ends_with("/blocked");
                                     })
                                   : main_window(app.handle());
                     if (!window) return window.take_error();
                     std::string mode = g_scenario;
                     if (mode == "window") window_scenario(app.handle(), *window);
                     else if (mode == "persist") persist_scenario(app.handle(), *window);
                     else if (mode == "late-answer") late_answer_scenario(app.handle(), *window);
                     else if (mode == "restart") restart_scenario(app.handle(), *window);
                     else if (mode == "exit-code") exit_scenario(app.handle(), *window);
                     else if (mode == "menu") menu_scenario(app.handle(), *window);
                     else if (mode == "quit-key") quit_key_scenario(app.handle(), *window);
                     else if (mode == "input") input_scenario(app.handle(), *window);
                     else if (mode.rfind("dialog-", 0) == 0) dialog_scenario(app.handle(), *window, mode.substr(7));
                     else if (mode == "duplicate-label") {
                       auto again = main_window(app.handle());
                       if (!again) return again.take_error();
                     }
                     return success();
                   });
  auto built = std::move(builder).build(std::move(context));
  if (!built) {
    say("build-error " + built.error().message);
    return 3;
  }
  App app = std::move(built).value();
  // Sources queued before the loop starts: the set-up step must still come first.
  std::thread([handle = app.handle()] { handle.run_on_main_thread([] { say("queued job"); }); }).join();
  g_timeout_add(0, [](gpointer) -> gboolean { say("queued timeout"); return G_SOURCE_REMOVE; }, nullptr);
  app.run([](AppHandle&, const RunEvent& event) {
    switch (event.kind) {
      case RunEvent::Kind::Ready: say("event ready"); break;
      case RunEvent::Kind::ExitRequested: say("event exit-requested " + std::to_string(event.exit_code)); break;
      case RunEvent::Kind::Exit: say("event exit " + std::to_string(event.exit_code)); break;
    }
  });
}
