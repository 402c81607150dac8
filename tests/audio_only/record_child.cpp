// A process that makes one audio-only recording from the default microphone,
// for the tests that need the recording's process to run out of disk space
// or to die.
//
//   audio_only_record_child record SECONDS [FILE_SIZE_LIMIT_BYTES]
//       records, stops, prints "result " and the stop's answer as JSON
//   audio_only_record_child hold
//       records until it is killed
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio_only/recorder.h"

int main(int argc, char** argv) {
  using namespace zuvor;
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "record" && argc >= 4) {
    // Writes past the limit fail with EFBIG instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[3], nullptr, 10)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  }
  video::RecordingAudioOptions audio;
  audio.microphone = true;
  if (auto started = audio_only::start_audio_only_recording(audio); !started) {
    std::printf("start failed %s\n", started.error().c_str());
    return 1;
  }
  std::printf("started\n");
  std::fflush(stdout);
  if (mode == "hold") {
    for (;;) ::pause();
  }
  const double seconds = argc >= 3 ? std::strtod(argv[2], nullptr) : 1.0;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  auto stopped = audio_only::stop_audio_only_recording();
  Json answer = Json::object();
  answer["ok"] = stopped.has_value();
  if (stopped) {
    answer["stopped"] = audio_only::to_json(*stopped);
  } else {
    answer["error"] = stopped.error();
  }
  std::printf("result %s\n", write_json(answer).c_str());
  return 0;
}
