#include "sash/window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "sash/app_state.h"
#include "sash/bridge/bridge.h"
#include "sash/menu.h"
#include "sash/paths.h"
#include "sash/window_policy.h"

namespace sash {

namespace {

// A resource the handler refused after its load had begun, held without
// keeping it alive.
class RefusedResource {
 public:
  explicit RefusedResource(WebKitWebResource* resource) { g_weak_ref_init(&ref_, resource); }
  ~RefusedResource() { g_weak_ref_clear(&ref_); }
  RefusedResource(const RefusedResource&) = delete;
  RefusedResource& operator=(const RefusedResource&) = delete;

  // Its address now (a redirect changes it); nothing once it is gone.
  std::optional<std::string> uri() {
    auto* resource = static_cast<WebKitWebResource*>(g_weak_ref_get(&ref_));
    if (resource == nullptr) return std::nullopt;
    const char* uri = webkit_web_resource_get_uri(resource);
    std::optional<std::string> current(uri != nullptr ? uri : "");
    g_object_unref(resource);
    return current;
  }

 private:
  GWeakRef ref_;
};

}  // namespace

struct Window::Impl {
  std::weak_ptr<AppState> app;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  std::string first_address;  // what the window opened first
  std::string shown_address;  // the last page that committed
  CrashRecovery crash_recovery;
  // Link requests let go on before the handler was asked: the engine may
  // still make downloads of them.
  PendingLinks pending_links;
  // Resources whose late answer was "cancel": their response is refused.
  std::deque<std::unique_ptr<RefusedResource>> refused;
};

const std::string& Window::label() const { return impl_->label; }
void* Window::native_window() const { return impl_->window; }
void* Window::native_webview() const { return impl_->webview; }

namespace {

using ImplRef = std::shared_ptr<Window::Impl>;

// Signal data that keeps the window's state alive as long as the connection.
gpointer hold(const ImplRef& impl) { return new ImplRef(impl); }
void release(gpointer data, GClosure*) { delete static_cast<ImplRef*>(data); }
Window::Impl& impl_of(gpointer data) { return **static_cast<ImplRef*>(data); }

void connect(gpointer instance, const char* signal, GCallback handler, const ImplRef& impl) {
  g_signal_connect_data(instance, signal, handler, hold(impl), release, GConnectFlags{});
}

const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const bool attachment = disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

// The request's Referer header, when it has one.
std::optional<std::string_view> referrer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = request != nullptr ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referrer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (referrer == nullptr) return std::nullopt;
  return std::string_view(referrer);
}

// Whether `request` is that of a resource the handler refused after its
// load had begun; each such resource is refused once.
bool take_refused(Window::Impl& impl, WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  bool found = false;
  std::erase_if(impl.refused, [&](const std::unique_ptr<RefusedResource>& refused) {
    const auto current = refused->uri();
    if (!current) return true;  // gone: nothing left to refuse
    if (found || uri == nullptr || *current != uri) return false;
    found = true;
    return true;
  });
  return found;
}

// While a handler decides a request, the hand-over gate knows whether the
// request came from a user gesture.
std::optional<HandOverGate::Request> gate_request(const Window::Impl& impl, bool user_gesture) {
  auto state = impl.app.lock();
  if (!state) return std::nullopt;
  return std::optional<HandOverGate::Request>(std::in_place, *state->hand_over_gate, user_gesture);
}
std::optional<HandOverGate::Request> gate_request(const Window::Impl& impl, WebKitNavigationAction* action) {
  return gate_request(impl, webkit_navigation_action_is_user_gesture(action) != FALSE);
}

// The engine has begun a pending link request as a page, not a download:
// now the handler decides it. A "cancel" then stops `resource` (when there
// is one: a link within the page loads nothing) before it shows.
void ask_about_pending_link(Window::Impl& impl, const char* uri, bool user_gesture, WebKitWebResource* resource) {
  auto request = gate_request(impl, user_gesture);
  if (navigation_allowed(impl.on_navigation, uri) || resource == nullptr) return;
  constexpr std::size_t kKeptRefused = 8;
  if (impl.refused.size() == kKeptRefused) impl.refused.pop_front();
  impl.refused.push_back(std::make_unique<RefusedResource>(resource));
}

void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request,
                              gpointer data) {
  Window::Impl& impl = impl_of(data);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr) return;
  if (auto user_gesture = impl.pending_links.take(uri)) ask_about_pending_link(impl, uri, *user_gesture, resource);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Window::Impl& impl = impl_of(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // A link the engine may still make a download of goes on unasked:
      // the handler hears of it once the engine starts it as a page, and
      // never of a download (on_resource_load_started, cancel_download).
      if (may_become_download(
              webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
              webkit_navigation_action_is_redirect(action) != FALSE, request_uri(action),
              referrer_of(webkit_navigation_action_get_request(action)))) {
        impl.pending_links.add(request_uri(action), webkit_navigation_action_is_user_gesture(action) != FALSE);
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      auto from_user = gate_request(impl, action);
      if (navigation_allowed(impl.on_navigation, request_uri(action))) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // A link or form aimed at another window: the new-window handler
      // alone answers it ("create" follows). The window itself goes nowhere.
      return FALSE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // What the view would hand to a download is dropped instead.
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
          !is_attachment(webkit_response_policy_decision_get_response(response_decision)) &&
          !take_refused(impl, webkit_response_policy_decision_get_request(response_decision)))
        return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

std::shared_ptr<Window> make_window(const std::shared_ptr<AppState>& state, std::string label,
                                    WebKitWebView* webview, const std::string& title,
                                    std::pair<double, double> inner_size,
                                    std::optional<std::pair<double, double>> min_inner_size,
                                    std::optional<std::pair<double, double>> position, NavigationHandler on_navigation,
                                    NewWindowHandler on_new_window, bool follow_page_title);

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  Window::Impl& impl = impl_of(data);
  auto state = impl.app.lock();
  if (!state) return nullptr;
  auto address = new_window_address(request_uri(action));
  if (!address) return nullptr;
  WindowOpenAnswer answer = WindowOpenAnswer::allow();
  if (impl.on_new_window) {
    const char* page = webkit_web_view_get_uri(view);
    auto request = gate_request(impl, action);
    answer = impl.on_new_window(*address, WindowOpenRequest{*address, {}, {}, new_window_address(page ? page : ""),
                                                            view, action});
  }
  switch (answer.kind) {
    case WindowOpenAnswer::Kind::Deny:
      return nullptr;
    case WindowOpenAnswer::Kind::Create:
      return answer.window ? static_cast<GtkWidget*>(answer.window->native_webview()) : nullptr;
    case WindowOpenAnswer::Kind::Allow:
      break;
  }
  // A plain window of our own, related to the asking view (same settings,
  // scripts and session), shown once the page says it is ready.
  static int counter = 0;
  auto* related = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
  auto window = make_window(state, impl.label + "-" + std::to_string(++counter), related, "", {800, 600},
                            std::nullopt, std::nullopt, nullptr, nullptr, true);
  g_signal_connect(related, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                   }),
                   nullptr);
  return GTK_WIDGET(related);
}

// A key or button pressed, or a finger put down, in the window: the user
// acted. The double and triple click events come on top of the presses they
// are made of, and a touch counts when it begins.
gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
  Window::Impl& impl = impl_of(data);
  auto state = impl.app.lock();
  if (!state) return FALSE;
  switch (event->type) {
    case GDK_KEY_PRESS:
      state->hand_over_gate->key_input(event->key.time, event->key.keyval);
      break;
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      state->hand_over_gate->user_input();
      break;
    default:
      return FALSE;
  }
  return FALSE;
}

// A link within the page (a fragment) loads nothing, so its pending
// request would never be asked about: a script of ours, in a world of its
// own out of the pages' reach and in every frame, tells when one was
// followed.
constexpr char kLinkWorld[] = "sash-links";
constexpr char kSameDocumentHandler[] = "sameDocument";
constexpr char kSameDocumentScript[] = R"js(
addEventListener("hashchange", () => webkit.messageHandlers.sameDocument.postMessage(location.href));
)js";

using StateRef = std::weak_ptr<AppState>;

void on_same_document(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  auto state = static_cast<StateRef*>(data)->lock();
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!state || !jsc_value_is_string(value)) return;
  char* address = jsc_value_to_string(value);
  const auto windows = state->windows;  // a handler may close one
  for (const auto& window : windows) {
    auto* view = static_cast<WebKitWebView*>(window->native_webview());
    if (webkit_web_view_get_user_content_manager(view) != manager) continue;
    if (auto user_gesture = window->impl().pending_links.take(address)) {
      ask_about_pending_link(window->impl(), address, *user_gesture, nullptr);
      break;
    }
  }
  g_free(address);
}

// Once for each script set (a related view shares its first view's).
void watch_links_within_pages(const std::shared_ptr<AppState>& state, WebKitWebView* webview) {
  static constexpr char kKey[] = "sash-links-within-pages";
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(webview);
  if (g_object_get_data(G_OBJECT(manager), kKey) != nullptr) return;
  g_object_set_data(G_OBJECT(manager), kKey, GINT_TO_POINTER(1));
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kSameDocumentScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kLinkWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect_data(manager, (std::string("script-message-received::") + kSameDocumentHandler).c_str(),
                        G_CALLBACK(on_same_document), new StateRef(state),
                        [](gpointer data, GClosure*) { delete static_cast<StateRef*>(data); }, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kSameDocumentHandler, kLinkWorld);
}

// The window state of a web view of ours, for what the web context alone
// hears of (downloads).
constexpr char kWindowKey[] = "sash-window";
using ImplWeak = std::weak_ptr<Window::Impl>;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  impl_of(data).shown_address = uri != nullptr ? uri : "";
}

// The web process ended (killed, out of memory, or crashed by a page): load
// the page again in a new one rather than leave a dead frame.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  Window::Impl& impl = impl_of(data);
  auto state = impl.app.lock();
  if (!state || state->exiting || impl.window == nullptr) return;
  impl.pending_links.clear();  // the engine that held them has gone
  auto load = impl.crash_recovery.after_crash(CrashRecovery::Clock::now(), impl.shown_address, impl.first_address);
  impl.shown_address.clear();
  if (load.delay <= CrashRecovery::Clock::duration::zero()) {
    webkit_web_view_load_uri(view, load.address.c_str());
    return;
  }
  struct Later {
    GWeakRef view;
    std::string address;
  };
  auto* later = new Later{{}, std::move(load.address)};
  g_weak_ref_init(&later->view, view);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(load.delay).count();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      [](gpointer p) -> gboolean {
        auto* l = static_cast<Later*>(p);
        if (auto* v = static_cast<WebKitWebView*>(g_weak_ref_get(&l->view))) {
          webkit_web_view_load_uri(v, l->address.c_str());
          g_object_unref(v);
        }
        return G_SOURCE_REMOVE;
      },
      later,
      [](gpointer p) {
        auto* l = static_cast<Later*>(p);
        g_weak_ref_clear(&l->view);
        delete l;
      });
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(window), title != nullptr ? title : "");
}

void on_close_request(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// The page gets a key first; what it leaves goes to the menu's accelerators.
// The window's own handling would give the page a second go at the key.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  gtk_window_activate_key(window, event);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  Window::Impl& impl = impl_of(data);
  impl.window = nullptr;
  if (auto state = impl.app.lock()) {
    for (auto& window : state->windows) {
      if (window->native_webview() == impl.webview) {
        auto keep = window;
        detail::window_closed(state, keep.get());
        break;
      }
    }
  }
}

std::shared_ptr<Window> make_window(const std::shared_ptr<AppState>& state, std::string label,
                                    WebKitWebView* webview, const std::string& title,
                                    std::pair<double, double> inner_size,
                                    std::optional<std::pair<double, double>> min_inner_size,
                                    std::optional<std::pair<double, double>> position, NavigationHandler on_navigation,
                                    NewWindowHandler on_new_window, bool follow_page_title) {
  auto impl = std::make_shared<Window::Impl>();
  impl->app = state;
  impl->label = std::move(label);
  impl->webview = webview;
  impl->on_navigation = std::move(on_navigation);
  impl->on_new_window = std::move(on_new_window);
  watch_links_within_pages(state, webview);
  g_object_set_data_full(G_OBJECT(webview), kWindowKey, new ImplWeak(impl),
                         [](gpointer data) { delete static_cast<ImplWeak*>(data); });

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl->window = window;
  gtk_widget_set_name(window, impl->label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  if (state->icon != nullptr) gtk_window_set_icon(GTK_WINDOW(window), state->icon);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
  g_object_unref(accelerators);
  GtkWidget* menu_bar = make_default_menu_bar(state, GTK_WINDOW(window), webview, accelerators);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(webview), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);

  // Sizes are the web view's: the menu bar comes on top of them.
  int menu_height = 0;
  gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
  const int width = static_cast<int>(std::lround(inner_size.first));
  const int height = static_cast<int>(std::lround(inner_size.second));
  gtk_window_set_default_size(GTK_WINDOW(window), width, height + menu_height);
  if (min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(webview), static_cast<int>(std::lround(min_inner_size->first)),
                                static_cast<int>(std::lround(min_inner_size->second)));
  }
  if (position) {
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(position->first)),
                    static_cast<int>(std::lround(position->second)));
  } else {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }

  connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), impl);
  connect(webview, "create", G_CALLBACK(on_create), impl);
  connect(webview, "button-press-event", G_CALLBACK(on_user_input), impl);
  connect(webview, "key-press-event", G_CALLBACK(on_user_input), impl);
  connect(webview, "touch-event", G_CALLBACK(on_user_input), impl);
  connect(webview, "load-changed", G_CALLBACK(on_load_changed), impl);
  connect(webview, "resource-load-started", G_CALLBACK(on_resource_load_started), impl);
  connect(webview, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl);
  connect(window, "destroy", G_CALLBACK(on_destroy), impl);
  g_signal_connect(webview, "close", G_CALLBACK(on_close_request), window);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  if (follow_page_title) g_signal_connect(webview, "notify::title", G_CALLBACK(on_title_changed), window);

  auto made = std::make_shared<Window>(impl);
  state->windows.push_back(made);
  return made;
}

std::string window_address(const WindowUrl& url) {
  switch (url.kind) {
    case WindowUrl::Kind::External:
    case WindowUrl::Kind::CustomProtocol:
      return url.external ? url.external->href() : url.text;
    case WindowUrl::Kind::App: {
      std::string_view path = url.text;
      while (!path.empty() && path.front() == '/') path.remove_prefix(1);
      return std::string(bridge::kAssetScheme) + "://" + std::string(bridge::kAssetHost) + "/" + std::string(path);
    }
  }
  return url.text;
}

// Nothing is downloaded. A link request that became a download is no
// longer pending: its window's handler never hears of it.
void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  auto* window = view != nullptr ? static_cast<ImplWeak*>(g_object_get_data(G_OBJECT(view), kWindowKey)) : nullptr;
  if (window != nullptr && uri != nullptr) {
    if (auto impl = window->lock()) impl->pending_links.take(uri);
  }
  webkit_download_cancel(download);
}

}  // namespace

namespace detail {

WebKitWebContext* web_context(const std::shared_ptr<AppState>& state) {
  if (state->web_context != nullptr) return state->web_context;
  const auto env = paths::process_env();
  const auto passwd = paths::process_passwd_home();
  auto data = paths::app_dir(paths::UserDir::Data, state->config.identifier, env, passwd);
  auto cache = paths::app_dir(paths::UserDir::Cache, state->config.identifier, env, passwd);
  WebKitWebsiteDataManager* manager = nullptr;
  if (data && cache) {
    manager = webkit_website_data_manager_new("base-data-directory", data->c_str(), "base-cache-directory",
                                              cache->c_str(), nullptr);
  } else {
    // No home directory: the session lives in memory for this run.
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (data) {
    const std::string cookies = (*data / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_signal_connect(context, "download-started", G_CALLBACK(cancel_download), nullptr);
  bridge::register_asset_protocol(App::handle_of(state), context);
  state->web_context = context;
  return context;
}

Result<void> create_configured_windows(const std::shared_ptr<AppState>& state) {
  for (const auto& entry : state->config.windows) {
    if (!entry.create) continue;
    WindowBuilder builder(App::handle_of(state), entry.label, entry.url);
    builder.title(entry.title).inner_size(entry.width, entry.height);
    if (entry.minWidth && entry.minHeight) builder.min_inner_size(*entry.minWidth, *entry.minHeight);
    if (entry.x && entry.y && !entry.center) builder.position(*entry.x, *entry.y);
    auto built = builder.build();
    if (!built) return built.take_error();
  }
  return success();
}

}  // namespace detail

// --- WindowBuilder -----------------------------------------------------------

WindowBuilder::WindowBuilder(AppHandle app, std::string label, WindowUrl url)
    : app_(std::move(app)), label_(std::move(label)), url_(std::move(url)) {}

WindowBuilder& WindowBuilder::title(std::string title) {
  title_ = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  inner_size_ = {width, height};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  min_inner_size_ = std::pair{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::position(double x, double y) {
  position_ = std::pair{x, y};
  return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  scripts_.push_back(std::move(script));
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler handler) {
  on_navigation_ = std::move(handler);
  return *this;
}
WindowBuilder& WindowBuilder::on_new_window(NewWindowHandler handler) {
  on_new_window_ = std::move(handler);
  return *this;
}

Result<std::shared_ptr<Window>> WindowBuilder::build() {
  auto state = app_.state_ptr();
  if (!state->on_main_thread()) return Error("a window must be built on the main thread");
  for (const auto& window : state->windows) {
    if (window->label() == label_) return Error("a window with the label `" + label_ + "` already exists");
  }
  WebKitWebContext* context = detail::web_context(state);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  if (state->software_rendering)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                               manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);

  // The bridge's script and the plug-ins' come first; the window's own after.
  bridge::attach(app_, label_, webview, manager);
  for (const auto& source : scripts_) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }

  auto window = make_window(state, label_, webview, title_, inner_size_, min_inner_size_, position_, on_navigation_,
                            on_new_window_, false);
  gtk_widget_show(GTK_WIDGET(window->native_window()));
  const std::string first = window_address(url_);
  window->impl().first_address = first;
  webkit_web_view_load_uri(webview, first.c_str());
  return window;
}

}  // namespace sash
