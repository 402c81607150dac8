// Making a recording that the process did not stop playable again.
//
// The file is judged from its top-level boxes (video/fmp4.h). A complete
// progressive MP4 is kept as it is; a fragmented one is cut after its last
// complete fragment and remuxed into a progressive MP4, or, when the remux
// fails, kept fragmented as long as a video frame still decodes from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "support/result.h"

namespace zuvor::video {

// The media steps of a repair; the real ones go through the media layer.
struct OrphanMediaSteps {
  // Rewrites the file as a progressive MP4; the new size.
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> remux;
  // The file's duration in 100-ns units.
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> probe_duration;
  // Succeeds when a video frame decodes from the file.
  std::function<Status(const std::filesystem::path&)> probe_decodable;
};

OrphanMediaSteps media_layer_orphan_steps();

// Opens the file and decodes from its first video stream, at most 8 reads.
// Errors: open_source_reader's text, "SetCurrentMediaType: ...",
// "ReadSample: ...", "no decodable video sample".
Status probe_decodable_video(const std::filesystem::path& path);

// The file's size after the repair, or why it could not be made playable:
// "read orphan: ...", one of the completeness reasons, "progressive probe:
// ...", "progressive file has zero duration", "truncate partial fragment:
// ...", "remux failed (...) and fragmented file undecodable (...)". A failed
// repair may already have cut the file after its last complete fragment.
Result<std::uint64_t> recover_orphan_mp4(const std::filesystem::path& path);
Result<std::uint64_t> recover_orphan_mp4(const std::filesystem::path& path, const OrphanMediaSteps& steps);

}  // namespace zuvor::video
