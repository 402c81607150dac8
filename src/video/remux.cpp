/*
 * Rewrites a fragmented MP4 as a progressive one by building a complete second file beside it and
 * renaming that over the original. Both public entry points go through remux_in_place, which picks
 * the temporary path, runs one strategy, deletes the temporary file on failure and measures the
 * result on success. The strategies are a rebuilt index with the sample copy as fallback, or the
 * sample copy alone. Either one ends in replace_with, so the recording's path changes only after
 * the new file has passed its duration check.
 */
#include "video/remux.h"

#include <fcntl.h>

#include <system_error>
#include <vector>

#include "telemetry/telemetry.h"
#include "video/deferred_close.h"
#include "video/fmp4_writer.h"
#include "video/progressive_index.h"

namespace zuvor::video {
namespace {

// A file operation's failure: the system's message and its number.
std::string os_error_text(const std::error_code& ec) {
  // For a missing file on Linux this reads "No such file or directory (os error 2)".
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Pairs a stream's index in the reader with its index in the writer. The two can differ: when
// source stream 0 is skipped as neither audio nor video, the video at source 1 gets whatever index
// add_stream returns.
struct StreamEntry {
  std::uint32_t source = 0;
  std::uint32_t output = 0;
  bool ended = false;
};

// Checks the finished copy and puts it in the recording's place.
Result<std::uint64_t> replace_with(const std::filesystem::path& temp, const std::filesystem::path& path) {
  // Probing comes before the rename because a failure here still leaves the recording untouched.
  auto duration = probe_media_duration(temp);
  if (!duration) return fail(duration.error());
  if (*duration == 0) return fail(std::string("remuxed file reports zero duration"));

  // The fragmented file stays open across the rename, so that freeing its
  // blocks waits for the deferred close instead of holding up the rename.
  UniqueFd replaced(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return fail("replace with remuxed file", os_error_text(ec));
  close_later(std::move(replaced));
  // The zero is only a success value; remux_in_place discards it and reads the size from disk.
  return std::uint64_t{0};
}

Result<std::uint64_t> remux_into(const std::filesystem::path& path, const std::filesystem::path& temp) {
  auto opened = open_source_reader(path);
  if (!opened) return fail(opened.error());
  std::unique_ptr<media::SourceReader> reader = std::move(*opened);
  // Everything is switched off first, so that only streams given an output below deliver samples.
  if (auto r = reader->set_stream_selection(media::kAllStreams, false); !r)
    return fail(media_error_text("deselect streams: ", r.error()));

  auto attributes = remux_sink_attributes();
  if (!attributes) return fail(attributes.error());
  auto created = media::SinkWriter::create(temp, *attributes);
  if (!created) return fail(media_error_text("MFCreateSinkWriterFromURL remux: ", created.error()));
  std::unique_ptr<media::SinkWriter> writer = std::move(*created);

  std::vector<StreamEntry> streams;
  bool has_video = false;
  for (std::uint32_t i = 0;; ++i) {
    const std::string n = std::to_string(i);
    auto type = reader->native_media_type(i, 0);
    // The stream count is not asked for; the first invalid index ends the loop. With two streams,
    // indexes 0 and 1 succeed and 2 stops it.
    if (!type && type.error().code == media::kErrInvalidStreamNumber) break;
    if (!type) return fail(media_error_text("GetNativeMediaType(" + n + "): ", type.error()));
    if (type->major == media::Major::other) continue;
    if (auto r = reader->set_stream_selection(i, true); !r)
      return fail(media_error_text("select stream " + n + ": ", r.error()));
    if (auto r = reader->set_current_media_type(i, *type); !r)
      return fail(media_error_text("passthrough type " + n + ": ", r.error()));
    auto output = writer->add_stream(*type);
    if (!output) return fail(media_error_text("AddStream remux " + n + ": ", output.error()));
    // The input type equals the output type, and the reader was set to the same native type, so
    // samples pass through without being decoded or encoded.
    if (auto r = writer->set_input_media_type(*output, *type, nullptr); !r)
      return fail(media_error_text("SetInputMediaType remux " + n + ": ", r.error()));
    streams.push_back(StreamEntry{i, *output, false});
    has_video = has_video || type->major == media::Major::video;
  }
  // This also guarantees that the list is not empty, which the loop below would otherwise take for
  // all streams having ended.
  if (!has_video) return fail(std::string("source has no video stream"));
  if (auto r = writer->begin_writing(); !r) return fail(media_error_text("BeginWriting remux: ", r.error()));

  std::uint64_t written = 0;
  for (;;) {
    bool all_ended = true;
    for (const auto& s : streams) all_ended = all_ended && s.ended;
    if (all_ended) {
      // Counts written samples only, so a source whose every packet is corrupt fails here as well,
      // before anything is finalized.
      if (written == 0) return fail(std::string("source had no samples"));
      if (auto r = writer->finalize(); !r) return fail(media_error_text("Finalize remux: ", r.error()));
      break;
    }
    auto read = reader->read_sample(media::kAnyStream);
    if (!read) return fail(media_error_text("ReadSample remux: ", read.error()));
    if (read->flags & media::kReadError)
      return fail("source reader error on stream " + std::to_string(read->actual_stream));
    StreamEntry* entry = nullptr;
    for (auto& s : streams)
      if (s.source == read->actual_stream) {
        entry = &s;
        break;
      }
    if (!entry) continue;
    if (read->flags & media::kReadStreamTick)
      if (auto r = writer->send_stream_tick(entry->output, read->timestamp); !r)
        return fail(media_error_text("SendStreamTick remux: ", r.error()));
    // A packet the demuxer flags as corrupt is the torn end of a fragment
    // that was being written when the recording was cut; copying it would
    // leave an undecodable last frame.
    if (read->sample && !read->sample->corrupt) {
      if (auto r = writer->write_sample(entry->output, *read->sample); !r)
        return fail(media_error_text("WriteSample remux: ", r.error()));
      ++written;
    }
    // Handled last, because a read may carry a sample together with the end flag and that sample
    // must still be written.
    if (read->flags & media::kReadEndOfStream) entry->ended = true;
  }
  // Both are released before the copy is probed and renamed, so neither still holds its file
  // during the replacement.
  writer.reset();
  reader.reset();
  return replace_with(temp, path);
}

// A new index over the media data where the file allows it, else the
// samples copied one by one.
Result<std::uint64_t> remux_any(const std::filesystem::path& path, const std::filesystem::path& temp) {
  if (write_progressive_index(path, temp)) {
    // A failed check or rename is not final: the error is dropped and the sample copy starts over
    // with the same temporary path.
    if (auto replaced = replace_with(temp, path)) return replaced;
  }
  return remux_into(path, temp);
}

template <class Remux>
Result<std::uint64_t> remux_in_place(const std::filesystem::path& path, Remux remux) {
  const std::filesystem::path temp = remux_temp_path(path);
  auto copied = remux(path, temp);
  if (!copied) {
    std::error_code ec;
    // Looks at the entry itself without following a link. Nothing is deleted when the strategy
    // failed before creating the file.
    if (std::filesystem::symlink_status(temp, ec).type() != std::filesystem::file_type::not_found && !ec) {
      // remove also returns false when the file is already gone, so only a set error code is
      // reported. The caller still gets the strategy's error, not the cleanup's.
      if (!std::filesystem::remove(temp, ec) && ec)
        telemetry::add_breadcrumb("windows_fmp4_remux_tmp_cleanup", telemetry::Level::warning,
                                  "could not delete failed remux output: " + os_error_text(ec));
    }
    return fail(copied.error());
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("stat remuxed file", os_error_text(ec));
  return static_cast<std::uint64_t>(size);
}

}  // namespace

std::filesystem::path remux_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  // Only the last extension is replaced: "a.b.mp4" becomes "a.b.remux.mp4". The copy stays in the
  // recording's directory, which lets a plain rename put it in place.
  if (temp.has_extension()) return temp.replace_extension("remux.mp4");
  temp += ".remux.mp4";
  return temp;
}

Result<platform::media::SinkWriterAttributes> remux_sink_attributes() {
  auto attributes = create_mf_attributes(2);
  if (!attributes) return fail(attributes.error());
  attributes->container = media::Container::mp4;
  attributes->disable_throttling = true;
  return attributes;
}

Result<std::uint64_t> remux_to_progressive_mp4(const std::filesystem::path& path) {
  return remux_in_place(path, remux_any);
}

Result<std::uint64_t> copy_samples_to_progressive_mp4(const std::filesystem::path& path) {
  return remux_in_place(path, remux_into);
}

}  // namespace zuvor::video
