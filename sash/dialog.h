// The dialog facility: message dialogs, and the page script that routes a
// page's alert and confirm through the page bridge.
#pragma once

#include <memory>
#include <string>

#include "sash/app.h"

namespace sash {

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::string ok_label = "OK";         // the default button, first
  std::string cancel_label = "Cancel";

  // Shows the dialog without a parent window and blocks the calling thread
  // (which must not be the main thread) until it is answered: true only for
  // the ok button; a dismissal or a dialog that cannot be shown gives false.
  bool blocking_show(const AppHandle& app) const;
};

// The "dialog" plug-in with its page script.
std::unique_ptr<Plugin> dialog_plugin();

}  // namespace sash
