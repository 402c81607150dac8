#include "platform/audio/audio_host.h"

#include <atomic>

#include "platform/audio/pulse_host.h"

namespace zuvor::platform::audio {

namespace {
std::atomic<Host*> installed_host{nullptr};
}  // namespace

std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i16:
      return "i16";
    case SampleFormat::u16:
      return "u16";
    case SampleFormat::f32:
      return "f32";
    case SampleFormat::other:
      break;
  }
  return "other";
}

Host& default_host() {
  if (Host* host = installed_host.load()) return *host;
  // Made on first use and kept for the process: its mainloop thread serves
  // every stream the recorders open.
  static const std::unique_ptr<Host> system_host = make_pulse_host();
  return *system_host;
}

ScopedDefaultHost::ScopedDefaultHost(Host& host) : previous_(installed_host.exchange(&host)) {}

ScopedDefaultHost::~ScopedDefaultHost() { installed_host.store(previous_); }

}  // namespace zuvor::platform::audio
