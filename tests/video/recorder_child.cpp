// A process that starts a full-screen recording without audio into a data
// directory and holds it until it is killed, for the tests of what a crash
// leaves behind.
//
//   video_recorder_child DATA_DIR
//       prints "started" once the recording runs, or "start failed <text>"
#include <unistd.h>

#include <cstdio>

#include "video/recorder.h"

int main(int argc, char** argv) {
  using namespace zuvor;
  if (argc != 2) return 2;
  if (auto started = video::start_windows_recording(argv[1], video::FullscreenScope{}, {}); !started) {
    std::printf("start failed %s\n", started.error().c_str());
    return 1;
  }
  std::printf("started\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
