// The commands on finished recording files. Synchronous ones work on the
// calling thread; the asynchronous ones read or decode on their worker.
#include "commands/call.h"
#include "video/audio_extract.h"
#include "video/keyframes.h"
#include "video/recording_files.h"

namespace zuvor::commands::handlers {
namespace {

// Reads the one path argument under `key` and answers with what `body` gives.
template <class Body>
void with_path(Call& call, std::string_view key, Body body) {
  auto path = call.args().required(key, decode_string);
  // The error text goes to the page unchanged and `body` never runs, so a body can count on having
  // a decoded path.
  if (!path) return call.error(path.error());
  body(*path);
}

// Lets a command hand success and failure to one reply call: an error moves through with its text
// unchanged, a value becomes JSON through the `to_json` overload video has for its type. A result
// type without such an overload does not compile here.
template <class T>
Result<Json> as_json(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  return video::to_json(*result);
}

}  // namespace

void file_metadata(Call& call) {
  // The lambda may hold `call` by reference because with_path runs it before returning; a body
  // that kept the lambda for later would need another capture.
  with_path(call, "path", [&](const std::string& path) { call.reply(as_json(video::file_metadata(path))); });
}

// The content travels raw, like every large transfer to a page.
void fs_read_bytes(Call& call) {
  with_path(call, "path", [&](const std::string& path) { call.reply_file(video::fs_read_bytes(path)); });
}

void read_audio_only_file_bytes(Call& call) {
  with_path(call, "filePath",
            [&](const std::string& path) { call.reply_file(video::read_audio_only_file_bytes(path)); });
}

// The result goes to reply as it is, without as_json, which is for records that have a `to_json`
// in video.
void delete_audio_only_file(Call& call) {
  with_path(call, "filePath", [&](const std::string& path) { call.reply(video::delete_audio_only_file(path)); });
}

void discard_recording_file(Call& call) {
  with_path(call, "filePath", [&](const std::string& path) { call.reply(video::discard_recording_file(path)); });
}

void compress_recording_if_large(Call& call) {
  with_path(call, "filePath", [&](const std::string& path) {
    // The operation below gets the bare sink and not Events, since it sends its own events while
    // it works; the reply follows once it has returned.
    call.reply(as_json(video::compress_recording_if_large(path, call.events().sink())));
  });
}

void repair_recording_audio_if_quiet(Call& call) {
  with_path(call, "filePath",
            [&](const std::string& path) { call.reply(as_json(video::repair_recording_audio_if_quiet(path))); });
}

void extract_audio_from_recording(Call& call) {
  with_path(call, "filePath", [&](const std::string& path) { call.reply(video::extract_audio_from_recording(path)); });
}

// Reads three arguments, so it cannot use with_path. They are decoded in the order path, chunk
// length, duration, and the first that fails is the one answered: with both numbers bad, the page
// hears about `chunkDurationMs`. No extraction starts until the three have decoded.
void extract_audio_chunks_from_recording(Call& call) {
  const Args args = call.args();
  auto path = args.required("filePath", decode_string);
  if (!path) return call.error(path.error());
  auto chunk = args.required("chunkDurationMs", decode_u64);
  if (!chunk) return call.error(chunk.error());
  auto duration = args.required("durationMs", decode_u64);
  if (!duration) return call.error(duration.error());
  call.reply(video::extract_audio_chunks_from_recording(*path, *chunk, *duration));
}

void extract_keyframes(Call& call) {
  with_path(call, "videoPath", [&](const std::string& path) { call.reply(video::extract_keyframes(path)); });
}

// The path is checked before the list of times, and extraction starts only when both have decoded.
// The times go on as decoded, with no sorting or range check at this level.
void extract_keyframes_at_times(Call& call) {
  const Args args = call.args();
  auto path = args.required("videoPath", decode_string);
  if (!path) return call.error(path.error());
  auto times = args.required("timesSecs", decode_f64_list);
  if (!times) return call.error(times.error());
  call.reply(video::extract_keyframes_at_times(*path, *times));
}

// No poster is made on this platform: the arguments are checked and nothing
// else happens.
void generate_video_poster(Call& call) {
  const Args args = call.args();
  auto path = args.required("filePath", decode_string);
  if (!path) return call.error(path.error());
  auto max_dim = args.required("maxDim", decode_u32);
  if (!max_dim) return call.error(max_dim.error());
  call.null();
}

}  // namespace zuvor::commands::handlers
