// The backend request commands: a request as one JSON argument, a request
// whose body is the raw IPC body with the rest in the "x-zuvor-http-meta"
// header, and a transcript chunk in the same raw form sent in the
// background. Sending, retrying and the failure texts are the forwarder's.
// An answer goes back raw: the response's body as the answer's bytes, its
// status and headers as JSON in the answer header "x-zuvor-http-meta" (a
// body listed as JSON numbers costs about fifty times its size on the way).
#include "commands/call.h"
#include "platform/http/http_client.h"
#include "transfer/backend_request.h"
#include "transfer/transcript_chunks.h"

namespace zuvor::commands::handlers {
namespace {

constexpr std::string_view kMetaHeader = "x-zuvor-http-meta";
constexpr std::string_view kChunkIdHeader = "x-zuvor-chunk-id";

// The value of an IPC request header when it is present and made of tabs and
// visible ASCII; any other byte counts as an absent header.
std::optional<std::string> visible_header(const Call& call, std::string_view name) {
  const auto found = call.request.headers.find(std::string(name));
  if (found == call.request.headers.end() || !platform::http::is_visible_ascii(found->second)) return std::nullopt;
  return found->second;
}

// The metadata of a raw-body command, its failures prefixed with the
// command's name.
Result<transfer::BackendHttpRawMeta> raw_meta(const Call& call) {
  const std::string command(call.name());
  auto text = visible_header(call, kMetaHeader);
  if (!text) return fail(command + ": missing metadata");
  auto meta = transfer::parse_backend_http_raw_meta(*text);
  if (!meta) return fail(command + ": bad metadata: " + meta.error());
  return meta;
}

shell::InvokeAnswer forward(const Call& call, const std::string& method, const std::string& url,
                            const transfer::Headers& headers, const transfer::Bytes& body) {
  auto response = transfer::backend_forwarder().request(method, url, headers, body, call.dispatcher.stopping());
  if (!response) return shell::InvokeAnswer::of_error(std::move(response.error()));
  std::string meta = transfer::response_meta_text(*response);
  return shell::InvokeAnswer::of_bytes(std::move(response->body), {{std::string(kMetaHeader), std::move(meta)}});
}

}  // namespace

// Both run as blocking tasks (CommandKind::async_blocking): the checks and
// the exchange happen on the blocking pool, and no worker waits meanwhile.
void http_backend_request(Call& call) {
  auto request = call.args().required("request", transfer::decode_backend_http_request);
  if (!request) return call.error(request.error());
  answer_from_blocking_task(call, "http_backend_request join failed: ", [&] {
    return forward(call, request->method, request->url, request->headers, request->body);
  });
}

void http_backend_request_raw(Call& call) {
  const auto* raw = std::get_if<shell::Bytes>(&call.request.body);
  if (raw == nullptr) return call.error("http_backend_request_raw: expected raw body");
  auto meta = raw_meta(call);
  if (!meta) return call.error(meta.error());
  answer_from_blocking_task(call, "http_backend_request_raw join failed: ", [&] {
    return forward(call, meta->method, meta->url, meta->headers, *raw);
  });
}

void enqueue_transcript_chunk_bg(Call& call) {
  auto* raw = std::get_if<shell::Bytes>(&call.request.body);
  if (raw == nullptr) return call.error("enqueue_transcript_chunk_bg: expected raw body");
  auto meta = raw_meta(call);
  if (!meta) return call.error(meta.error());
  std::string chunk_id = visible_header(call, kChunkIdHeader).value_or(std::string());
  auto queued = call.dispatcher.transcript_chunks().enqueue({std::move(*meta), std::move(chunk_id), std::move(*raw)});
  if (!queued) return call.error("enqueue_transcript_chunk_bg: " + queued.error());
  call.null();
}

}  // namespace zuvor::commands::handlers
