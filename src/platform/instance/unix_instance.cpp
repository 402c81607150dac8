/*
 * Decides by a non-blocking file lock whether this process becomes the running instance or passes
 * its launch on. With the lock won, claim replaces any leftover socket, binds and listens, and
 * moves both descriptors into a Primary. With the lock held elsewhere, forward connects, sends a
 * framed message and waits for the one-byte answer. serve then starts a thread running run, which
 * takes peers one at a time, and release ends it through a pipe. The order lock, unlink, bind on
 * the way in, and join, unlink, unlock on the way out, keeps one instance from removing another's
 * socket.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "platform/instance/instance.h"
#include "support/file_io.h"
#include "support/json.h"

namespace zuvor::platform::instance {
namespace {

constexpr char kAccepted = 'k';
// A second launch that finds the lock held while the holder has not bound
// its socket yet (it is between the two steps) tries again this often, up to
// kForwardTimeout_ms.
constexpr std::chrono::milliseconds kConnectRetry_ms{50};

// Reads errno at the moment of the call, so it has to come before anything else that may overwrite
// errno.
std::string sys_error(std::string_view step) { return step_error(step, errno_text(errno)); }

std::unexpected<std::string> instance_error(std::string_view detail) { return fail("single instance", detail); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Equality is refused too, since the terminating NUL needs a byte: with Linux's 108-byte
  // sun_path the longest path that fits has 107 characters.
  if (text.size() >= sizeof(address.sun_path)) return instance_error("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until `fd` is ready for `events` or the deadline passes; false on
// timeout or error.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass, so an interrupted poll does not restart the full wait. The cast
    // drops fractions: 0.4 ms left becomes 0 and counts as expired, which also keeps a negative
    // timeout, meaning wait forever, from reaching poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    // An error or hang-up on the descriptor also counts as ready; the send or recv that follows
    // then reports it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!wait_fd(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a write to a peer that has closed into an EPIPE error; otherwise SIGPIPE
    // would by default end the process.
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Succeeds only with exactly `size` bytes. A size of 0 succeeds at once without touching the
// socket, even past the deadline.
bool read_all(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!wait_fd(fd, POLLIN, deadline)) return false;
    ssize_t got = ::recv(fd, data, size, 0);
    // The peer closed before the full count arrived, so a partial message is a failure.
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string encode_launch(const Launch& launch) {
  Json message{{"args", launch.args}, {"cwd", launch.cwd}};
  std::string body = write_json(message);
  std::string framed(4, '\0');
  const auto length = static_cast<std::uint32_t>(body.size());
  // Highest byte first, whatever the machine's own byte order: a body of 70000 bytes (0x00011170)
  // is framed as 00 01 11 70. run puts the number together again with the same shifts.
  framed[0] = static_cast<char>((length >> 24) & 0xff);
  framed[1] = static_cast<char>((length >> 16) & 0xff);
  framed[2] = static_cast<char>((length >> 8) & 0xff);
  framed[3] = static_cast<char>(length & 0xff);
  return framed + body;
}

// Checks the shape before any value is read, as the bytes come from another process. Extra keys
// are ignored and an empty args array passes, so a handler cannot count on args[0] being there.
Result<Launch> decode_launch(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return fail("launch message", "not a JSON object");
  auto args = parsed->find("args");
  auto cwd = parsed->find("cwd");
  if (args == parsed->end() || !args->is_array() || cwd == parsed->end() || !cwd->is_string())
    return fail("launch message", "args and cwd are needed");
  Launch launch;
  for (const Json& arg : *args) {
    if (!arg.is_string()) return fail("launch message", "an argument is not text");
    launch.args.push_back(arg.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

UniqueFd unix_socket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// Connects to the running instance and hands it the launch.
Status forward(const std::filesystem::path& socket_path, const Launch& self) {
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());
  // One deadline covers connecting, sending and waiting for the answer: if connecting takes 10 s,
  // 20 s remain for the rest.
  const auto deadline = std::chrono::steady_clock::now() + kForwardTimeout_ms;
  UniqueFd fd;
  for (;;) {
    // Each attempt gets a new socket, because the state of one whose connect failed is not
    // specified by POSIX.
    fd = unix_socket();
    if (!fd.valid()) return instance_error(sys_error("socket"));
    // ENOENT means no socket file exists yet; ECONNREFUSED means the file is there but nobody
    // listens on it, either a stale one not yet removed or one bound a moment ago. Both are
    // retried, any other error ends the attempt.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) break;
    // The holder of the lock is between taking it and listening.
    if ((errno != ENOENT && errno != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline)
      return instance_error(sys_error("connect to the running instance"));
    std::this_thread::sleep_for(kConnectRetry_ms);
  }
  const std::string message = encode_launch(self);
  if (!write_all(fd.get(), message.data(), message.size(), deadline))
    return instance_error("the running instance did not take the launch");
  char answer = 0;
  // A peer that run drops without an answer shows up here as end of stream, so a refusal is
  // noticed at once and not after the full wait.
  if (!read_all(fd.get(), &answer, 1, deadline) || answer != kAccepted)
    return instance_error("the running instance refused the launch");
  return {};
}

}  // namespace

Result<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  // The kernel records these credentials when the connection is made; the peer does not send them
  // itself.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return fail(sys_error("SO_PEERCRED"));
  return credentials.uid;
}

Result<Claim> claim(const std::filesystem::path& socket_path, const Launch& self) {
  const std::filesystem::path lock_path = socket_path.string() + ".lock";
  // O_CLOEXEC matters for the claim: a child program inheriting this descriptor would keep the
  // lock alive after this process ends. The lock file itself is never deleted, since a process
  // could then lock a new file while another still holds the removed one.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return instance_error(sys_error("open " + lock_path.string()));
  // flock belongs to the open file, not the process, so a second claim within the same process
  // also finds the lock taken.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return instance_error(sys_error("lock " + lock_path.string()));
    if (auto forwarded = forward(socket_path, self); !forwarded) return fail(forwarded.error());
    return Claim(Forwarded{});
  }
  // The lock is ours: a socket still there was left by an instance that
  // died without removing it.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
    return instance_error(sys_error("remove stale socket " + socket_path.string()));
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());
  UniqueFd listener = unix_socket();
  if (!listener.valid()) return instance_error(sys_error("socket"));
  // Bound with no permission for anybody else from the first moment: a
  // chmod after bind would leave a window open.
  const mode_t old_mask = ::umask(0177);
  // Mask 0177 leaves 0600 of the full 0777. The mask applies to the whole process, so it is put
  // back right after bind, whether or not bind succeeded.
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) return instance_error(step_error("bind " + socket_path.string(), errno_text(bind_errno)));
  if (::listen(listener.get(), SOMAXCONN) != 0) return instance_error(sys_error("listen"));
  return Claim(std::make_unique<Primary>(socket_path, std::move(lock), std::move(listener)));
}

Result<std::filesystem::path> default_socket_path(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return instance_error("XDG_RUNTIME_DIR is not set");
  std::filesystem::path folder = std::filesystem::path(runtime) / identifier;
  // Creates only the last folder, so the runtime folder must already exist. EEXIST is let through
  // because the checks below judge an existing folder.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return instance_error(sys_error("create " + folder.string()));
  struct stat info {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test, wherever it points.
  if (::lstat(folder.c_str(), &info) != 0) return instance_error(sys_error("stat " + folder.string()));
  // Any group or other bit disqualifies the folder: 0750 & 0077 is 0050 and is refused, 0700 gives
  // 0.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
    return instance_error(folder.string() + " is not a private folder of this user");
  return folder / "instance.sock";
}

Primary::Primary(std::filesystem::path socket_path, UniqueFd lock, UniqueFd listener)
    : socket_path_(std::move(socket_path)), lock_(std::move(lock)), listener_(std::move(listener)) {}

Primary::~Primary() { release(); }

Status Primary::serve(LaunchHandler handler, PeerCheck check) {
  if (!listener_.valid()) return fail("single instance", "released");
  if (thread_.joinable()) return fail("single instance", "already serving");
  int pipe_fds[2];
  // The pipe exists to wake run out of poll, which a stop request alone does not interrupt.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail("single instance", sys_error("pipe"));
  wake_read_.reset(pipe_fds[0]);
  wake_write_.reset(pipe_fds[1]);
  if (!check) {
    const uid_t own = ::geteuid();
    check = [own](uid_t peer) { return peer == own; };
  }
  // The thread works on this object's descriptors through `this`, so release has to join it before
  // they are closed.
  thread_ = OwnedThread<>([this, handler = std::move(handler), check = std::move(check)](std::stop_token stop) {
    run(stop, handler, check);
  });
  return {};
}

void Primary::run(const std::stop_token& stop, const LaunchHandler& handler, const PeerCheck& check) {
  while (!stop.stop_requested()) {
    pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::cerr << "[instance] " << sys_error("poll") << "\n";
      return;
    }
    // Looked at before the listener, so a stop wins over peers still queued.
    if ((entries[1].revents & POLLIN) != 0) return;
    if ((entries[0].revents & POLLIN) == 0) continue;
    UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid()) continue;
    auto uid = peer_uid(peer.get());
    if (!uid || !check(*uid)) {
      std::cerr << "[instance] refused a launch from another user ("
                << (uid ? "uid " + std::to_string(*uid) : uid.error()) << ")\n";
      continue;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPeerMessageTimeout_ms;
    // Unsigned, so that a byte of 0x80 or more is not sign-extended when widened for the shifts.
    unsigned char head[4];
    if (!read_all(peer.get(), reinterpret_cast<char*>(head), 4, deadline)) continue;
    const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                 (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
    // Tested before the body is allocated, because the length is whatever the peer claims. Exactly
    // 1 MiB passes; a length of 0 does too and then fails as JSON.
    if (length > kMaxLaunchMessage_bytes) {
      std::cerr << "[instance] refused a launch message of " << length << " bytes\n";
      continue;
    }
    std::string body(length, '\0');
    if (!read_all(peer.get(), body.data(), body.size(), deadline)) continue;
    auto launch = decode_launch(body);
    if (!launch) {
      std::cerr << "[instance] " << launch.error() << "\n";
      continue;
    }
    // Runs on this thread, so the next peer is not accepted until the handler returns.
    handler(std::move(*launch));
    (void)write_all(peer.get(), &kAccepted, 1, deadline);
  }
}

void Primary::release() {
  if (thread_.joinable()) {
    thread_.request_stop();
    // The negation is there because GCC still warns about write's ignored result under a plain
    // void cast.
    if (wake_write_.valid()) (void)!::write(wake_write_.get(), "x", 1);
    (void)thread_.join();
  }
  if (listener_.valid()) {
    // Removed while the lock is still held, so that no new instance's socket
    // is ever removed by mistake.
    ::unlink(socket_path_.c_str());
    listener_.reset();
  }
  // Freed only after the socket is gone; from here on another process can win the claim.
  lock_.reset();
  wake_read_.reset();
  wake_write_.reset();
}

}  // namespace zuvor::platform::instance
