/*
 * Builds a GTK menu bar with an application menu (About, Quit) and an Edit menu whose items run
 * WebKit editing commands on the given web view. make_default_menu_bar creates each item with
 * add_item and binds it with connect. connect gives each item's "activate" handler its own heap
 * copy of a MenuTarget, which the signal's destroy notifier frees. Through that copy the handlers
 * reach the application state, by weak pointer, and the view. The shortcuts are added to the
 * caller's accelerator group and fire only once that group is attached to a window.
 */
#include "sash/menu.h"

#include <string>

#include "sash/app_state.h"

namespace sash {
namespace {

// Per-item data for a signal handler; the weak state keeps a menu item from holding the
// application state alive, and command is null for About and Quit.
struct MenuTarget {
  std::weak_ptr<AppState> state;
  WebKitWebView* view;  // lives as long as the window that holds the menu
  // Points at a WebKit editing-command constant from the edit table, not at owned text.
  const char* command;
};

// Creates a labelled item, appends it to menu and returns it so connect can bind it; key 0 means
// no accelerator, as About uses.
GtkWidget* add_item(GtkWidget* menu, const std::string& label, GtkAccelGroup* accelerators, guint key,
                    GdkModifierType modifiers) {
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  if (key != 0) gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void on_about(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<MenuTarget*>(data);
  // The state may be gone when the item fires; then no dialog opens.
  auto state = target->state.lock();
  if (!state) return;
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), state->product_info.name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), state->product_info.version.to_string().c_str());
  // Makes the window holding the view the dialog's parent, so it stays above that window.
  gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(target->view))));
  // Any response, closing included, destroys the dialog; nothing else frees it.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

void on_quit(GtkMenuItem*, gpointer data) {
  // Exits with code 0; with the state already gone, Quit does nothing.
  if (auto state = static_cast<MenuTarget*>(data)->state.lock()) detail::request_exit(state, 0);
}

void on_edit(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<MenuTarget*>(data);
  webkit_web_view_execute_editing_command(target->view, target->command);
}

void connect(GtkWidget* item, void (*handler)(GtkMenuItem*, gpointer), MenuTarget target) {
  // The copy lives as long as the connection; GTK runs the destroy notifier when the item is
  // destroyed or the handler disconnected, deleting it exactly once.
  g_signal_connect_data(item, "activate", G_CALLBACK(handler), new MenuTarget(std::move(target)),
                        [](gpointer data, GClosure*) { delete static_cast<MenuTarget*>(data); },
                        GConnectFlags{});
}

}  // namespace

GtkWidget* make_default_menu_bar(const std::shared_ptr<AppState>& state, GtkWindow*, WebKitWebView* view,
                                 GtkAccelGroup* accelerators) {
  const std::string& name = state->product_info.name;
  GtkWidget* bar = gtk_menu_bar_new();
  const auto ctrl = GDK_CONTROL_MASK;
  // OR-ing the two masks yields an int, so the cast restores the GdkModifierType that
  // gtk_widget_add_accelerator takes.
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

  GtkWidget* app_menu = gtk_menu_new();
  connect(add_item(app_menu, "About " + name, accelerators, 0, GdkModifierType{}), on_about, {state, view, nullptr});
  gtk_menu_shell_append(GTK_MENU_SHELL(app_menu), gtk_separator_menu_item_new());
  connect(add_item(app_menu, "Quit " + name, accelerators, GDK_KEY_q, ctrl), on_quit, {state, view, nullptr});
  GtkWidget* app_item = gtk_menu_item_new_with_label(name.c_str());
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(app_item), app_menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), app_item);

  struct EditItem {
    const char* label;
    const char* command;
    guint key;
    GdkModifierType modifiers;
  };
  // A row with a null label stands for a separator; Undo and Redo share the Z key, told apart by
  // Shift.
  const EditItem edit_items[] = {
      {"Undo", WEBKIT_EDITING_COMMAND_UNDO, GDK_KEY_z, ctrl},
      {"Redo", WEBKIT_EDITING_COMMAND_REDO, GDK_KEY_z, ctrl_shift},
      {nullptr, nullptr, 0, GdkModifierType{}},
      {"Cut", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x, ctrl},
      {"Copy", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c, ctrl},
      {"Paste", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v, ctrl},
      {"Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a, ctrl},
  };
  GtkWidget* edit_menu = gtk_menu_new();
  for (const auto& item : edit_items) {
    // Separator rows get no handler and no MenuTarget.
    if (item.label == nullptr) {
      gtk_menu_shell_append(GTK_MENU_SHELL(edit_menu), gtk_separator_menu_item_new());
      continue;
    }
    connect(add_item(edit_menu, item.label, accelerators, item.key, item.modifiers), on_edit,
            {state, view, item.command});
  }
  GtkWidget* edit_item = gtk_menu_item_new_with_label("Edit");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(edit_item), edit_menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), edit_item);
  return bar;
}

}  // namespace sash
