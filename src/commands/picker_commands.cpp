// The file pickers: the native open-file dialog with one filter, answered
// with the chosen file's path or null. The task hands its responder to the
// dialog's answer and returns, so no thread waits while the user chooses.
#include "commands/call.h"

namespace zuvor::commands::handlers {
namespace {

constexpr std::string_view kMainWindow = "main";

// Picture formats the pages can show and upload as an image.
const std::vector<std::string> kImageExtensions = {"png", "jpg", "jpeg", "webp", "gif", "heic"};
// What the pages know how to import: pictures, recordings, audio, documents.
const std::vector<std::string> kImportExtensions = {"png",  "jpg", "jpeg", "webp", "gif",  "heic", "heif",
                                                    "avif", "mp4", "m4v",  "mov",  "webm", "mp3",  "m4a",
                                                    "wav",  "aac", "ogg",  "flac", "pdf",  "md",   "markdown"};

// The answer's way back: a one-shot channel to the page. An answer dropped
// uncalled (no dialog could be shown, or it was taken away) still answers
// the page.
class PickChannel {
 public:
  explicit PickChannel(shell::InvokeResponder responder) : responder_(std::move(responder)) {}
  ~PickChannel() {
    if (!responder_.answered()) responder_.error("file picker result dropped: channel closed");
  }
  PickChannel(const PickChannel&) = delete;
  PickChannel& operator=(const PickChannel&) = delete;

  void send(const std::optional<std::vector<shell::ChosenItem>>& chosen) {
    if (!chosen || chosen->empty()) return responder_.json(Json(nullptr));
    auto path = shell::local_path_of(chosen->front());
    if (!path) return responder_.error("selected file path unavailable: " + path.error());
    responder_.json(Json(lossy_utf8(*path)));
  }

 private:
  shell::InvokeResponder responder_;
};

void pick(Call& call, std::optional<std::string> title, std::string filter_name, std::vector<std::string> extensions,
          std::optional<std::string> owner) {
  shell::FileChooserRequest request;
  request.title = std::move(title);
  request.filters.push_back({std::move(filter_name), std::move(extensions)});
  auto channel = std::make_shared<PickChannel>(std::move(call.responder));
  call.app().pick_file(std::move(request), std::move(owner),
                       [channel](std::optional<std::vector<shell::ChosenItem>> chosen) { channel->send(chosen); });
}

Result<std::vector<std::string>> decode_string_list(const Json& value) {
  if (!value.is_array()) return fail("invalid type: " + describe_json(value) + ", expected a sequence");
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const Json& element : value) {
    auto text = as_string(element);
    if (!text) return fail(text.error());
    list.push_back(std::move(*text));
  }
  return list;
}

}  // namespace

void pick_image_file(Call& call) {
  auto title = call.args().optional("title", decode_string);
  if (!title) return call.error(title.error());
  pick(call, title->value_or("Choose an image"), "Images", kImageExtensions, std::string(kMainWindow));
}

void pick_import_file(Call& call) { pick(call, "Import to Zuvor", "Zuvor imports", kImportExtensions, std::nullopt); }

void pick_replacement_file(Call& call) {
  auto title = call.args().optional("title", decode_string);
  if (!title) return call.error(title.error());
  auto extensions = call.args().required("extensions", decode_string_list);
  if (!extensions) return call.error(extensions.error());
  if (extensions->empty()) return call.error("pick_replacement_file: extensions must not be empty");
  pick(call, title->value_or("Choose a replacement file"), "Zuvor", std::move(*extensions), std::string(kMainWindow));
}

}  // namespace zuvor::commands::handlers
