#include "platform/media/media_types.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <iostream>
#include <mutex>
#include <optional>

#include "platform/media/av_common.h"

namespace zuvor::platform::media {

MediaError av_error(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  std::string message;
  if (av().av_strerror(averror, text, sizeof text) == 0) message = text;
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  return MediaError{std::move(message), static_cast<std::uint32_t>(averror)};
}

MediaError layer_error(std::uint32_t code, std::string message) { return MediaError{std::move(message), code}; }

MediaResult<void> check_local_file(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const std::string_view head = std::string_view(text).substr(0, text.find('/'));
  if (head.find(':') != std::string_view::npos)
    return std::unexpected(layer_error(kErrNotLocalFile, "not a local file path (URLs are not opened)"));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // A missing output is created; a missing input fails in the open, with
    // libavformat's own text.
    return {};
  }
  if (S_ISDIR(info.st_mode)) return av_fail(AVERROR(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(layer_error(kErrNotLocalFile, "not a regular file"));
  return {};
}

FileOnlyOptions::FileOnlyOptions() {
  if (av().av_dict_set(&options_, "protocol_whitelist", kFileProtocolOnly, 0) < 0) av().av_dict_free(&options_);
}

FileOnlyOptions::~FileOnlyOptions() { av().av_dict_free(&options_); }

namespace {

std::once_flag startup_once;
std::atomic<bool> fail_next_startup{false};
// The one set-up's failure, if it failed: written inside the call_once and
// only read after it.
std::optional<MediaError> startup_failure;
std::atomic<std::uint64_t> next_buffer_id{1};

}  // namespace

MediaResult<void> media_startup() {
  std::call_once(startup_once, [] {
    if (fail_next_startup.load()) {
      startup_failure = layer_error(kErrInvalidRequest, "media start-up failed");
      return;
    }
    if (auto loaded = load_av_libraries(); !loaded) {
      // Callers may fold this into a text of their own; the loader's words
      // are what tells a broken install apart.
      std::cerr << "[media] " << loaded.error().message << "\n";
      startup_failure = loaded.error();
      return;
    }
    // Errors only: libav* warnings about timestamps and probing would flood
    // the console of a running recorder.
    av().av_log_set_level(AV_LOG_ERROR);
  });
  if (startup_failure) return std::unexpected(*startup_failure);
  return {};
}

void fail_media_startup_for_testing() { fail_next_startup = true; }

MediaResult<std::shared_ptr<MediaBuffer>> MediaBuffer::create(std::size_t max_length) {
  if (auto started = media_startup(); !started) return std::unexpected(started.error());
  auto storage = std::make_unique<Storage>();
  // Padded as libav* wants input buffers, so a buffer can become a packet.
  storage->ref = av().av_buffer_allocz(max_length + AV_INPUT_BUFFER_PADDING_SIZE);
  if (!storage->ref) return av_fail(AVERROR(ENOMEM));
  std::uint8_t* data = storage->ref->data;
  auto buffer = adopt(std::move(storage), data, max_length);
  buffer->current_length_ = 0;
  return buffer;
}

std::shared_ptr<MediaBuffer> MediaBuffer::adopt(std::unique_ptr<Storage> storage, std::uint8_t* data,
                                                std::size_t length) {
  std::shared_ptr<MediaBuffer> buffer(new MediaBuffer());
  buffer->storage_ = std::move(storage);
  buffer->data_ = data;
  buffer->max_length_ = length;
  buffer->current_length_ = length;
  buffer->id_ = next_buffer_id.fetch_add(1);
  return buffer;
}

MediaBuffer::~MediaBuffer() = default;

MediaResult<void> MediaBuffer::set_current_length(std::size_t length) {
  if (length > max_length_) return av_fail(AVERROR(EINVAL));
  current_length_ = length;
  return {};
}

}  // namespace zuvor::platform::media
