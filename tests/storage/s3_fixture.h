// The S3-compatible storage of the upload tests (tests/storage/s3_fixture.mjs
// under node), started once per test binary on first use and stopped when
// the binary ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/json.h"

// Runs a node script as a child process and talks to it over two pipes, one line of JSON per
// request and one per reply. The constructor ties the pipes to the child's standard input and
// output, then blocks until a first line brings the port. Later queries share those pipes, so they
// take turns under one mutex.
extern char** environ;

namespace zuvor::testing {

class S3Fixture {
 public:
  struct Object {
    std::uint64_t size = 0;
    std::string sha256;
  };

  static S3Fixture& shared() {
    // A constructor that throws leaves the static unset, so the next call tries to start the
    // script again.
    static S3Fixture fixture;
    return fixture;
  }

  std::uint16_t port() const { return port_; }
  std::string presign(const std::string& key, const std::string& content_type) {
    Json request = Json::object();
    request["op"] = "presign";
    request["key"] = key;
    request["contentType"] = content_type;
    return ask(request).value("url", std::string());
  }
  std::optional<Object> object(const std::string& key) {
    Json request = Json::object();
    request["op"] = "object";
    request["key"] = key;
    const Json reply = ask(request);
    // A reply without a hash, the empty object of a failed read included, counts as no such
    // object.
    if (!reply.contains("sha256")) return std::nullopt;
    return Object{reply["size"].get<std::uint64_t>(), reply["sha256"].get<std::string>()};
  }

  ~S3Fixture() {
    to_.reset();  // the script ends when its input closes
    from_.reset();
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  S3Fixture() {
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting in[1]; holding that write end itself, it would
    // never see its input close, and the destructor's waitpid would hang.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("s3 fixture: pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = ZUVOR_S3_FIXTURE;
    ::setenv("ZUVOR_WEB_DIR", ZUVOR_WEB_DIR, 1);
    ::setenv("NODE_NO_WARNINGS", "1", 1);
    char node[] = "node";
    char* argv[] = {node, script.data(), nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ) != 0)
      throw std::runtime_error("s3 fixture: spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_.reset(::fdopen(in[1], "w"));
    from_.reset(::fdopen(out[0], "r"));
    const Json ready = read_line();
    port_ = ready.value("port", std::uint16_t{0});
    if (port_ == 0) throw std::runtime_error("s3 fixture: no port");
  }

  Json read_line() {
    std::string line;
    int c = 0;
    while ((c = std::fgetc(from_.get())) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    auto parsed = parse_json(line);
    // A line that does not parse becomes an empty object, which gives the constructor port 0 and
    // presign an empty string.
    return parsed ? *parsed : Json::object();
  }

  Json ask(const Json& request) {
    // Held across write and read, since replies are matched to requests by order alone.
    std::lock_guard lock(mutex_);
    const std::string line = write_json(request) + "\n";
    std::fputs(line.c_str(), to_.get());
    // Without the flush the request could sit in the stdio buffer while read_line waits for its
    // answer.
    std::fflush(to_.get());
    return read_line();
  }

  std::mutex mutex_;
  pid_t pid_ = -1;
  using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
  File to_{nullptr, &std::fclose};
  File from_{nullptr, &std::fclose};
  std::uint16_t port_ = 0;
};

}  // namespace zuvor::testing
