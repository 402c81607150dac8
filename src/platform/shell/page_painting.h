// How WebKit paints the pages on a machine without a GPU. WebKit keeps its
// accelerated compositing there, on Mesa's software rasterizer (llvmpipe),
// and by default paints the page tiles through Skia's GL back end on the
// same rasterizer: GL buffers and Skia's GPU caches in the web process for
// what the CPU paints as fast. Without a GPU render node the tiles are
// painted on the CPU (WebKit's WEBKIT_SKIA_ENABLE_CPU_RENDERING), and the
// compositing stays on GL: a live video is still a GL layer and never
// painted on the page's main thread.
#pragma once

#include <filesystem>

namespace zuvor::shell {

// Where the kernel lists its GPU devices.
inline constexpr const char* kDriDevices = "/dev/dri";
// WebKit's switch for painting tiles on the CPU under GL compositing.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether `dri_devices` lists a render node ("renderD128"...), the device a
// GL driver renders through; a display-only device ("card0") has none.
bool has_gpu_render_node(const std::filesystem::path& dri_devices = kDriDevices);

// Whether the program sets kCpuPaintingVariable to 1 for the web processes:
// not on a machine with a render node, nor when the user has set WebKit's own
// switch either way.
bool paint_tiles_on_cpu(bool has_render_node, bool user_chose_painting);

}  // namespace zuvor::shell
