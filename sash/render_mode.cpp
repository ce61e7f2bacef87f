/*
 * Detects a GPU render node this process can read and write in a DRI directory, and picks the
 * render mode from that; a missing or unreadable directory counts as no GPU.
 */
#include "sash/render_mode.h"

#include <unistd.h>

#include <system_error>

namespace sash {

bool gpu_render_node_available(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dri_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A prefix test: renderD128 passes, card0 does not.
    if (name.rfind("renderD", 0) != 0) continue;
    if (::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

RenderMode choose_render_mode(const std::filesystem::path& dri_dir) {
  return gpu_render_node_available(dri_dir) ? RenderMode::Accelerated : RenderMode::Software;
}

}  // namespace sash
