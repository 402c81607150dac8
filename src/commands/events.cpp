/*
 * Prepares what the application sends to its pages: checked event names, JSON payloads, scripts
 * and upload progress. Events::emit() checks a name before the sink sees it. An UploadProgress
 * reports through a callback, which one constructor ties to emit(); its readers count the bytes
 * they pass on and raise a shared mark from which the reports are taken.
 */
#include "commands/events.h"

#include <locale.h>
#include <wctype.h>

#include "capture_windows/recorder_windows.h"

namespace zuvor::commands {
namespace {

// Decodes one UTF-8 sequence at `i`; false for a malformed one.
bool next_code_point(std::string_view text, std::size_t& i, char32_t& out) {
  // char may be signed; without the cast, bytes from 0x80 up could turn negative and pass the
  // ASCII test below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // Read without a bounds check: the caller must pass an `i` inside the text.
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  if (lead < 0x80) {
    out = lead;
    length = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    out = lead & 0x1F;
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    out = lead & 0x0F;
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    out = lead & 0x07;
    length = 4;
  } else {
    // A continuation byte in the lead position, or a byte from 0xF8 up.
    return false;
  }
  // Refuses a sequence cut off by the end of the text before its missing bytes are read.
  if (i + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    // Each further byte adds six bits: 0xC3 0xA9 starts as 3 and becomes 3 * 64 + 41 = 233,
    // U+00E9.
    out = (out << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return true;
}

// Letters and digits beyond ASCII, by the C library's Unicode tables.
// Without a UTF-8 locale only ASCII names pass; every name in use is ASCII.
class Utf8Locale {
 public:
  // newlocale returns null if the locale is missing; is_alphanumeric then answers false. The
  // process-wide locale is left alone.
  Utf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
  ~Utf8Locale() {
    if (locale_ != static_cast<locale_t>(nullptr)) freelocale(locale_);
  }
  // A copy would free the same locale twice.
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

  bool is_alphanumeric(char32_t c) const {
    return locale_ != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), locale_) != 0;
  }

 private:
  locale_t locale_;
};

bool is_non_ascii_alphanumeric(char32_t c) {
  // Made once, at the first character that fails the ASCII test, even with several threads.
  static const Utf8Locale utf8;
  return utf8.is_alphanumeric(c);
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t i = 0;
  while (i < name.size()) {
    char32_t c = 0;
    if (!next_code_point(name, i, c)) return false;
    const bool ascii_ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '/' || c == ':' || c == '_';
    if (!ascii_ok && !is_non_ascii_alphanumeric(c)) return false;
  }
  return true;
}

// On a bad name the sink is not called. Success means only that the sink was called.
Status Events::emit(std::string_view name, const Json& payload) const {
  if (!is_valid_event_name(name)) return fail("emit " + std::string(name), "invalid event name");
  sink_.emit(name, payload);
  return {};
}

Json key_value_payload(std::initializer_list<std::pair<std::string, Json>> entries) {
  // The map puts keys in sorted order whatever the order of the entries; for a repeated key the
  // last value wins.
  std::map<std::string, Json> sorted;
  for (const auto& [key, value] : entries) sorted[key] = value;
  Json object = Json::object();
  for (auto& [key, value] : sorted) object[key] = std::move(value);
  return object;
}

std::string capture_dispatch_script(std::string_view action_id) {
  // The literal is quoted and escaped, so an id containing quotes stays one argument. The && makes
  // the script do nothing on a page without the function.
  return "window.__zuvorHotkeyCapture && window.__zuvorHotkeyCapture(" + json_string_literal(action_id) + ")";
}

std::string_view camera_overlay_teardown_script() { return capture_windows::camera_overlay_teardown_script(); }

Json to_json(const UploadProgressPayload& payload) {
  Json object = Json::object();
  object["uploaded"] = payload.uploaded;
  object["total"] = payload.total;
  object["temp_id"] = payload.temp_id ? Json(*payload.temp_id) : Json(nullptr);
  return object;
}

UploadProgress::UploadProgress(std::uint64_t total, std::optional<std::string> temp_id, Send send)
    : total_(total), temp_id_(std::move(temp_id)), send_(std::move(send)) {}

// Keeps a reference to `events`, which must outlive this object.
UploadProgress::UploadProgress(std::uint64_t total, std::optional<std::string> temp_id, const Events& events)
    : UploadProgress(total, std::move(temp_id), [&events](const UploadProgressPayload& payload) {
        (void)events.emit(kUploadProgressEvent, to_json(payload));
      }) {}

void UploadProgress::started() { send_({0, total_, temp_id_}); }

// Reports the full total even if the readers' last bytes fell within the interval and went
// unreported.
void UploadProgress::answered() { raise_and_send(total_); }

void UploadProgress::raise_and_send(std::uint64_t count) {
  std::uint64_t seen = high_water_.load();
  // A failed exchange reloads `seen`, so the loop ends once the mark is at least `count`. With the
  // mark at 500, a count of 300 changes nothing and 500 is sent.
  while (count > seen && !high_water_.compare_exchange_weak(seen, count)) {
  }
  send_({high_water_.load(), total_, temp_id_});
}

UploadProgress::Reader UploadProgress::reader(std::uint64_t start_offset, Reader::Source source,
                                              std::shared_ptr<const std::atomic<bool>> cancel,
                                              std::function<Clock::time_point()> now) {
  return Reader(*this, start_offset, std::move(source), std::move(cancel), std::move(now));
}

// timer_ calls now_, so the class must declare now_ first. Counting from start_offset makes a
// resumed upload report its whole position.
UploadProgress::Reader::Reader(UploadProgress& progress, std::uint64_t start_offset, Source source,
                               std::shared_ptr<const std::atomic<bool>> cancel, std::function<Clock::time_point()> now)
    : progress_(progress),
      count_(start_offset),
      source_(std::move(source)),
      cancel_(std::move(cancel)),
      now_(std::move(now)),
      timer_(now_()) {}

Result<std::size_t> UploadProgress::Reader::read(std::uint8_t* buffer, std::size_t capacity) {
  // Checked before each read; a null flag means no cancelling.
  if (cancel_ && cancel_->load()) return fail("upload cancelled");
  auto n = source_(buffer, capacity);
  if (!n) return n;
  if (*n == 0) return n;
  count_ += *n;
  const auto now = now_();
  // The timer restarts only when a report is sent, which limits each reader to one per interval.
  if (now - timer_ > kInterval_ms) {
    timer_ = now;
    progress_.raise_and_send(count_);
  }
  return n;
}

}  // namespace zuvor::commands
