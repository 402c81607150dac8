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

// Turns the fragmented MP4 at path into a progressive MP4 and puts it in its
// place. Returns the size in bytes of the file at path afterwards. On
// failure the file at path is left as it was (except a failing "stat
// remuxed file: " after the replacement) and the temporary copy is deleted.
// Packets the demuxer flags as corrupt (the torn end of a cut fragment) are
// dropped. A file of our fragmented writer's shape gets a new index over its
// media data as it stands (progressive_index.h); any other is copied sample
// by sample.
Result<std::uint64_t> remux_to_progressive_mp4(const std::filesystem::path& path);

// The sample-by-sample copy alone, with the same contract: the way every
// file took before the index was rebuilt directly, and the yardstick of
// that rebuild.
Result<std::uint64_t> copy_samples_to_progressive_mp4(const std::filesystem::path& path);

}  // namespace zuvor::video
