// A loopback storage for the upload tests: PUTs of a whole object or of
// resumable chunks ("content-range: bytes a-b/size"; "bytes */size" asks
// what it holds), stored to a file as the body bytes arrive, so that what
// it holds is exactly what it really received.
//
// Faults at absolute object offsets while a body streams in: a reset (the
// bytes before it are kept), a stall (no reading for a while), and per
// request a status to answer instead of taking the chunk (503, or 308
// without progress), or a close right after the head.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zuvor::testing {

class ResumableStorage {
 public:
  // How one request went, as the storage saw it.
  struct Logged {
    bool query = false;          // a status query ("bytes */size")
    std::uint64_t first = 0;     // the chunk's first byte (0 for a whole PUT)
    std::uint64_t declared = 0;  // its content-length
    std::uint64_t held_before = 0;
    std::uint64_t received = 0;  // body bytes that arrived
    int status = 0;              // 0: no answer (reset or closed)
    bool refused = false;        // a refusal was applied: nothing of it kept
    std::string content_range;
  };

  // What to do to the next chunk or whole PUT instead of taking it.
  // ok_200: takes the body but answers 200 as if the object were complete.
  enum class Refusal { none, status_503, no_progress_308, close_after_head, ok_200 };

  explicit ResumableStorage(std::filesystem::path object_file);
  ~ResumableStorage();
  ResumableStorage(const ResumableStorage&) = delete;
  ResumableStorage& operator=(const ResumableStorage&) = delete;

  std::string url(std::string_view path = "/session") const;

  // Each fault fires once, on the first body that passes its offset.
  void reset_at(std::uint64_t offset);
  void stall_at(std::uint64_t offset, std::chrono::milliseconds duration);
  // For the next PUTs with a body, in order.
  void refuse_next(std::vector<Refusal> refusals);
  // Every chunk is answered 308 with the range held before it, its bytes
  // dropped: a storage that never shows progress.
  void never_progress(bool on);
  // Called with the object offset reached, after every piece of body taken.
  void on_received(std::function<void(std::uint64_t)> hook);

  std::vector<Logged> log() const;
  // Waits until the log holds `count` requests (a closed connection is
  // logged when the storage notices the close).
  bool wait_for_log(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::uint64_t held() const;
  std::filesystem::path object_file() const { return object_file_; }

  struct Impl;

 private:
  std::filesystem::path object_file_;
  std::unique_ptr<Impl> impl_;
};

// The SHA-256 of a file, in lower-case hex.
std::string sha256_of_file(const std::filesystem::path& path);

}  // namespace zuvor::testing
