/*
 * Judges a leftover recording by its top-level boxes and repairs it where it can. The scan yields
 * a length and the boxes, check_fmp4_completeness turns them into a verdict, and the verdict picks
 * one of three paths: fail with the reason, cut and remux, or only check the duration. Media work
 * goes through OrphanMediaSteps, so the same decisions can run with other steps than the media
 * layer's. The scanned length is used to the end, so the file must not change size in between.
 */
#include "video/orphan_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

#include "support/file_io.h"
#include "support/unique_fd.h"
#include "telemetry/telemetry.h"
#include "video/fmp4.h"
#include "video/fmp4_writer.h"
#include "video/remux.h"

namespace zuvor::video {
namespace {

using telemetry::Level;

// The decode probe gives up after this many reads without a frame: a frame
// that does not come within the first few packets of a fragment (which
// starts on a keyframe) will not come at all.
constexpr int kDecodeProbeReads = 8;

struct Scanned {
  std::uint64_t length = 0;
  std::vector<Mp4BoxHeader> boxes;
};

// The length is taken from the open descriptor, so the scan and its bound refer to the same file.
Result<Scanned> scan_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(errno_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(errno_text(errno));
  Scanned scanned;
  scanned.length = static_cast<std::uint64_t>(info.st_size);
  auto boxes = scan_mp4_boxes(file.get(), scanned.length);
  if (!boxes) return fail(boxes.error());
  scanned.boxes = std::move(*boxes);
  return scanned;
}

// Without O_CREAT a missing file is an error here instead of becoming a new, empty one.
Status truncate_to(const std::filesystem::path& path, std::uint64_t end) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file.valid()) return fail(errno_text(errno));
  while (::ftruncate(file.get(), static_cast<off_t>(end)) != 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  return {};
}

// `length` must be the size the verdict was made from, since the cut and the dropped count are
// worked out from it.
Result<std::uint64_t> repair_fragmented(const std::filesystem::path& path, std::uint64_t length,
                                        const Fmp4Fragmented& verdict, const OrphanMediaSteps& steps) {
  std::uint64_t dropped = 0;
  // With a length of 1000 and an end of 900 the file is cut to 900 and 100 bytes count as dropped;
  // with equal values it is left untouched.
  if (length > verdict.end) {
    if (auto cut = truncate_to(path, verdict.end); !cut) return fail("truncate partial fragment", cut.error());
    dropped = length - verdict.end;
  }
  telemetry::add_breadcrumb("windows_fmp4_orphan_fragments", Level::info,
                            "orphan has " + std::to_string(verdict.fragments) + " complete fragments; dropped " +
                                std::to_string(dropped) + " trailing bytes");

  // The cut has to come first: the remux gets only the path and would otherwise meet the partial
  // fragment.
  auto remuxed = steps.remux(path);
  if (remuxed) return *remuxed;
  telemetry::capture_failure("windows_fmp4_orphan_remux_failed",
                             "orphan remux failed, probing fragmented file: " + remuxed.error(), Level::warning);
  auto decodable = steps.probe_decodable(path);
  // The file stays fragmented, so its size is where the cut left it, not a remuxed size.
  if (decodable) return verdict.end;
  return fail("remux failed (" + remuxed.error() + ") and fragmented file undecodable (" + decodable.error() + ")");
}

}  // namespace

OrphanMediaSteps media_layer_orphan_steps() {
  return OrphanMediaSteps{
      .remux = [](const std::filesystem::path& path) { return remux_to_progressive_mp4(path); },
      .probe_duration = [](const std::filesystem::path& path) { return probe_media_duration(path); },
      .probe_decodable = [](const std::filesystem::path& path) { return probe_decodable_video(path); },
  };
}

Status probe_decodable_video(const std::filesystem::path& path) {
  auto reader = open_source_reader(path);
  if (!reader) return fail(reader.error());
  // Asking for RGB32 makes the reader decode; a compressed sample would not show that the video is
  // playable.
  media::MediaType rgb32;
  rgb32.major = media::Major::video;
  rgb32.subtype = media::Subtype::rgb32;
  if (auto set = (*reader)->set_current_media_type(media::kFirstVideoStream, rgb32); !set) {
    return fail(media_error_text("SetCurrentMediaType: ", set.error()));
  }
  for (int i = 0; i < kDecodeProbeReads; ++i) {
    auto read = (*reader)->read_sample(media::kFirstVideoStream);
    if (!read) return fail(media_error_text("ReadSample: ", read.error()));
    // The sample is looked at before the flags, so a frame delivered together with an
    // end-of-stream flag still counts. A read with neither sample nor flag just uses up one of the
    // tries.
    if (read->sample) return {};
    if ((read->flags & media::kReadError) != 0) return fail("ReadSample: source reader error");
    if ((read->flags & media::kReadEndOfStream) != 0) break;
  }
  return fail("no decodable video sample");
}

Result<std::uint64_t> recover_orphan_mp4(const std::filesystem::path& path) {
  return recover_orphan_mp4(path, media_layer_orphan_steps());
}

Result<std::uint64_t> recover_orphan_mp4(const std::filesystem::path& path, const OrphanMediaSteps& steps) {
  auto scanned = scan_file(path);
  if (!scanned) return fail("read orphan", scanned.error());

  const Fmp4Completeness verdict = check_fmp4_completeness(scanned->boxes, scanned->length);
  if (const auto* incomplete = std::get_if<Fmp4Incomplete>(&verdict)) return fail(std::string(incomplete->reason));
  if (const auto* fragmented = std::get_if<Fmp4Fragmented>(&verdict)) {
    return repair_fragmented(path, scanned->length, *fragmented, steps);
  }
  // Neither incomplete nor fragmented: the file is taken as progressive and is not cut or remuxed,
  // so the scanned length is the answer.
  auto duration = steps.probe_duration(path);
  if (!duration) return fail("progressive probe", duration.error());
  if (*duration == 0) return fail("progressive file has zero duration");
  return scanned->length;
}

}  // namespace zuvor::video
