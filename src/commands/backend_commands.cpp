// The backend request commands: a request as one JSON argument, a request
// whose body is the raw IPC body with the rest in the "x-zuvor-http-meta"
// header, and a transcript chunk in the same raw form sent in the
// background. Sending, retrying and the failure texts are the forwarder's.
// An answer goes back raw: the response's body as the answer's bytes, its
// status and headers as JSON in the answer header "x-zuvor-http-meta" (a
// body listed as JSON numbers costs about fifty times its size on the way).
// A long body goes to the page while it arrives: the answer leaves with the
// status and headers, its bytes follow through a pipe, and this process
// never holds more of it than the pipe does.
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

// Bodies up to this size are answered whole once they are in (nearly every
// backend answer is a small JSON document, and it costs no pipe); a longer
// one goes to the page as it arrives, through a pipe that holds as much.
constexpr std::size_t kWholeAnswer_bytes = shell::kBodyPipe_bytes;

// One forwarded response's way to the page: its body held while it is short,
// then the answer given and the rest written into the answer's pipe as it
// arrives (the writes wait while the page's side is full).
class ForwardedAnswer {
 public:
  ForwardedAnswer(shell::InvokeResponder& responder, std::stop_token cancel)
      : responder_(responder), cancel_(std::move(cancel)) {}

  transfer::BodyReceiver receiver() {
    return {[this](const transfer::BackendHttpResponse& head, std::optional<std::uint64_t> length) {
              head_ = head;
              length_ = length;
              return length && *length > kWholeAnswer_bytes ? start_stream() : true;
            },
            [this](std::span<const std::uint8_t> piece) {
              if (writer_) return writer_->write(piece, cancel_);
              held_.insert(held_.end(), piece.begin(), piece.end());
              return held_.size() > kWholeAnswer_bytes ? start_stream() : true;
            }};
  }

  // The answer once the exchange is over; a streamed body is ended here and
  // the page has had its answer already (what this gives is then unused).
  shell::InvokeAnswer finish(Result<transfer::BackendHttpResponse> response) {
    if (writer_) {
      if (!response) {
        writer_->fail(std::move(response.error()));
      } else if (response->body_failure) {
        writer_->fail(std::move(*response->body_failure));
      } else {
        writer_->finish();
      }
      return shell::InvokeAnswer::of_error("forwarded body: answered already");
    }
    if (!response) return shell::InvokeAnswer::of_error(std::move(response.error()));
    // A body that could not be read whole is no body.
    if (response->body_failure) held_.clear();
    return shell::InvokeAnswer::of_bytes(std::move(held_), meta_of(*response));
  }

 private:
  static shell::AnswerHeaders meta_of(const transfer::BackendHttpResponse& response) {
    return {{std::string(kMetaHeader), transfer::response_meta_text(response)}};
  }

  // Answers the page with the head and the pipe, and passes on what was held.
  bool start_stream() {
    auto pipe = shell::make_body_pipe();
    if (!pipe) return true;  // no descriptor left: the body is held whole, as a short one is
    responder_.answer(shell::InvokeAnswer::of_stream(std::move(pipe->reader), length_, meta_of(*head_)));
    writer_ = std::move(pipe->writer);
    const bool taken = writer_->write(held_, cancel_);
    shell::Bytes().swap(held_);
    return taken;
  }

  shell::InvokeResponder& responder_;
  std::stop_token cancel_;
  std::optional<transfer::BackendHttpResponse> head_;
  std::optional<std::uint64_t> length_;
  shell::Bytes held_;
  std::optional<shell::BodyPipeWriter> writer_;
};

shell::InvokeAnswer forward(Call& call, const std::string& method, const std::string& url,
                            const transfer::Headers& headers, const transfer::Bytes& body) {
  ForwardedAnswer answer(call.responder, call.dispatcher.stopping());
  const transfer::BodyReceiver receiver = answer.receiver();
  return answer.finish(
      transfer::backend_forwarder().request(method, url, headers, body, call.dispatcher.stopping(), &receiver));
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
