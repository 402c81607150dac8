/*
 * Implements the capture layer on PulseAudio's asynchronous API and makes it look synchronous to
 * callers. A host shares one connection and one mainloop thread with its streams. A query takes
 * the lock, ensures the connection, starts an operation and sleeps until a callback on the
 * mainloop thread fills a result on the caller's stack and signals. Recorded bytes take another
 * path: the read callback collects them, cuts them into 10 ms fragments and passes these to the
 * consumer on the mainloop thread. A stream must be built first and then played, since it opens
 * corked.
 */
#include "platform/audio/pulse_host.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string_view>
#include <utility>

namespace zuvor::platform::audio {

namespace {

// A fragment is 10 ms: the mixers wake every 10 ms, and a 44.1 kHz or 48 kHz
// fragment then converts to a whole number of frames at either mix rate.
constexpr std::uint32_t kFragmentsPerSecond = 100;

// Reads the context's last error, so it must be called before the context is dropped; with a null
// context the text is that of PA_ERR_UNKNOWN.
std::string pa_error_text(pa_context* context) {
  const int code = context != nullptr ? pa_context_errno(context) : PA_ERR_UNKNOWN;
  return pa_strerror(code);
}

// The shared state of a host and its streams: one threaded mainloop and the
// connection to the server. Every member is used with the mainloop lock held.
class Core {
 public:
  // Starts the thread but does not contact the server. If the loop cannot be created or started,
  // loop_ stays null and connect() reports that as an error, so construction itself does not
  // signal the failure.
  explicit Core(PulseHostOptions options) : options_(std::move(options)) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_set_name(loop_, "zuvor-audio");
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  ~Core() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    // The context uses the loop's API, so it goes first, under the lock. The lock must be released
    // before the stop, because stopping waits for the mainloop thread to end and that thread needs
    // the lock to get there.
    drop_context();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::chrono::milliseconds timeout() const { return options_.timeout_ms; }

  // Holds the mainloop lock (not when already on the mainloop's own thread,
  // where callbacks run with it held).
  class Lock {
   public:
    // Taking the lock on the mainloop thread is not allowed by PulseAudio, hence the thread check.
    // This makes locking possible from a callback, but not waiting: that thread is the one that
    // would have to deliver the awaited signal.
    explicit Lock(const Core& core)
        : loop_(core.loop_), owned_(loop_ != nullptr && pa_threaded_mainloop_in_thread(loop_) == 0) {
      if (owned_) pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() {
      if (owned_) pa_threaded_mainloop_unlock(loop_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    // Declared before owned_, whose initializer reads it; members are initialized in declaration
    // order.
    pa_threaded_mainloop* loop_;
    bool owned_;
  };

  // A timer that wakes the waiters when the time limit is over. Lock held.
  class Deadline {
   public:
    // Each deadline grants the full time limit afresh, so a call with several waits can last
    // longer than the limit. With 2000 ms, connecting to the server and then opening a stream may
    // take close to 4000 ms together.
    explicit Deadline(Core& core) : core_(core) {
      pa_mainloop_api* api = pa_threaded_mainloop_get_api(core.loop_);
      timeval when{};
      pa_gettimeofday(&when);
      // The timer takes an absolute wall clock time, and the addition is in microseconds: 2000 ms
      // becomes 2,000,000.
      pa_timeval_add(&when, static_cast<pa_usec_t>(core.options_.timeout_ms.count()) * PA_USEC_PER_MSEC);
      event_ = api->time_new(api, &when, &Deadline::on_time, this);
    }
    ~Deadline() {
      // The timer holds a pointer to this object, so it is freed before the object goes out of
      // scope; the lock keeps it from firing meanwhile.
      if (event_ != nullptr) pa_threaded_mainloop_get_api(core_.loop_)->time_free(event_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool expired() const { return expired_; }

   private:
    static void on_time(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
      auto* deadline = static_cast<Deadline*>(self);
      deadline->expired_ = true;
      // Setting the flag alone would not end a wait: the waiter sleeps until it is signalled and
      // then checks expired() itself.
      pa_threaded_mainloop_signal(deadline->core_.loop_, 0);
    }
    Core& core_;
    pa_time_event* event_ = nullptr;
    bool expired_ = false;
  };

  std::string timed_out_text() const {
    return "the sound server did not answer within " + std::to_string(options_.timeout_ms.count()) + " ms";
  }

  // A ready connection, made now when there is none or the old one failed.
  // Lock held.
  Status connect() {
    // Called at the start of each query, which makes a lost connection heal on next use. Streams
    // belong to the context they were created on, so they are not carried over to a new one and
    // have to be built again.
    if (loop_ == nullptr) return fail("start the audio mainloop failed");
    if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return {};
    drop_context();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "zuvor");
    if (context_ == nullptr) return fail("create the sound server context failed");
    pa_context_set_state_callback(context_, &Core::on_context_state, this);
    const char* server = options_.server ? options_.server->c_str() : nullptr;
    // With NOAUTOSPAWN the client library does not start a sound server when none is running; the
    // call fails instead. A null server name selects PulseAudio's default server.
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      // The text is taken first, because drop_context() clears context_ and the error code goes
      // with it.
      std::string text = pa_error_text(context_);
      drop_context();
      return fail("connect to the sound server", text);
    }
    Deadline deadline(*this);
    for (;;) {
      // The state is checked before each sleep, and again after it, since a signal may come from
      // another query or stream on the same loop and says nothing about this connection.
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) {
        std::string text = pa_error_text(context_);
        drop_context();
        return fail("connect to the sound server", text);
      }
      if (deadline.expired()) {
        drop_context();
        return fail("connect to the sound server", timed_out_text());
      }
      // Gives up the lock while asleep, so that the mainloop thread can run the callbacks, and
      // holds it again on return.
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // Waits for a query to finish within the time limit. Lock held; takes the
  // operation's reference.
  Status wait(pa_operation* operation) {
    // PulseAudio returns a null operation when it could not even start the request; the reason is
    // then in the context's error code.
    if (operation == nullptr) return fail("query the sound server", pa_error_text(context_));
    Deadline deadline(*this);
    // Ends in one of three ways: the operation is done, it was cancelled because its connection or
    // stream went away, or the deadline passed. In the second case the context's or stream's state
    // callback supplies the wakeup.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !deadline.expired()) {
      pa_threaded_mainloop_wait(loop_);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // Callers pass pointers to locals as callback data. Cancelling guarantees that the callback no
    // longer runs after this function returns and those locals are gone.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!done) return fail("query the sound server", deadline.expired() ? timed_out_text() : "cancelled");
    return {};
  }

  // Wakes all waiters on the loop, whichever result they wait for, so a wait has to sit in a loop
  // that checks its own condition.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  static void on_context_state(pa_context*, void* self) { static_cast<Core*>(self)->signal(); }

  // Lock held. The callback is removed before the disconnect, which itself changes the state and
  // would otherwise call back into this object. Does nothing when there is no context, so it can
  // be called repeatedly.
  void drop_context() {
    if (context_ == nullptr) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  PulseHostOptions options_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// A copy of the fields needed from a source. The server's info structure and its strings are valid
// only during the callback, so nothing may keep a pointer into them.
struct SourceEntry {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  bool is_monitor = false;
  pa_sample_spec spec{};
};

struct SinkEntry {
  std::string name;
  std::string description;
  // Name of the source that carries what this sink plays; opening it is how loopback recording
  // works.
  std::string monitor_source;
  pa_sample_spec spec{};
};

struct ServerEntry {
  std::string default_sink;
  std::string default_source;
};

// Where an info callback gathers its results. It lives on the stack of the waiting caller, and
// core must be set before the query starts because the callback signals through it.
template <class Entry>
struct Collected {
  Core* core = nullptr;
  std::vector<Entry> entries;
  bool failed = false;
};

SourceEntry source_entry(const pa_source_info& info) {
  // A source that monitors no sink has PA_INVALID_INDEX here; a different value marks it as the
  // recording side of a playback device.
  return SourceEntry{info.index, info.name != nullptr ? info.name : "",
                     info.description != nullptr ? info.description : "", info.monitor_of_sink != PA_INVALID_INDEX,
                     info.sample_spec};
}

// Runs once per source with eol 0 and then a last time without an entry: positive at the end of
// the list, negative on an error. Only that last call signals, so the waiter is not woken for each
// entry.
void on_source_info(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* out = static_cast<Collected<SourceEntry>*>(data);
  if (eol < 0) out->failed = true;
  if (eol == 0 && info != nullptr) out->entries.push_back(source_entry(*info));
  if (eol != 0) out->core->signal();
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* out = static_cast<Collected<SinkEntry>*>(data);
  if (eol < 0) out->failed = true;
  if (eol == 0 && info != nullptr) {
    out->entries.push_back(
        SinkEntry{info->name != nullptr ? info->name : "", info->description != nullptr ? info->description : "",
                  info->monitor_source_name != nullptr ? info->monitor_source_name : "", info->sample_spec});
  }
  if (eol != 0) out->core->signal();
}

// Server information comes as a single reply without an end marker, so a null info is the sign of
// failure and the one call also signals.
void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* out = static_cast<Collected<ServerEntry>*>(data);
  if (info != nullptr) {
    out->entries.push_back(ServerEntry{info->default_sink_name != nullptr ? info->default_sink_name : "",
                                       info->default_source_name != nullptr ? info->default_source_name : ""});
  } else {
    out->failed = true;
  }
  out->core->signal();
}

// PulseAudio converts between formats for us: a device that does not run
// signed 16-bit is read as 32-bit float, which keeps its full range.
DeviceConfig config_from_spec(const pa_sample_spec& spec) {
  // Only little-endian 16-bit counts as i16. A 32-bit integer device at 48000 Hz with 2 channels
  // is reported as f32, 48000, 2; rate and channel count pass through unchanged.
  return DeviceConfig{spec.format == PA_SAMPLE_S16LE ? SampleFormat::i16 : SampleFormat::f32, spec.rate, spec.channels};
}

Device input_device_of(const SourceEntry& source) {
  // For a microphone the id and the name to open are the same.
  return Device{DeviceRole::input, source.name, source.description, source.name};
}

Device output_device_of(const SinkEntry& sink) {
  // The name identifies the sink, while the capture key is its monitor source; passing the sink's
  // name to a recording stream would not name a source.
  return Device{DeviceRole::output, sink.name, sink.description, sink.monitor_source};
}

// Recovers the sample type from a callback's signature, so that deliver() can build a buffer of
// the right type for whichever alternative the variant holds.
template <class Fn>
struct SampleOf;
template <class S>
struct SampleOf<std::function<void(std::span<const S>)>> {
  using type = S;
};

// One recording stream. It shares ownership of the Core, so the mainloop and connection outlive
// the host object if a stream is still open. The callbacks run on the mainloop thread with the
// lock held, which is what protects the members below.
class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<Core> core, DataCallback data, ErrorCallback error, std::size_t frame_bytes,
              std::size_t fragment_bytes)
      : core_(std::move(core)),
        data_(std::move(data)),
        error_(std::move(error)),
        frame_bytes_(frame_bytes),
        fragment_bytes_(fragment_bytes) {}

  ~PulseStream() override {
    // Waits for a running callback to finish, since callbacks hold this lock. After detach() under
    // the lock no new one can start, which gives the guarantee promised for the destructor.
    Core::Lock lock(*core_);
    detach();
  }

  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // Connects for recording and waits until the server accepted the stream.
  // Lock held.
  Status connect(const Device& device, const StreamConfig& config, pa_sample_format_t format) {
    const pa_sample_spec spec{format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (pa_sample_spec_valid(&spec) == 0) return fail("invalid sample specification");
    stream_ = pa_stream_new(core_->context(), "zuvor capture", &spec, nullptr);
    if (stream_ == nullptr) return fail(pa_error_text(core_->context()));
    // Set before connecting, so that the state changes of the connection attempt signal the wait
    // loop below.
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server's default. Only maxlength and fragsize matter for
    // recording; the other three concern playback.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // Asks for the fragment size that deliver_fragments() cuts to, which keeps latency low, but
    // the server may send other sizes, hence the buffering in pending_.
    attr.fragsize = static_cast<std::uint32_t>(fragment_bytes_);
    // Not moved to another device when this one goes away: the stream fails
    // and its consumer is told, instead of silently recording something else.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    // A null source name lets the server choose its default source.
    const char* source = device.capture_key.empty() ? nullptr : device.capture_key.c_str();
    if (pa_stream_connect_record(stream_, source, &attr, flags) < 0) return fail(pa_error_text(core_->context()));
    Core::Deadline deadline(*core_);
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) {
        // From here on a failure is reported through the error callback. Before this point it is
        // returned from connect(), so the caller hears of it once.
        ready_ = true;
        return {};
      }
      if (!PA_STREAM_IS_GOOD(state)) return fail(pa_error_text(core_->context()));
      if (deadline.expired()) return fail(core_->timed_out_text());
      pa_threaded_mainloop_wait(core_->loop());
    }
  }

  Status play() override {
    Core::Lock lock(*core_);
    // A stream that has failed since it was built cannot be started again; the check turns that
    // into an error result.
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return fail(std::string("the stream is not connected"));
    }
    struct Corked {
      Core* core;
      int success = 0;
    } corked{core_.get()};
    // Captures nothing, so it converts to the plain function pointer PulseAudio expects; its state
    // travels through the data pointer.
    auto on_done = [](pa_stream*, int success, void* data) {
      auto* out = static_cast<Corked*>(data);
      out->success = success;
      out->core->signal();
    };
    if (auto waited = core_->wait(pa_stream_cork(stream_, 0, on_done, &corked)); !waited) return waited;
    // A finished operation only means that the server replied. Whether it accepted the uncorking
    // is told separately by the success flag.
    if (corked.success == 0) return fail(pa_error_text(core_->context()));
    return {};
  }

  // Lock held.
  void detach() {
    if (stream_ == nullptr) return;
    // Callbacks are removed first, because disconnecting changes the stream's state and would
    // otherwise enter on_state() during teardown.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    // Only a stream being created or ready can be disconnected; one that failed or was never
    // connected just gives up its reference.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

 private:
  static void on_state(pa_stream* stream, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // Reports a failure only after a successful connect, and only once per stream. The signal
    // below is sent regardless, for a connect() or play() that is waiting.
    if (state == PA_STREAM_FAILED && me->ready_ && !me->failure_reported_) {
      me->failure_reported_ = true;
      me->report(StreamError{StreamErrorKind::device_not_available, pa_error_text(me->core_->context())});
    }
    me->core_->signal();
  }

  static void on_overflow(pa_stream*, void* self) {
    static_cast<PulseStream*>(self)->report(
        StreamError{StreamErrorKind::buffer_overrun, "the capture buffer overflowed; samples were lost"});
  }

  static void on_read(pa_stream* stream, std::size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    // Empties the server's buffer completely, as several chunks may be queued by the time the
    // callback runs.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t length = 0;
      if (pa_stream_peek(stream, &data, &length) < 0) {
        me->report(StreamError{StreamErrorKind::other, pa_error_text(me->core_->context())});
        return;
      }
      // Zero length means the buffer is empty, and then pa_stream_drop() must not be called. A
      // hole has a null pointer but a length above zero, and does have to be dropped, or the next
      // peek would return it again.
      if (length == 0) break;
      // A hole (data == nullptr) carries no samples: skip it.
      if (data != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        me->pending_.insert(me->pending_.end(), bytes, bytes + length);
      }
      pa_stream_drop(stream);
    }
    me->deliver_fragments();
  }

  // Passes on whole fragments and keeps the rest. For 48 kHz stereo i16 a fragment is 1920 bytes:
  // with 4000 bytes pending, two are delivered, offset ends at 3840 and 160 bytes wait for the
  // next read.
  void deliver_fragments() {
    std::size_t offset = 0;
    while (pending_.size() - offset >= fragment_bytes_) {
      deliver(pending_.data() + offset, fragment_bytes_);
      offset += fragment_bytes_;
    }
    // Erased once after the loop, so the remaining bytes are moved a single time however many
    // fragments went out.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  void deliver(const std::uint8_t* bytes, std::size_t length) {
    // The callers up the stack are C code of the PulseAudio library, through which an exception
    // must not pass. A throwing consumer loses that fragment, and the stream goes on.
    try {
      std::visit(
          [&](auto& callback) {
            using Sample = typename SampleOf<std::decay_t<decltype(callback)>>::type;
            // Calling an empty function would throw, so a stream without a data callback quietly
            // discards its fragments.
            if (!callback) return;
            // Copied out so that the samples are aligned for their type.
            std::vector<Sample> samples(length / sizeof(Sample));
            std::memcpy(samples.data(), bytes, samples.size() * sizeof(Sample));
            callback(std::span<const Sample>(samples));
          },
          data_);
    } catch (const std::exception& e) {
      std::cerr << "[audio] capture callback failed: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "[audio] capture callback failed\n";
    }
  }

  void report(const StreamError& error) {
    if (!error_) return;
    // Same barrier as in deliver(): nothing thrown by the consumer may reach the C library.
    try {
      error_(error);
    } catch (...) {
      std::cerr << "[audio] stream error callback failed\n";
    }
  }

  std::shared_ptr<Core> core_;
  DataCallback data_;
  ErrorCallback error_;
  std::size_t frame_bytes_;
  std::size_t fragment_bytes_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  bool failure_reported_ = false;
  std::vector<std::uint8_t> pending_;  // bytes short of a whole fragment
};

// Answers device questions by asking the server afresh each time, without a cache, so changed
// defaults and newly plugged devices show up on the next call. Public methods take the lock; the
// private query helpers expect it to be held.
class PulseHost final : public Host {
 public:
  explicit PulseHost(const PulseHostOptions& options) : core_(std::make_shared<Core>(options)) {}

  std::optional<Device> default_input_device() override {
    Core::Lock lock(*core_);
    auto server = server_info();
    // The interface has no error channel for the defaults, so a failed query is logged and looks
    // to the caller like a system without a default device.
    if (!server) return log_none("default input", server.error());
    if (server->default_source.empty()) return std::nullopt;
    auto sources = sources_named(server->default_source);
    if (!sources) return log_none("default input", sources.error());
    // An empty list means that the named source was not found, for instance because it vanished
    // between the two queries; the lock is released during waits.
    if (sources->empty() || sources->front().is_monitor) return std::nullopt;
    return input_device_of(sources->front());
  }

  std::optional<Device> default_output_device() override {
    Core::Lock lock(*core_);
    auto server = server_info();
    if (!server) return log_none("default output", server.error());
    if (server->default_sink.empty()) return std::nullopt;
    auto sink = sink_named(server->default_sink);
    if (!sink) return log_none("default output", sink.error());
    if (!*sink) return std::nullopt;
    return output_device_of(**sink);
  }

  Result<std::vector<Device>> input_devices() override {
    Core::Lock lock(*core_);
    if (auto connected = core_->connect(); !connected) return fail(connected.error());
    Collected<SourceEntry> out;
    out.core = core_.get();
    if (auto waited = core_->wait(pa_context_get_source_info_list(core_->context(), &on_source_info, &out)); !waited) {
      return fail(waited.error());
    }
    if (out.failed) return fail("list sources", pa_error_text(core_->context()));
    // Sorting by the server's index keeps the list order independent of the order in which the
    // replies arrive.
    std::ranges::sort(out.entries, {}, &SourceEntry::index);
    std::vector<Device> devices;
    for (const auto& source : out.entries) {
      if (!source.is_monitor) devices.push_back(input_device_of(source));
    }
    return devices;
  }

  Result<DeviceConfig> default_input_config(const Device& device) override {
    Core::Lock lock(*core_);
    // Looks up by capture key, the source that would actually be opened, rather than by the
    // optional name.
    auto sources = sources_named(device.capture_key);
    if (!sources) return fail(sources.error());
    if (sources->empty()) return fail("no such device: " + device.capture_key);
    return config_from_spec(sources->front().spec);
  }

  Result<DeviceConfig> default_output_config(const Device& device) override {
    Core::Lock lock(*core_);
    const std::string name = device.name.value_or("");
    // Asks for the sink itself, by name, and not for the monitor source in the capture key.
    auto sink = sink_named(name);
    if (!sink) return fail(sink.error());
    if (!*sink) return fail("no such device: " + name);
    return config_from_spec((*sink)->spec);
  }

  Result<std::unique_ptr<Stream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                     SampleFormat format, DataCallback data,
                                                     ErrorCallback error) override {
    pa_sample_format_t pa_format = PA_SAMPLE_INVALID;
    std::size_t sample_bytes = 0;
    bool matches = false;
    switch (format) {
      case SampleFormat::i16:
        pa_format = PA_SAMPLE_S16LE;
        sample_bytes = 2;
        matches = std::holds_alternative<std::function<void(std::span<const std::int16_t>)>>(data);
        break;
      case SampleFormat::f32:
        pa_format = PA_SAMPLE_FLOAT32LE;
        sample_bytes = 4;
        matches = std::holds_alternative<std::function<void(std::span<const float>)>>(data);
        break;
      default:
        // Unsigned 16-bit and unknown formats are refused here, before the server is contacted.
        return fail("the sound server cannot record " + std::string(short_name(format)) + " samples");
    }
    // A mismatch would make deliver() read the bytes as the wrong sample type, so it is rejected
    // up front.
    if (!matches) return fail(std::string("the data callback does not match the sample type"));
    if (config.channels == 0 || config.sample_rate == 0) return fail(std::string("invalid stream configuration"));
    const std::size_t frame_bytes = sample_bytes * config.channels;
    // 44100 Hz gives 441 frames and 48000 Hz gives 480. Below 100 Hz the division yields 0, and
    // the minimum of 1 keeps the fragment from being empty, which would make deliver_fragments()
    // loop forever.
    const std::size_t fragment_frames = std::max<std::size_t>(1, config.sample_rate / kFragmentsPerSecond);

    Core::Lock lock(*core_);
    if (auto connected = core_->connect(); !connected) return fail(connected.error());
    auto stream = std::make_unique<PulseStream>(core_, std::move(data), std::move(error), frame_bytes,
                                                fragment_frames * frame_bytes);
    if (auto connected = stream->connect(device, config, pa_format); !connected) {
      // The lock is still held here, and the stream's destructor takes it again on return. That
      // works because the mainloop lock is recursive and the destructor finds nothing left to
      // detach.
      stream->detach();
      return fail(connected.error());
    }
    return std::unique_ptr<Stream>(std::move(stream));
  }

 private:
  static std::nullopt_t log_none(std::string_view what, const std::string& error) {
    std::cerr << "[audio] " << what << ": " << error << "\n";
    return std::nullopt;
  }

  // Lock held for all three.
  Result<ServerEntry> server_info() {
    if (auto connected = core_->connect(); !connected) return fail(connected.error());
    Collected<ServerEntry> out;
    out.core = core_.get();
    if (auto waited = core_->wait(pa_context_get_server_info(core_->context(), &on_server_info, &out)); !waited) {
      return fail(waited.error());
    }
    // The reply is a single entry, so an empty list is treated as a failure too.
    if (out.failed || out.entries.empty()) return fail("read server information", pa_error_text(core_->context()));
    return out.entries.front();
  }

  // Returns an empty list for an unknown name, and an error only when the connection or the wait
  // failed. The failed flag is therefore not consulted.
  Result<std::vector<SourceEntry>> sources_named(const std::string& name) {
    if (auto connected = core_->connect(); !connected) return fail(connected.error());
    Collected<SourceEntry> out;
    out.core = core_.get();
    if (auto waited =
            core_->wait(pa_context_get_source_info_by_name(core_->context(), name.c_str(), &on_source_info, &out));
        !waited) {
      return fail(waited.error());
    }
    // An unknown name ends the query with an error: no such source.
    return out.entries;
  }

  // Has two levels of result: an error when the server could not be asked, and an empty optional
  // when it knows no such sink.
  Result<std::optional<SinkEntry>> sink_named(const std::string& name) {
    if (auto connected = core_->connect(); !connected) return fail(connected.error());
    Collected<SinkEntry> out;
    out.core = core_.get();
    if (auto waited =
            core_->wait(pa_context_get_sink_info_by_name(core_->context(), name.c_str(), &on_sink_info, &out));
        !waited) {
      return fail(waited.error());
    }
    if (out.entries.empty()) return std::optional<SinkEntry>{};
    return std::optional<SinkEntry>(out.entries.front());
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

// Starts the mainloop thread but makes no connection, so a missing sound server shows up only at
// the first query.
std::unique_ptr<Host> make_pulse_host(const PulseHostOptions& options) { return std::make_unique<PulseHost>(options); }

}  // namespace zuvor::platform::audio
