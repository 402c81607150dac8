// A recording process killed with SIGKILL leaves a file that is readable up
// to its last complete fragment, which is at most about 2 s old.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/media/media_test_util.h"
#include "video/fmp4_writer.h"

namespace zuvor::video {
namespace {

// What the writer may lose to a crash: the open fragment (at most 2 s of
// media time) and a margin for the frames between the last line the child
// printed and its death.
constexpr double kAllowedLoss_s = 2.5;

struct Killed {
  double written_s = 0;  // media time the child reported written
};

// Runs the child until it reports `target_s` of media time, then kills it.
Killed record_and_kill(const std::filesystem::path& path, double target_s) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execl(ZUVOR_RECORD_CHILD, ZUVOR_RECORD_CHILD, path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  Killed killed;
  long long ticks = 0;
  while (std::fscanf(in, "%lld", &ticks) == 1) {
    killed.written_s = static_cast<double>(ticks) / 1e7;
    if (killed.written_s >= target_s) break;
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  std::fclose(in);
  return killed;
}

TEST(Fmp4CrashTest, KilledRecordingIsReadableUpToItsLastFragment) {
  const auto dir = zuvor::testing::fresh_temp_dir("zuvor-fmp4-crash");
  for (double target : {0.9, 2.1, 4.5, 7.3}) {
    SCOPED_TRACE("killed after " + std::to_string(target) + " s");
    const auto path = dir / ("killed-" + std::to_string(static_cast<int>(target * 10)) + ".mp4");
    const Killed killed = record_and_kill(path, target);
    ASSERT_GE(killed.written_s, target);

    auto probe = zuvor::testing::ffprobe(path, true);
    ASSERT_TRUE(probe) << "ffprobe refused the file";
    const auto video = zuvor::testing::packets_of(*probe, "video");
    // What the file really holds: the last video packet's end.
    double held_s = 0;
    if (!video.empty()) {
      const auto& last = video.back();
      held_s = std::stod(last.value("pts_time", "0")) + std::stod(last.value("duration_time", "0"));
    }
    EXPECT_GE(held_s, killed.written_s - kAllowedLoss_s);

    // The source reader opens it and decodes a picture from it.
    if (killed.written_s > kAllowedLoss_s) {
      auto reader = open_source_reader(path);
      ASSERT_TRUE(reader) << reader.error();
      platform::media::MediaType rgb;
      rgb.major = platform::media::Major::video;
      rgb.subtype = platform::media::Subtype::rgb32;
      ASSERT_TRUE((*reader)->set_current_media_type(platform::media::kFirstVideoStream, rgb));
      auto read = (*reader)->read_sample(platform::media::kFirstVideoStream);
      ASSERT_TRUE(read);
      EXPECT_TRUE(read->sample.has_value());
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvor::video
