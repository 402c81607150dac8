// The audio device layer on PulseAudio.
//
// One threaded mainloop per host; its thread runs every stream callback. The
// connection is made on first use and again after the server went away, each
// time within a time limit, so a server that does not answer makes a call
// fail instead of hanging it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_host.h"

namespace zuvor::platform::audio {

struct PulseHostOptions {
  // The server to talk to; absent means PulseAudio's own choice ($PULSE_SERVER,
  // the user's runtime directory...).
  std::optional<std::string> server;
  // How long connecting and each query may take. A recording start waits for
  // its audio without a limit of its own, so this bounds it; 3 s is far above
  // a local server's few milliseconds.
  std::chrono::milliseconds timeout_ms{3000};
};

std::unique_ptr<Host> make_pulse_host(const PulseHostOptions& options = {});

}  // namespace zuvor::platform::audio
