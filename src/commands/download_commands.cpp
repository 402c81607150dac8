// Saving into the Downloads folder: a shared Zuvo's file fetched from the
// share host, and an account export the page already holds. Neither
// replaces an existing file.
#include "commands/call.h"
#include "transfer/downloads.h"

namespace zuvor::commands::handlers {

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

}  // namespace zuvor::commands::handlers
