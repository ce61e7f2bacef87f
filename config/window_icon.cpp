/*
 * Hands out the compiled-in 32x32 RGBA pixels as a sash::Image; the static_assert rejects data of
 * any length other than 4096 bytes.
 */
#include "config/window_icon.h"

#include <cstdint>

namespace quilo {
namespace {

constexpr std::uint32_t kSize = 32;
constexpr std::uint8_t kPixels[] = {
#include "config/window_icon_data.inc"
};
static_assert(sizeof kPixels == kSize * kSize * 4, "the icon data must be 32x32 RGBA");

}  // namespace

sash::Image default_window_icon() { return sash::Image{kPixels, kSize, kSize}; }

}  // namespace quilo
