// Hand-made MP4 box files and a way to run the ffmpeg tools, for the tests of
// the box scan, the orphan repair and the recovery.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zuvor::video::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_be(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A box with a 32-bit size field: header plus `payload` zero bytes.
inline Bytes box(std::string_view type, std::uint64_t payload = 0) {
  Bytes out;
  put_be(out, 8 + payload, 4);
  out.insert(out.end(), type.begin(), type.end());
  out.resize(out.size() + payload, 0);
  return out;
}

// A header whose 32-bit size field says `size32`, followed by `payload` bytes.
inline Bytes raw_box(std::uint32_t size32, std::string_view type, std::uint64_t payload = 0) {
  Bytes out;
  put_be(out, size32, 4);
  out.insert(out.end(), type.begin(), type.end());
  out.resize(out.size() + payload, 0);
  return out;
}

// A box with size field 1 and the given 64-bit size, then `payload` bytes.
inline Bytes large_box(std::string_view type, std::uint64_t large_size, std::uint64_t payload) {
  Bytes out;
  put_be(out, 1, 4);
  out.insert(out.end(), type.begin(), type.end());
  put_be(out, large_size, 8);
  out.resize(out.size() + payload, 0);
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fragmented file: ftyp, moov, `fragments` moof + mdat pairs. Each mdat
// holds `mdat_payload` bytes.
inline Bytes fragmented_file(int fragments, std::uint64_t mdat_payload = 200) {
  Bytes out = concat({box("ftyp", 16), box("moov", 600)});
  for (int i = 0; i < fragments; ++i) {
    auto pair = concat({box("moof", 100), box("mdat", mdat_payload)});
    out.insert(out.end(), pair.begin(), pair.end());
  }
  return out;
}

// A fresh directory under the test temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvor-video-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ToolRun {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

// Runs a program with its arguments (no shell), stdin from /dev/null.
inline ToolRun run_tool(const std::vector<std::string>& args) {
  ToolRun run;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return run;
  pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* null_in = std::fopen("/dev/null", "r");
    if (null_in != nullptr) ::dup2(::fileno(null_in), 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A fragmented H.264 + AAC recording made by ffmpeg: a keyframe, and so a
// fragment, every `keyframe_frames` frames at 30 frames a second.
inline bool make_fragmented_recording(const std::filesystem::path& path, int seconds, int keyframe_frames = 30) {
  auto run = run_tool({"ffmpeg",     "-v",
                       "error",      "-y",
                       "-f",         "lavfi",
                       "-i",         "testsrc=size=320x240:rate=30",
                       "-f",         "lavfi",
                       "-i",         "sine=frequency=440:sample_rate=48000",
                       "-t",         std::to_string(seconds),
                       "-c:v",       "libx264",
                       "-preset",    "ultrafast",
                       "-pix_fmt",   "yuv420p",
                       "-g",         std::to_string(keyframe_frames),
                       "-bf",        "0",
                       "-c:a",       "aac",
                       "-movflags",  "frag_keyframe+empty_moov+default_base_moof",
                       path.string()});
  return run.exit_code == 0;
}

// The duration ffprobe reads after decoding every video frame, in seconds;
// negative when ffprobe refuses the file or reports a decoding error.
inline double ffprobe_decoded_duration(const std::filesystem::path& path) {
  auto run = run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                       "stream=nb_read_frames:format=duration", "-of", "default=noprint_wrappers=1", path.string()});
  if (run.exit_code != 0 || run.output.find('[') != std::string::npos) return -1;
  auto at = run.output.find("duration=");
  auto frames = run.output.find("nb_read_frames=");
  if (at == std::string::npos || frames == std::string::npos) return -1;
  if (std::atoi(run.output.c_str() + frames + 15) <= 0) return -1;
  return std::atof(run.output.c_str() + at + 9);
}

}  // namespace zuvor::video::testing
