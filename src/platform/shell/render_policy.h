// Whether the pages' compositing may use the GPU. Without a GPU, WebKit's
// accelerated compositing runs on Mesa's software rasterizer (llvmpipe): a
// GL context and its eight rasterizer threads in the web process, and its
// buffers, about 100 MB that buy nothing over WebKit's own CPU painting, and
// a GL frame for every repaint. The pages are then composited without GL.
#pragma once

#include <filesystem>

namespace zuvor::shell {

// Where the kernel lists its GPU devices.
inline constexpr const char* kDriDevices = "/dev/dri";

// Whether `dri_devices` lists a render node ("renderD128"...), the device a
// GL driver renders through; a display-only device ("card0") has none.
bool has_gpu_render_node(const std::filesystem::path& dri_devices = kDriDevices);

}  // namespace zuvor::shell
