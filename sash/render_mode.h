// How the web view renders on this machine. Without a GPU the engine's
// accelerated path runs on a software GL rasteriser, which costs about half a
// second of start-up and a hundred MiB of memory; the plain software path is
// the faster choice there.
#pragma once

#include <filesystem>

namespace sash {

enum class RenderMode { Accelerated, Software };

// True when `dri_dir` holds a GPU render node ("renderD*") that this process
// may open for reading and writing.
bool gpu_render_node_available(const std::filesystem::path& dri_dir = "/dev/dri");

// Accelerated where a GPU serves, software otherwise.
RenderMode choose_render_mode(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace sash
