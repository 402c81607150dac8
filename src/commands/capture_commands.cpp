// The listing commands and the screenshots.
#include "audio_mix/recording_audio.h"
#include "capture/listing.h"
#include "capture/screenshots.h"
#include "commands/call.h"
#include "platform/audio/audio_host.h"

namespace zuvor::commands::handlers {
namespace {

// A failed capture answers with its display text alone. The prefixes the handlers pass to
// answer_from_blocking appear only when the work throws.
shell::InvokeAnswer image_answer(capture::CaptureResult<capture::WebpBytes> image) {
  if (!image) return shell::InvokeAnswer::of_error(capture::capture_error_display(image.error()));
  return shell::InvokeAnswer::of_bytes(std::move(*image));
}

}  // namespace

void list_monitors(Call& call) { call.reply(capture::list_monitors()); }

void list_windows(Call& call) { call.reply(capture::list_windows()); }

void list_recording_audio_inputs(Call& call) {
  auto inputs = audio_mix::list_recording_audio_inputs(platform::audio::default_host());
  if (!inputs) return call.error(inputs.error());
  // Starts as an array so that a machine without inputs answers [] and not null.
  Json list = Json::array();
  for (const auto& input : *inputs) list.push_back(audio_mix::to_json(input));
  call.json(std::move(list));
}

void capture_screenshot(Call& call) {
  auto display_id = call.args().optional("displayId", decode_u32);
  if (!display_id) return call.error(display_id.error());
  // The handler returns before the work runs, so the id is captured by value; a reference to the
  // local would dangle. An empty optional, from an absent or null displayId, is passed on as it
  // is.
  answer_from_blocking(
      call, "capture screenshot task: ", [id = *display_id] { return image_answer(capture::grab_display_image(id)); });
}

void capture_region(Call& call) {
  const Args args = call.args();
  auto x = args.required("x", decode_i32);
  if (!x) return call.error(x.error());
  auto y = args.required("y", decode_i32);
  if (!y) return call.error(y.error());
  // The origin may be negative but the size may not: x = -1920 decodes, while w = -1 is answered
  // as an argument error and nothing is captured.
  auto w = args.required("w", decode_u32);
  if (!w) return call.error(w.error());
  auto h = args.required("h", decode_u32);
  if (!h) return call.error(h.error());
  answer_from_blocking(call, "capture region task: ", [x = *x, y = *y, w = *w, h = *h] {
    return image_answer(capture::grab_region_image(x, y, w, h));
  });
}

void capture_window(Call& call) {
  auto window_id = call.args().required("windowId", decode_u32);
  if (!window_id) return call.error(window_id.error());
  answer_from_blocking(
      call, "capture window task: ", [id = *window_id] { return image_answer(capture::grab_window_image(id)); });
}

void capture_window_thumbnail(Call& call) {
  const Args args = call.args();
  auto window_id = args.required("windowId", decode_u32);
  if (!window_id) return call.error(window_id.error());
  auto max_dim = args.required("maxDim", decode_u32);
  if (!max_dim) return call.error(max_dim.error());
  // Grabs on the thread that runs the command, without the hand-over to the blocking pool that the
  // other captures use. A throw therefore reaches run_command, which puts the command's name
  // before the exception's text.
  call.responder.answer(image_answer(capture::grab_window_thumbnail(*window_id, *max_dim)));
}

}  // namespace zuvor::commands::handlers
