// The default window icon: the emblem, 32x32 straight-alpha RGBA.
#pragma once

#include "sash/context.h"

namespace quilo {

// Refers to constant pixel data (drawn by scripts/make-icons.py); never copied.
sash::Image default_window_icon();

}  // namespace quilo
