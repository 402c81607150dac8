/*
 * Checks that one process holds a socket path and that later launches are handed over to it. A
 * claim on the path ends in one of two ways: the caller becomes the Primary, or its arguments and
 * working folder go to the process that already is. The Primary passes launches on once serve has
 * been given a handler, which runs on another thread, so the tests collect them in Received under
 * a lock. Where a test needs a message or a user that claim would not produce, raw_launch speaks
 * the socket's wire form directly. Each test uses its own temporary folder, so no socket is shared
 * between them.
 */
#include "platform/instance/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "support/test_env.h"

namespace zuvor::platform::instance {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Launches the running instance was handed, awaited without sleeping.
class Received {
 public:
  LaunchHandler handler() {
    return [this](Launch launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  // Returns what has arrived, even if the 20 s run out before `count` is reached. Callers
  // therefore check the size or use at(), which throws on a missing entry instead of reading past
  // the end.
  std::vector<Launch> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so a launch that arrived earlier is not
    // missed.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return launches_.size() >= count; });
    return launches_;
  }
  // Does not wait, so it says something only after an answer from the listener or a wait_for has
  // shown that the launches in question were dealt with.
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return launches_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Launch> launches_;
};

// Gives null both when the claim fails and when another instance already holds the path. Just the
// failure reports its text, so callers must still check the pointer.
std::unique_ptr<Primary> claim_primary(const std::filesystem::path& path) {
  auto claimed = claim(path, Launch{{"zuvor"}, "/"});
  if (!claimed) ADD_FAILURE() << claimed.error();
  if (!claimed || !std::holds_alternative<std::unique_ptr<Primary>>(*claimed)) return nullptr;
  return std::move(std::get<std::unique_ptr<Primary>>(*claimed));
}

TEST(SingleInstance, SecondLaunchHandsOverItsArgumentsAndWorkingFolder) {
  TempDir dir;
  const auto path = dir.path() / "instance.sock";
  auto primary = claim_primary(path);
  ASSERT_NE(primary, nullptr);
  Received received;
  ASSERT_TRUE(primary->serve(received.handler()));

  // The argument with a space shows that arguments travel as a list, not as one joined line. The
  // folder is carried as text, and the test never creates it.
  const Launch second{{"/usr/bin/zuvor", "zuvor://sign-in?sign_in_token=T", "two words"}, "/tmp/somewhere"};
  auto claimed = claim(path, second);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_TRUE(std::holds_alternative<Forwarded>(*claimed));

  auto launches = received.wait_for(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].args, second.args);
  EXPECT_EQ(launches[0].cwd, second.cwd);

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type from st_mode and leaves the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "nobody else may connect to the socket";
}

TEST(SingleInstance, LaunchesWaitingBeforeServingAreDeliveredOnceServing) {
  TempDir dir;
  const auto path = dir.path() / "instance.sock";
  auto primary = claim_primary(path);
  ASSERT_NE(primary, nullptr);
  // A failure as the start value, so a launcher that never stored its result would not pass for a
  // success.
  Result<Claim> second = fail("not run");
  // Runs on its own thread because the claim may have to wait for an answer until serving starts.
  // It may connect before or after serve, and must be delivered either way.
  std::thread launcher([&] { second = claim(path, Launch{{"zuvor", "early"}, "/"}); });
  Received received;
  ASSERT_TRUE(primary->serve(received.handler()));
  // The join has to come before `second` is read, since the other thread writes it.
  launcher.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<Forwarded>(*second));
  EXPECT_EQ(received.wait_for(1).at(0).args.at(1), "early");
}

TEST(SingleInstance, ReleasedOrCrashedInstanceIsReplaced) {
  TempDir dir;
  const auto path = dir.path() / "instance.sock";
  {
    auto primary = claim_primary(path);
    ASSERT_NE(primary, nullptr);
    // Primary's own release, which removes the socket file.
    primary->release();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // An instance that dies without cleaning up leaves its socket behind;
  // the kernel frees its lock.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto claimed = claim(path, Launch{{"zuvor"}, "/"});
    if (claimed && std::holds_alternative<std::unique_ptr<Primary>>(*claimed)) {
      // The dot makes this unique_ptr's release, not Primary's: it lets go of the pointer without
      // running the destructor, so the socket file stays. _exit then skips the usual clean-up at
      // exit too.
      std::get<std::unique_ptr<Primary>>(*claimed).release();  // the crash: nothing is cleaned up
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  // Waiting for the child also makes sure that it has ended, and so given up its lock, before the
  // path is claimed again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(std::filesystem::exists(path)) << "the crashed instance's socket is left behind";

  auto primary = claim_primary(path);
  ASSERT_NE(primary, nullptr);
  Received received;
  ASSERT_TRUE(primary->serve(received.handler()));
  auto claimed = claim(path, Launch{{"zuvor", "after-crash"}, "/"});
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_TRUE(std::holds_alternative<Forwarded>(*claimed));
  EXPECT_EQ(received.wait_for(1).at(0).args.at(1), "after-crash");
}

// A raw peer: connects, writes `message`, and says whether the launch was
// taken. Only system calls, so it is safe in a forked child.
int raw_launch(const std::filesystem::path& path, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and the last byte is left out of the copy, so the path always ends in a
  // nul.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 3;
  // The listener may refuse and close before the message is out: a broken
  // pipe is a refusal like any other, not a signal that ends the peer.
  (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char answer = 0;
  // Closing the sending half first tells the listener that no more bytes will come, so a message
  // cut short is seen as such, while the answer can still be read. A closed or reset connection
  // gives 0 or -1 here, and both count as a refusal.
  ssize_t got = ::read(fd, &answer, 1);
  ::close(fd);
  return got == 1 && answer == 'k' ? 0 : 1;
}

// Puts the body's length in front as four bytes, highest first: a body of 300 bytes gets 0, 0, 1,
// 44.
std::string framed(const std::string& body) {
  std::string head(4, '\0');
  head[0] = static_cast<char>(body.size() >> 24);
  head[1] = static_cast<char>(body.size() >> 16);
  head[2] = static_cast<char>(body.size() >> 8);
  head[3] = static_cast<char>(body.size());
  return head + body;
}

TEST(SingleInstance, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as nobody";
  constexpr uid_t kNobody = 65534;
  TempDir dir;
  // Opened up so that the peer reaches the credential check itself; the
  // program's own folder and socket keep everybody else out before that.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto path = dir.path() / "instance.sock";
  auto primary = claim_primary(path);
  ASSERT_NE(primary, nullptr);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  Received received;
  ASSERT_TRUE(primary->serve(received.handler()));

  // Built before the fork, so the child has no string to put together.
  const std::string message = framed(R"({"args":["zuvor","zuvor://injected"],"cwd":"/"})");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the process has given up root's user id it may no longer change
    // its groups.
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(4);
    ::_exit(raw_launch(path, message));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "0: taken, 3: could not connect, 4: could not become nobody";

  // The same message from this user is taken, and it is the only one.
  EXPECT_EQ(raw_launch(path, message), 0);
  EXPECT_EQ(received.wait_for(1).size(), 1u);
  // The refused message was sent first, so if it had been passed on, it would be counted here as
  // well.
  EXPECT_EQ(received.count(), 1u);
}

TEST(SingleInstance, BrokenPeersDoNotStopTheListener) {
  TempDir dir;
  const auto path = dir.path() / "instance.sock";
  auto primary = claim_primary(path);
  ASSERT_NE(primary, nullptr);
  Received received;
  ASSERT_TRUE(primary->serve(received.handler()));

  // The framed entries after "not json" are valid JSON of the wrong shape: args not a list, a
  // number among the arguments, and no cwd.
  const std::string broken[] = {
      std::string("\xff\xff\xff\xff", 4),  // a length far above the limit
      framed("not json"),
      framed(R"({"args":"zuvor","cwd":"/"})"),
      framed(R"({"args":["zuvor",1],"cwd":"/"})"),
      framed(R"({"args":["zuvor"]})"),
      std::string("\0\0", 2),  // a head cut short
  };
  // The result must be 1, a refusal. A 3 would mean that an earlier message had stopped the
  // listener and nobody could connect.
  for (const std::string& message : broken) EXPECT_EQ(raw_launch(path, message), 1);

  auto claimed = claim(path, Launch{{"zuvor", "good"}, "/"});
  ASSERT_TRUE(claimed) << claimed.error();
  // The first launch recorded is the good one, so none of the broken ones reached the handler.
  EXPECT_EQ(received.wait_for(1).at(0).args.at(1), "good");
  EXPECT_EQ(received.count(), 1u);
}

TEST(SingleInstance, SocketFolderMustBePrivate) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto path = default_socket_path("com.example.test");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir.path() / "com.example.test" / "instance.sock");
  struct stat info {};
  ASSERT_EQ(::stat(path->parent_path().c_str(), &info), 0);
  // Asking for the path also creates the folder, open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder that others can enter is refused, not quietly set back to 0700.
  ASSERT_EQ(::chmod(path->parent_path().c_str(), 0755), 0);
  EXPECT_FALSE(default_socket_path("com.example.test"));

  // A link in the folder's place is refused as well, since it would put the socket in a folder
  // such as /tmp that everybody shares.
  std::filesystem::create_symlink("/tmp", dir.path() / "linked");
  EXPECT_FALSE(default_socket_path("linked"));

  // Without the variable there is no fallback to some other place: the call fails.
  ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_FALSE(default_socket_path("com.example.test"));
}

}  // namespace
}  // namespace zuvor::platform::instance
