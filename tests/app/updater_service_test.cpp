// The in-page updater's service against a loopback update feed: updates
// signed by the minisign tool, the program file a temporary one.
#include "app/updater_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "fault_server/fault_server.h"
#include "updates/signing.h"

namespace zuvor::app {
namespace {

using zuvor::testing::FaultServer;
using zuvor::testing::MinisignKey;
using zuvor::testing::Reply;
using zuvor::testing::slurp;
using zuvor::testing::TempDir;
using zuvor::testing::to_base64;

// A ustar archive holding the program file "zuvor".
std::string package_with(const std::string& program) {
  // A ustar header is one 512-byte block. Starting from zeros leaves every field not written below
  // empty, and each replace swaps equal lengths so the later offsets stay put.
  std::string header(512, '\0');
  header.replace(0, 5, "zuvor");
  header.replace(100, 7, "0000755");
  char size[12];
  // The size field is eleven octal digits, zero-padded. "new program" has 11 bytes, so it reads
  // 00000000013, and the twelfth byte of the buffer takes the terminator.
  std::snprintf(size, sizeof(size), "%011o", static_cast<unsigned>(program.size()));
  header.replace(124, 11, size);
  header[156] = '0';
  header.replace(257, 5, "ustar");
  std::string out = header + program;
  // Pads the content to a whole block: 11 bytes get 501 zeros. The outer remainder keeps a program
  // of exactly 512 bytes from gaining an extra empty block.
  out.append((512 - program.size() % 512) % 512, '\0');
  // Two zero blocks mark the end of a tar archive.
  out.append(1024, '\0');
  return out;
}

// One call's answer, awaited.
struct Answer {
  std::promise<Result<Json>> promise;
  // Taken from the promise when the object is built, so promise has to stay declared before it.
  std::future<Result<Json>> future = promise.get_future();
  shell::Updater::Done done() {
    // The callback holds a pointer to this Answer, which must therefore stay in place until the
    // call has answered. A second answer would throw, as a promise is set once.
    return [this](Result<Json> result) { promise.set_value(std::move(result)); };
  }
  // Blocks until the callback has run, and works once per Answer because it empties the future.
  Result<Json> get() { return future.get(); }
};

class AppUpdaterTest : public ::testing::Test {
 protected:
  AppUpdaterTest() {
    std::ofstream(program_, std::ios::binary) << "old program";
    std::ofstream(package_, std::ios::binary) << package_with("new program");
    settings_.endpoints = {server_.url("/updater/{{target}}/{{arch}}/{{current_version}}")};
    settings_.pubkey = to_base64(key_.public_file());
    settings_.current_version = "0.0.697";
    settings_.allow_http = true;
    settings_.install_path = program_;
  }

  // The feed offers 0.0.698 with the package's signature; the package
  // answer comes next.
  Reply offer() const {
    // The signature covers the package file on disk, whatever body the test scripts for the later
    // download. That lets a test serve other bytes under a genuine signature.
    const Json release = {{"version", "0.0.698"},
                          {"notes", "Faster saves"},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"url", server_.url("/package.tar")},
                          {"signature", to_base64(key_.sign(package_))}};
    return Reply::with(200, release.dump());
  }

  // Asks the feed and waits. A null return also means "no update", so a failed check shows only
  // through the expectation here.
  Json check(AppUpdater& updater) {
    Answer answer;
    updater.check(answer.done());
    auto result = answer.get();
    EXPECT_TRUE(result) << result.error();
    return result ? *result : Json();
  }

  // Names the dot-files in the program's directory; the tests expect none after an install, a
  // refused package or a cancelled download.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename());
    }
    return names;
  }

  // The paths and the key below are built from this directory, so it is declared first and, being
  // destroyed last, outlives them.
  TempDir dir_;
  std::filesystem::path program_ = dir_.path() / "zuvor";
  std::filesystem::path package_ = dir_.path() / "package.tar";
  MinisignKey key_{dir_.path()};
  FaultServer server_;
  updates::UpdateSettings settings_;
  bool recording_ = false;
  // Reads the flag at each call, so a test can flip recording_ after the updater has been built.
  updates::InstallAllowed allowed_ = [this] { return !recording_; };
};

TEST_F(AppUpdaterTest, ChecksDownloadsWithProgressThenInstalls) {
  AppUpdater updater(settings_, allowed_);
  // An answer without content means there is nothing newer, which the service reports as null and
  // not as an error.
  server_.script({Reply::with(204)});
  EXPECT_EQ(check(updater), Json(nullptr));

  // Replies are used in order: the first answers the check, the second the download.
  server_.script({offer(), Reply::with(200, slurp(package_))});
  const Json offered = check(updater);
  EXPECT_EQ(offered["version"], "0.0.698");
  EXPECT_EQ(offered["currentVersion"], "0.0.697");
  EXPECT_EQ(offered["body"], "Faster saves");
  EXPECT_EQ(offered["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(offered["rawJson"]["url"], server_.url("/package.tar"));
  const std::uint32_t rid = offered["rid"].get<std::uint32_t>();

  std::vector<Json> messages;  // the worker's, read after its answer
  Answer downloaded;
  updater.download(
      rid, [&messages](Json message) { messages.push_back(std::move(message)); }, downloaded.done());
  ASSERT_TRUE(downloaded.get());
  EXPECT_EQ(slurp(program_), "old program") << "a download alone installs nothing";
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
  EXPECT_EQ(messages.back(), (Json{{"event", "Finished"}}));
  std::size_t received = 0;
  // Skips the first and last messages. Adding to i, not subtracting from the unsigned size, avoids
  // a wrap on an empty list.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    received += messages[i]["data"]["chunkLength"].get<std::size_t>();
  }
  // The chunk lengths must add up to the whole archive: 512 header, 11 content, 501 padding and
  // 1024 end bytes, 2048 in all.
  EXPECT_EQ(received, slurp(package_).size());

  Answer installed;
  updater.install(rid, installed.done());
  ASSERT_TRUE(installed.get());
  EXPECT_EQ(slurp(program_), "new program");
  EXPECT_TRUE(leftovers().empty());

  // Installing uses up the download but not the offer: the same rid is still known, so its error
  // differs from that of a rid never handed out.
  Answer again;
  updater.install(rid, again.done());
  EXPECT_EQ(again.get().error(), "the update has not been downloaded");
  Answer unknown;
  updater.install(rid + 1, unknown.done());
  EXPECT_EQ(unknown.get().error(), "no update with rid " + std::to_string(rid + 1));
}

TEST_F(AppUpdaterTest, RefusesABadSignatureAndInstallsNothingWhileRecording) {
  AppUpdater updater(settings_, allowed_);
  // The archive is well formed and differs from the signed one in its content, so the refusal
  // comes from the signature and not from unpacking.
  server_.script({offer(), Reply::with(200, package_with("evil program"))});
  const std::uint32_t rid = check(updater)["rid"].get<std::uint32_t>();
  Answer forged;
  updater.download_and_install(
      rid, [](Json) {}, forged.done());
  EXPECT_EQ(forged.get().error(), "The signature verification failed");
  EXPECT_EQ(slurp(program_), "old program");
  EXPECT_TRUE(leftovers().empty());

  recording_ = true;
  // Counted before the call, so an unchanged number shows that the refusal came before any
  // request. The rid is still valid after the failed attempt above.
  const std::size_t asked = server_.requests().size();
  Answer refused;
  updater.download_and_install(
      rid, [](Json) {}, refused.done());
  auto result = refused.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("RECORDING_IN_PROGRESS")) << result.error();
  EXPECT_EQ(server_.requests().size(), asked) << "nothing is downloaded while recording";

  // Downloaded before the recording started: the install still waits.
  recording_ = false;
  // Only the package is scripted, because the earlier offer is reused without a new check.
  server_.script({Reply::with(200, slurp(package_))});
  Answer downloaded;
  updater.download(
      rid, [](Json) {}, downloaded.done());
  ASSERT_TRUE(downloaded.get());
  recording_ = true;
  Answer late;
  updater.install(rid, late.done());
  EXPECT_TRUE(late.get().error().starts_with("RECORDING_IN_PROGRESS"));
  EXPECT_EQ(slurp(program_), "old program");
}

// A download that is still waiting for the server when the application
// ends is cancelled: the service's end does not wait for the server.
TEST_F(AppUpdaterTest, EndingCancelsTheWorkInFlight) {
  // Declared outside the block so that it outlives the updater, whose shutdown may still answer
  // through it.
  Answer pending;
  {
    AppUpdater updater(settings_, allowed_);
    server_.script({offer()});
    const std::uint32_t rid = check(updater)["rid"].get<std::uint32_t>();
    // Held before the download starts, so the package cannot arrive before the updater is
    // destroyed.
    server_.hold();
    updater.download(
        rid, [](Json) {}, pending.done());
  }
  // Released only after the destructor has returned; a destructor that waited for the reply would
  // hang the test above this line.
  server_.release();
  // The cancelled call must still be answered, with an error. Without an answer this would block
  // for ever.
  EXPECT_FALSE(pending.get());
  EXPECT_EQ(slurp(program_), "old program");
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace zuvor::app
