// The storage upload commands and the upload temp files: argument decoding
// and the blocking task; the transfers, the cancel registry and the temp
// folder are the transfer layer's.
#include "commands/call.h"
#include "transfer/backend_request.h"
#include "transfer/storage_upload.h"
#include "transfer/upload_temp_files.h"

namespace zuvor::commands::handlers {
namespace {

constexpr std::string_view kExtensionHeader = "x-zuvor-extension";

// `headers`: an object whose every value is a string.
Result<platform::http::Headers> decode_header_map(const Json& value) {
  // An empty object is accepted and gives an empty list. The first value that is not a string
  // rejects the whole map, so a transfer never starts with part of its headers.
  if (!value.is_object()) return fail("invalid type: " + describe_json(value) + ", expected a map");
  platform::http::Headers headers;
  headers.reserve(value.size());
  for (const auto& [name, text] : value.items()) {
    auto decoded = as_string(text);
    if (!decoded) return fail(decoded.error());
    headers.emplace_back(name, std::move(*decoded));
  }
  return headers;
}

shell::InvokeAnswer answer_of_upload(Result<transfer::StorageUploadResponse> result) {
  if (!result) return shell::InvokeAnswer::of_error(std::move(result.error()));
  return shell::InvokeAnswer::of_json(transfer::to_json(*result));
}

}  // namespace

// Every argument is decoded before any work is queued, so a bad one is answered at once and the
// first failing argument decides the error text.
void upload_file_to_storage(Call& call) {
  const Args args = call.args();
  auto url = args.required("url", decode_string);
  if (!url) return call.error(url.error());
  auto path = args.required("filePath", decode_string);
  if (!path) return call.error(path.error());
  auto headers = args.required("headers", decode_header_map);
  if (!headers) return call.error(headers.error());
  auto temp_id = args.optional("tempId", decode_string);
  if (!temp_id) return call.error(temp_id.error());
  auto resumable = args.optional("resumable", decode_bool);
  if (!resumable) return call.error(resumable.error());

  // The upload takes over the decoded strings because the task may run after this function's
  // locals are gone. An absent "resumable" counts as false.
  transfer::FileUpload upload{std::move(*url), std::filesystem::path(std::move(*path)), std::move(*headers),
                              std::move(*temp_id), resumable->value_or(false)};
  // Only a pointer goes into the task, so the Events object has to outlive the upload.
  const Events* events = &call.events();
  answer_from_blocking(call, "upload task: ", [upload = std::move(upload), events, stop = call.dispatcher.stopping()] {
    const transfer::ProgressSink sink = [events](const transfer::UploadProgressEvent& event) {
      // A page that misses one event catches up with the next.
      static_cast<void>(events->emit(kUploadProgressEvent,
                                     to_json(UploadProgressPayload{event.uploaded, event.total, event.temp_id})));
    };
    return answer_of_upload(transfer::upload_file_to_storage(upload, sink, stop));
  });
}

// Unlike the file upload, this transfer runs inside the handler: the calling thread is held until
// it ends, and no progress is reported.
void upload_to_storage(Call& call) {
  const Args args = call.args();
  auto url = args.required("url", decode_string);
  if (!url) return call.error(url.error());
  auto headers = args.required("headers", decode_header_map);
  if (!headers) return call.error(headers.error());
  auto bytes = args.required("bytes", transfer::decode_byte_array);
  if (!bytes) return call.error(bytes.error());
  auto temp_id = args.optional("tempId", decode_string);
  if (!temp_id) return call.error(temp_id.error());
  call.responder.answer(
      answer_of_upload(transfer::upload_to_storage(*url, *headers, *bytes, *temp_id, call.dispatcher.stopping())));
}

void cancel_upload(Call& call) {
  auto temp_id = call.args().required("tempId", decode_string);
  if (!temp_id) return call.error(temp_id.error());
  // The answer is null whatever the id named, so the page does not learn here whether an upload
  // was really cancelled.
  transfer::cancel_upload(*temp_id);
  call.null();
}

void write_upload_temp_file(Call& call) {
  // The file's bytes are the request body itself, which leaves no room for named arguments; that
  // is why the extension travels in a header. get_if gives null when the body holds any other kind
  // of content.
  const auto* raw = std::get_if<shell::Bytes>(&call.request.body);
  if (raw == nullptr) return call.error("write_upload_temp_file: expected raw body");
  // Stays empty when the header is absent, which the transfer layer can tell apart from a header
  // with empty text. The view borrows from the request's headers, so it is valid only as long as
  // they are.
  std::optional<std::string_view> extension;
  if (const auto found = call.request.headers.find(std::string(kExtensionHeader));
      found != call.request.headers.end()) {
    extension = found->second;
  }
  auto path = transfer::write_upload_temp_file(*raw, extension);
  if (!path) return call.error(path.error());
  // JSON text has to be UTF-8, which a file system path need not be, hence the lossy conversion.
  call.json(Json(lossy_utf8(path->string())));
}

void delete_upload_temp_file(Call& call) {
  auto path = call.args().required("filePath", decode_string);
  if (!path) return call.error(path.error());
  call.reply(transfer::delete_upload_temp_file(std::filesystem::path(*path)));
}

}  // namespace zuvor::commands::handlers
