// Saving into the Downloads folder: a shared Zuvo's file fetched from the
// share host, and an account export or any file the page already holds.
// None replaces an existing file.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/call.h"
#include "support/text.h"
#include "transfer/downloads.h"

namespace zuvor::commands::handlers {
namespace {

// The file's name travels percent-encoded (UTF-8) in this header beside the
// raw body: a page's request headers hold printable ASCII only.
constexpr std::string_view kFileNameHeader = "x-zuvor-filename";

}  // namespace

// The URL and the name are checked on the worker, before anything is
// resolved, locked or written; the download itself waits on the network on
// the blocking pool.
void save_zuvo_download(Call& call) {
  auto url = call.args().required("url", decode_string);
  if (!url) return call.error(url.error());
  auto filename = call.args().required("filename", decode_string);
  if (!filename) return call.error(filename.error());
  if (auto valid = transfer::validate_download_url(*url); !valid) return call.error(valid.error());
  auto cleaned = transfer::sanitize_download_file_name(*filename);
  if (!cleaned) return call.error(cleaned.error());
  answer_from_blocking(call, "save_zuvo_download worker failed: ",
                       [url = std::move(*url), name = std::move(*cleaned), cancel = call.dispatcher.stopping()] {
                         transfer::DownloadSettings settings;
                         settings.cancel = cancel;
                         auto saved = transfer::download_to_downloads(url, name, settings);
                         if (!saved) return shell::InvokeAnswer::of_error(std::move(saved.error()));
                         return shell::InvokeAnswer::of_json(Json(std::move(*saved)));
                       });
}

void save_account_export(Call& call) {
  auto json = call.args().required("json", decode_string);
  if (!json) return call.error(json.error());
  auto filename = call.args().required("filename", decode_string);
  if (!filename) return call.error(filename.error());
  auto saved = transfer::save_account_export(*json, *filename);
  if (!saved) return call.error(std::move(saved.error()));
  call.json(Json(std::move(*saved)));
}

// The bytes of the raw body, saved under the header's name.
void save_file_to_downloads(Call& call) {
  const auto* raw = std::get_if<shell::Bytes>(&call.request.body);
  if (raw == nullptr) return call.error("save_file_to_downloads: expected raw body");
  const auto header = call.request.headers.find(std::string(kFileNameHeader));
  if (header == call.request.headers.end()) return call.error("invalid filename");
  auto name = percent_decode(header->second);
  if (!name) return call.error("invalid filename");
  auto saved = transfer::save_file_to_downloads(*raw, *name);
  if (!saved) return call.error(std::move(saved.error()));
  call.json(Json(std::move(*saved)));
}

}  // namespace zuvor::commands::handlers
