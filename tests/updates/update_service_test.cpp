/*
 * Runs the update check and the install against a local HTTP server that answers with scripted
 * replies. The check tests turn a release document into no update, an offer or an error text, and
 * pin which endpoints may be asked at all. The install tests keep an old program, a package and a
 * fresh signing key in one temporary folder, serve a reply for the package, and then look at the
 * program file and mostly also at what was left beside it. A reply has to be scripted before the
 * call that fetches it.
 */
#include "updates/update_service.h"

#include <sys/stat.h>

#include <fstream>

#include "fault_server/fault_server.h"
#include "platform/http/http_client.h"
#include "signing.h"
#include "updates/minisign.h"

namespace zuvor::updates {
namespace {

using testing::FaultServer;
using testing::MinisignKey;
using testing::Reply;
using testing::TempDir;
using testing::to_base64;
using testing::write;

// A ustar archive with one regular file.
std::string tar_with(const std::string& name, const std::string& content) {
  // The header is one 512-byte block with fields at fixed offsets: name at 0, mode at 100, size at
  // 124, type at 156 and magic at 257. Starting from zeros leaves each text field terminated.
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  header.replace(100, 7, "0000755");
  char size[12];
  // The size is written as 11 octal digits, and the terminator fills the twelfth byte. For "new
  // program", 11 bytes long, this gives 00000000013.
  std::snprintf(size, sizeof(size), "%011o", static_cast<unsigned>(content.size()));
  header.replace(124, 11, size);
  header[156] = '0';
  header.replace(257, 5, "ustar");
  std::string out = header + content;
  // Content is padded to a whole block: 11 bytes get 501 zeros, and the outer modulo makes it none
  // when the size is already a multiple of 512. Two zero blocks then end the archive.
  out.append((512 - content.size() % 512) % 512, '\0');
  out.append(1024, '\0');
  return out;
}

UpdateSettings settings_for(const FaultServer& server, const std::string& pubkey,
                            const std::filesystem::path& program) {
  UpdateSettings settings;
  settings.endpoints = {server.url("/updater/{{target}}/{{arch}}/{{current_version}}")};
  settings.pubkey = pubkey;
  settings.current_version = "0.0.697";
  settings.allow_http = true;
  settings.install_path = program;
  return settings;
}

TEST(UpdateCheck, ReleaseDocumentsAndVersions) {
  FaultServer server;
  auto client = platform::http::make_client({});
  auto settings = settings_for(server, "", "/nonexistent/zuvor");
  struct Case {
    const char* what;
    Reply reply;
    std::string expect;  // "none", "offer <version>" or the error text
  };
  const std::string sig = R"("signature":"c2ln")";
  // The version cases are measured against the running 0.0.697. Compared as text, 0.0.1000 would
  // sort below it, since 1 comes before 6; a pre-release sorts before its own release, so
  // 0.0.697-rc.1 is no update either.
  const Case cases[] = {
      {"204", Reply::with(204), "none"},
      {"older", Reply::with(200, R"({"version":"0.0.696","url":"http://x/p",)" + sig + "}"), "none"},
      {"same", Reply::with(200, R"({"version":"0.0.697","url":"http://x/p",)" + sig + "}"), "none"},
      {"pre-release of the running version",
       Reply::with(200, R"({"version":"0.0.697-rc.1","url":"http://x/p",)" + sig + "}"), "none"},
      {"newer, top level", Reply::with(200, R"({"version":"v0.0.698","url":"http://x/p",)" + sig + "}"),
       "offer 0.0.698"},
      {"numeric order, not text order", Reply::with(200, R"({"version":"0.0.1000","url":"http://x/p",)" + sig + "}"),
       "offer 0.0.1000"},
      {"newer, platforms",
       Reply::with(
           200,
           R"({"version":"0.1.0","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":"http://x/p",)" +
               sig + "}}}"),
       "offer 0.1.0"},
      {"no url", Reply::with(200, R"({"version":"0.1.0",)" + sig + "}"),
       "the `url` field was not set on the updater response"},
      {"no signature", Reply::with(200, R"({"version":"0.1.0","url":"http://x/p"})"),
       "the `signature` field was not set on the updater response"},
      {"bad pub_date", Reply::with(200, R"({"version":"0.1.0","pub_date":"yesterday","url":"http://x/p",)" + sig + "}"),
       "invalid value for `pub_date`: yesterday is not an RFC 3339 date"},
      {"server error", Reply::with(500), "Could not fetch a valid release JSON from the remote"},
      {"not JSON", Reply::with(200, "<html>"), "Could not fetch a valid release JSON from the remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.script({c.reply});
    auto checked = check_for_update(*client, settings);
    // The result has two layers: the outer one tells whether the check failed, the inner one
    // whether there is an offer. Both are folded into one string so that a single comparison
    // covers all three outcomes.
    std::string got = !checked ? checked.error() : (*checked ? "offer " + (*checked)->version : "none");
    EXPECT_EQ(got, c.expect);
  }
  // This copy also serves as the baseline: the refusals below must leave the server's request
  // count unchanged, which shows that they happen before anything is sent.
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/updater/linux/x86_64/0.0.697");

  settings.allow_http = false;
  auto refused = check_for_update(*client, settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(server.requests().size(), requests.size()) << "an http endpoint must not be asked outside test builds";
  // Plain http reaches 127.0.0.1 only: another name, even of this machine,
  // is refused.
  settings.allow_http = true;
  std::string by_name = server.url("/updater/{{target}}/{{arch}}/{{current_version}}");
  // Only the host changes; port and path stay, so a request that was wrongly let through would
  // normally still reach this server and be counted.
  by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");
  settings.endpoints = {by_name};
  EXPECT_FALSE(check_for_update(*client, settings));
  EXPECT_EQ(server.requests().size(), requests.size()) << "http to a host other than 127.0.0.1 was asked";
  settings.endpoints.clear();
  EXPECT_EQ(check_for_update(*client, settings).error(), "Updater does not have any endpoints set.");
}

TEST(UpdateCheck, EndpointPlaceholdersInBothForms) {
  UpdateSettings settings;
  settings.current_version = "1.2.3";
  // The second placeholder has its braces percent-encoded, as a URL parser may leave them, and
  // must be replaced just like the plain ones.
  EXPECT_EQ(
      substitute_endpoint("https://h/{{target}}/%7B%7Barch%7D%7D/{{current_version}}?b={{bundle_type}}", settings),
      "https://h/linux/x86_64/1.2.3?b=tar");
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() / "zuvor";
    write(program_, "old program");
    package_ = dir_.path() / "package.tar";
    write(package_, tar_with("zuvor", "new program"));
    key_ = std::make_unique<MinisignKey>(dir_.path());
    // Needs the key pair made just above, because the settings carry the text of its public file.
    // The signature is left for each test to fill in, since some change the package first.
    settings_ = settings_for(server_, to_base64(key_->public_file()), program_);
    update_.version = "0.0.698";
    update_.current_version = "0.0.697";
    update_.url = server_.url("/package.tar");
  }
  Status install(const InstallAllowed& allowed = {}) {
    return download_and_install(*client_, settings_, update_, {}, allowed);
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename();
      // Temporary files of an install are recognised by a leading dot. The fixture's own files,
      // such as the key pair, the package and its .minisig, have none and are not counted.
      if (name.starts_with(".")) names.push_back(name);
    }
    return names;
  }

  TempDir dir_;
  FaultServer server_;
  std::shared_ptr<platform::http::Client> client_ = platform::http::make_client({});
  std::filesystem::path program_;
  std::filesystem::path package_;
  std::unique_ptr<MinisignKey> key_;
  UpdateSettings settings_;
  OfferedUpdate update_;
};

TEST_F(UpdateInstall, GoodSignatureReplacesTheProgram) {
  update_.signature = to_base64(key_->sign(package_));
  server_.script({Reply::with(200, testing::slurp(package_))});
  ASSERT_TRUE(install());
  EXPECT_EQ(testing::slurp(program_), "new program");
  struct stat info {};
  ASSERT_EQ(::stat(program_.c_str(), &info), 0);
  // The old program was written as an ordinary file without execute permission, so 0755 shows that
  // the install set the mode.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(server_.requests().at(0).header("accept"), "application/octet-stream");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateInstall, BadSignatureLeavesTheProgramAlone) {
  update_.signature = to_base64(key_->sign(package_));
  // The archive is well formed and holds the right file name, so only the signature, made for the
  // other package, can stop it.
  server_.script({Reply::with(200, tar_with("zuvor", "evil program"))});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "The signature verification failed");
  EXPECT_EQ(testing::slurp(program_), "old program");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateInstall, DownloadStatusAndRecordingRefusals) {
  update_.signature = to_base64(key_->sign(package_));
  server_.script({Reply::with(404)});
  auto missing = install();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Download request failed with status: 404");

  bool recording = true;
  auto refused = install([&] { return !recording; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("RECORDING_IN_PROGRESS")) << refused.error();
  // The one request is the 404 download above.
  EXPECT_EQ(server_.requests().size(), 1u) << "nothing is downloaded while recording";

  // A recording that starts during the download still stops the install.
  int asked = 0;
  server_.script({Reply::with(200, testing::slurp(package_))});
  // The first question is answered with yes and later ones with no, so the install must ask again
  // after the download and before it touches the program.
  auto late = install([&] { return ++asked == 1; });
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().starts_with("RECORDING_IN_PROGRESS"));
  EXPECT_EQ(testing::slurp(program_), "old program");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateInstall, PackageWithoutTheProgramIsRefused) {
  write(package_, tar_with("other", "x"));
  // Signing the changed package again keeps its signature valid, so the refusal comes from the
  // missing zuvor entry and not from verification.
  update_.signature = to_base64(key_->sign(package_));
  server_.script({Reply::with(200, testing::slurp(package_))});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(testing::slurp(program_), "old program");
}

}  // namespace
}  // namespace zuvor::updates
