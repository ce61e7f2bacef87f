#include "sash/dialog.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "sash/app_state.h"
#include "sash/bridge/dialog_page_script.h"

namespace sash {
namespace {

// How long a shown question ignores the keyboard: a Return meant for the
// page must not become consent.
constexpr guint kKeyGuardMs = 1000;

struct Answer {
  std::mutex lock;
  std::condition_variable done;
  std::optional<bool> value;

  void give(bool yes) {
    {
      std::lock_guard guard(lock);
      if (value) return;
      value = yes;
    }
    done.notify_all();
  }
};

struct Shown {
  std::shared_ptr<Answer> answer;
  GtkWidget* dialog = nullptr;
  bool keys_armed = false;
  guint timer = 0;
};

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

gboolean arm_keys(gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  shown->timer = 0;
  shown->keys_armed = true;
  // From now on the dialog may take the focus when the user gives it.
  gtk_window_set_accept_focus(GTK_WINDOW(shown->dialog), TRUE);
  return G_SOURCE_REMOVE;
}

void on_map(GtkWidget*, gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  if (shown->timer != 0 || shown->keys_armed) return;
  shown->timer = g_timeout_add(kKeyGuardMs, arm_keys, shown);
}

gboolean on_key(GtkWidget*, GdkEventKey*, gpointer data) { return static_cast<Shown*>(data)->keys_armed ? FALSE : TRUE; }

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<Shown*>(data)->answer->give(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_shown(gpointer data, GClosure*) {
  auto* shown = static_cast<Shown*>(data);
  if (shown->timer != 0) g_source_remove(shown->timer);
  shown->answer->give(false);
  delete shown;
}

// Main thread: shows the question; the answer arrives through `answer`.
void show(const MessageDialog& spec, std::shared_ptr<Answer> answer) {
  if (gdk_display_get_default() == nullptr) {
    answer->give(false);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, message_type(spec.kind), GTK_BUTTONS_NONE,
                                             "%s", spec.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Not given the focus, a window manager may stack it under the focused
  // window; an alert must stay in sight.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Appearing must not take the keyboard from the window the user types in.
  gtk_window_set_focus_on_map(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_accept_focus(GTK_WINDOW(dialog), FALSE);

  auto* shown = new Shown{std::move(answer), dialog};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), shown, free_shown, GConnectFlags{});
  g_signal_connect(dialog, "map", G_CALLBACK(on_map), shown);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_key), shown);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(on_key), shown);
  gtk_widget_show(dialog);
}

class DialogPlugin final : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  std::vector<std::string> page_scripts() const override { return {std::string(bridge::kDialogPageScript)}; }
};

}  // namespace

bool MessageDialog::blocking_show(const AppHandle& app) const {
  auto answer = std::make_shared<Answer>();
  MessageDialog spec = *this;
  app.run_on_main_thread([spec, answer] { show(spec, answer); });
  std::unique_lock guard(answer->lock);
  if (app.state_ptr()->on_main_thread()) {
    // On the main thread the loop must keep turning for the answer to come.
    guard.unlock();
    while (true) {
      {
        std::lock_guard check(answer->lock);
        if (answer->value) return *answer->value;
      }
      g_main_context_iteration(nullptr, TRUE);
    }
  }
  answer->done.wait(guard, [&] { return answer->value.has_value(); });
  return *answer->value;
}

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace sash
