/*
 * Queues events in memory and posts them one at a time from a background thread, so that queueing
 * a report does not wait for the network. send_event() pairs an event with a copy of the current
 * scope and puts it on a bounded queue; run() takes entries off in order, envelope_text() turns
 * each into JSON lines, and post() drives the HTTP transfer. The queue and in_flight share one
 * mutex, and flush() and close() look at both to learn when the work is done. The transfer handle
 * must exist before the thread starts, and close() stops and joins that thread.
 */
#include "platform/reporting/envelope_client.h"

#include <curl/curl.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <stop_token>
#include <system_error>

#include "platform/http/curl_handles.h"
#include "support/owned_thread.h"

namespace zuvor::platform::reporting {
namespace {

// How long the sender sleeps in the HTTP library between checks when nothing
// wakes it; a stop request wakes it at once, so this only bounds idle spins.
constexpr int kPollInterval_ms = 1000;

using platform::http::CurlEasy;
using platform::http::CurlList;
using platform::http::CurlMulti;
using platform::http::init_curl_once;

// Claims the whole chunk as consumed, since libcurl aborts a transfer whose callback returns
// another count. Without a callback it would write the response to standard output.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// curl_slist_append() returns the head of the list it was given, or null with the old list intact.
// The owner lets go before it takes the result, because a plain reset would free nodes the grown
// list still uses.
bool append_header(CurlList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

// Seconds since the epoch with milliseconds, as the protocol's numeric
// timestamps.
double unix_seconds(Clock::time_point when) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // 1714566896789 ms becomes 1714566896.789.
  return static_cast<double>(ms) / 1000.0;
}

// "2024-05-01T12:34:56.789Z"
std::string iso8601_ms(Clock::time_point when) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  long millis = static_cast<long>(ms % 1000);
  // Division rounds toward zero, so a time before the epoch leaves a negative remainder. For -1 ms
  // the quotient is 0 and the remainder -1; borrowing a second gives -1 s and 999 ms, written as
  // 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  std::array<char, 32> text{};
  std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &parts);
  std::array<char, 8> fraction{};
  std::snprintf(fraction.data(), fraction.size(), ".%03ldZ", millis);
  return std::string(text.data(), length) + fraction.data();
}

// One queue entry. The scope is a copy, so tags or breadcrumbs added while the event waits do not
// show up in its report.
struct PendingEvent {
  std::string event_id;
  Event event;
  ScopeSnapshot scope;
};

Json event_payload(const ClientOptions& options, const PendingEvent& pending) {
  const Event& event = pending.event;
  Json payload = Json::object();
  payload["event_id"] = pending.event_id;
  payload["timestamp"] = unix_seconds(event.timestamp.value_or(Clock::now()));
  payload["platform"] = "native";
  payload["level"] = level_text(event.level);
  payload["message"] = Json{{"formatted", event.message}};
  payload["release"] = options.release;
  payload["environment"] = options.environment;

  Json tags = Json::object();
  // Scope first, event second: assigning to an existing key overwrites it, so a scope tag mode=a
  // and an event tag mode=b give mode=b.
  for (const auto& [key, value] : pending.scope.tags) tags[key] = value;
  for (const auto& [key, value] : event.tags) tags[key] = value;
  payload["tags"] = std::move(tags);

  if (pending.scope.user_id) payload["user"] = Json{{"id", *pending.scope.user_id}};

  if (!pending.scope.breadcrumbs.empty()) {
    Json values = Json::array();
    for (const Breadcrumb& crumb : pending.scope.breadcrumbs) {
      Json entry = Json::object();
      entry["type"] = "default";
      entry["timestamp"] = unix_seconds(crumb.timestamp);
      entry["category"] = crumb.category;
      entry["level"] = level_text(crumb.level);
      entry["message"] = crumb.message;
      values.push_back(std::move(entry));
    }
    payload["breadcrumbs"] = Json{{"values", std::move(values)}};
  }

  if (event.extra.is_object() && !event.extra.empty()) payload["extra"] = event.extra;

  if (event.exception) {
    Json mechanism = Json::object();
    mechanism["type"] = event.exception->mechanism;
    mechanism["handled"] = event.exception->handled;
    Json value = Json::object();
    value["type"] = event.exception->type;
    value["value"] = event.exception->value;
    value["mechanism"] = std::move(mechanism);
    payload["exception"] = Json{{"values", Json::array({std::move(value)})}};
  }

  payload["contexts"] = Json{{"os", Json{{"name", options.os_name}}}};
  return payload;
}

// The body is written first because the item header carries its length in bytes. That length
// leaves out the newline appended after the body.
std::string envelope_text(const ClientOptions& options, const PendingEvent& pending) {
  std::string body = write_json(event_payload(options, pending));
  Json header = Json::object();
  header["event_id"] = pending.event_id;
  header["dsn"] = options.dsn.text;
  header["sent_at"] = iso8601_ms(Clock::now());
  Json item = Json::object();
  item["type"] = "event";
  item["length"] = body.size();

  std::string text = write_json(header);
  text.push_back('\n');
  text.append(write_json(item));
  text.push_back('\n');
  text.append(body);
  text.push_back('\n');
  return text;
}

}  // namespace

// State shared by the calling threads and the sender. It stays at one heap address, so the raw
// pointer held by the sender thread remains valid when ownership moves into EnvelopeClient.
// `options` is declared first because `scope` and `auth_header` are initialised from it.
struct EnvelopeClient::Impl {
  explicit Impl(ClientOptions opts)
      : options(std::move(opts)),
        scope(options.max_breadcrumbs),
        auth_header("X-Sentry-Auth: Sentry sentry_version=7, sentry_key=" + options.dsn.public_key +
                    ", sentry_client=" + options.client_name) {}

  void run(std::stop_token stop);
  void post(const std::string& envelope, const std::stop_token& stop);

  const ClientOptions options;
  Scope scope;
  const std::string auth_header;
  // Once the sender runs, only that thread drives this handle; the stop callback merely calls
  // curl_multi_wakeup(), which libcurl allows from another thread.
  CurlMulti multi;

  // A plain mutex: the sender waits on it with condition variables. Nothing
  // that can throw runs while it is held except queue growth, which leaves
  // the queue as it was.
  std::mutex mutex;
  std::condition_variable_any work_ready;  // queue gained an entry
  std::condition_variable idle;            // queue empty and nothing in flight
  std::deque<PendingEvent> queue;          // guarded by mutex
  bool in_flight = false;                  // guarded by mutex
  bool accepting = true;                   // guarded by mutex
  std::atomic<bool> closed{false};

  // Last: stopped and joined before anything it uses goes away.
  OwnedThread<void> sender;
};

void EnvelopeClient::Impl::run(std::stop_token stop) {
  // A stop request wakes a transfer that waits on the network.
  std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi.get()); });
  while (true) {
    PendingEvent next;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Clearing the flag here, at the top of the loop, covers every way out of post(), early
      // returns included. Waiters are told under the same lock, so they cannot miss the change.
      in_flight = false;
      if (queue.empty()) idle.notify_all();
      work_ready.wait(lock, stop, [&] { return !queue.empty(); });
      // Checked before the queue is touched: after a stop request the remaining entries are left
      // unsent.
      if (stop.stop_requested()) return;
      next = std::move(queue.front());
      queue.pop_front();
      in_flight = true;
    }
    // Runs without the lock, so callers can go on queueing during a slow transfer.
    post(envelope_text(options, next), stop);
  }
}

// Makes one attempt with a fresh handle and reports no outcome. `envelope` must outlive the
// transfer, because CURLOPT_POSTFIELDS keeps the pointer and does not copy the bytes.
void EnvelopeClient::Impl::post(const std::string& envelope, const std::stop_token& stop) {
  CurlEasy easy(curl_easy_init());
  if (!easy) return;
  CurlList headers;
  if (!append_header(headers, "Content-Type: application/x-sentry-envelope") || !append_header(headers, auth_header) ||
      !append_header(headers, "Expect:")) {
    return;
  }
  CURL* handle = easy.get();
  std::string url = options.dsn.envelope_url();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, options.client_name.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.transfer_timeout.count()));
  // Keeps libcurl from using signals for time-outs, which would affect the whole process from this
  // thread.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Do not wait for a name lookup that is still running when a transfer is
  // abandoned at shutdown.
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard_body);

  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return;
  while (!stop.stop_requested()) {
    int running = 0;
    // No running transfer means it has ended, well or badly. Otherwise the poll sleeps until there
    // is network activity, a wakeup or the interval's end; a wakeup sent just before the poll
    // makes it return at once, so a stop request is not lost.
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK || running == 0) break;
    if (curl_multi_poll(multi.get(), nullptr, 0, kPollInterval_ms, nullptr) != CURLM_OK) break;
  }
  // The answer does not matter: a report that did not arrive is dropped.
  curl_multi_remove_handle(multi.get(), handle);
}

Result<std::shared_ptr<EnvelopeClient>> start_envelope_client(ClientOptions options) {
  constexpr std::string_view kStep = "start reporting client";
  if (auto ready = init_curl_once(); !ready) return fail(kStep, ready.error());
  auto impl = std::make_unique<EnvelopeClient::Impl>(std::move(options));
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return fail(kStep, "cannot create a transfer handle");
  try {
    // Started last, since run() uses `multi` straight away.
    impl->sender = OwnedThread<void>([raw = impl.get()](std::stop_token stop) { raw->run(std::move(stop)); });
  } catch (const std::system_error& e) {
    return fail(kStep, e.what());
  }
  return std::make_shared<EnvelopeClient>(std::move(impl));
}

EnvelopeClient::EnvelopeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// After an explicit close() this returns at once; otherwise it can block for the shutdown
// time-out.
EnvelopeClient::~EnvelopeClient() { close(impl_->options.shutdown_timeout); }

bool EnvelopeClient::flush(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // The sender removes an entry before it posts it, so an empty queue alone would end the wait
  // while the last report is still on its way. True means that the work was finished, not that the
  // server accepted it.
  return impl_->idle.wait_for(lock, timeout, [&] { return impl_->queue.empty() && !impl_->in_flight; });
}

void EnvelopeClient::close(std::chrono::milliseconds timeout) {
  // The exchange lets one caller through, even when several threads close at once. The others
  // return without waiting for the first to finish.
  if (impl_->closed.exchange(true)) return;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // Refusing new events before the wait keeps other threads from refilling the queue and holding
    // up the shutdown.
    impl_->accepting = false;
    impl_->idle.wait_until(lock, deadline, [&] { return impl_->queue.empty() && !impl_->in_flight; });
  }
  // Whatever is still in flight is abandoned now, and the rest dropped.
  impl_->sender.request_stop();
  static_cast<void>(impl_->sender.join());
}

void EnvelopeClient::store_tag(std::string key, std::string value) {
  impl_->scope.set_tag(std::move(key), std::move(value));
}

void EnvelopeClient::store_user(std::optional<std::string> user_id) { impl_->scope.set_user(std::move(user_id)); }

void EnvelopeClient::store_breadcrumb(Breadcrumb crumb) { impl_->scope.add_breadcrumb(std::move(crumb)); }

void EnvelopeClient::send_event(Event event) {
  // Stamped before queueing, so time spent in the queue does not shift the moment the event
  // reports.
  if (!event.timestamp) event.timestamp = Clock::now();
  // The id and the scope copy are made before the queue's mutex is taken, which keeps the two
  // locks from nesting and the critical section short.
  PendingEvent pending{new_event_id(), std::move(event), impl_->scope.snapshot()};
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The entry being sent no longer counts: with max_queued at 100, one report can be in flight
    // while 100 more wait.
    if (!impl_->accepting || impl_->queue.size() >= impl_->options.max_queued) return;
    impl_->queue.push_back(std::move(pending));
  }
  impl_->work_ready.notify_one();
}

std::string new_event_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom() may deliver fewer bytes than asked for, so the loop continues where the last call
  // stopped.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // When the system call fails, all 16 bytes are drawn again from the library's random device,
  // including those already filled.
  if (filled < bytes.size()) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char byte : bytes) {
    // High half first: the byte 0xA7 becomes "a7", and 16 bytes make 32 digits.
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 0x0F]);
  }
  return id;
}

}  // namespace zuvor::platform::reporting
