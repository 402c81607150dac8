// Remux of a finished fragmented recording into a progressive MP4, in place.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/media/sink_writer.h"
#include "support/result.h"

namespace zuvor::video {

// The temporary copy beside a recording: the extension replaced by
// "remux.mp4" ("clip.mp4" -> "clip.remux.mp4", "clip" -> "clip.remux.mp4").
std::filesystem::path remux_temp_path(const std::filesystem::path& path);

// Attributes of a sink writer that copies samples without encoding them.
Result<platform::media::SinkWriterAttributes> remux_sink_attributes();

// Copies the fragmented MP4 at path sample by sample into a progressive MP4
// and puts the copy in its place. Returns the size in bytes of the file at
// path afterwards. On failure the file at path is left as it was (except a
// failing "stat remuxed file: " after the replacement) and the temporary copy
// is deleted. Packets the demuxer flags as corrupt (the torn end of a cut
// fragment) are dropped.
Result<std::uint64_t> remux_to_progressive_mp4(const std::filesystem::path& path);

}  // namespace zuvor::video
