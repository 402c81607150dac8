// Downloads into the Downloads folder against a loopback share host, and
// account exports: the URL and name rules, the free-name choice that never
// touches an existing file, the streamed body, the retry rules with their
// marker, the download lock's recovery after a panic, and no file left by a
// failed attempt.
#include "transfer/downloads.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>

#include "fault_server/fault_server.h"
#include "support/private_network.h"
#include "support/test_env.h"
#include "telemetry/telemetry_recorder.h"

namespace zuvor::transfer {
namespace {

using testing::FaultServer;
using testing::Reply;
namespace fs = std::filesystem;

// The rules take the prefix as an argument, so the table uses a made-up host and does not depend
// on the built-in one.
constexpr std::string_view kPrefix = "https://share.example/v/";

// After the prefix comes either id/download or id/versions/version/download, with an optional
// query. Ids must not be empty, and an extra path part, a trailing slash or a fragment is refused.
// The path ends at the question mark, so a slash inside the query does no harm. The prefix is
// compared exactly, letter case included, and its closing slash keeps a longer host name that
// begins the same way from matching.
TEST(DownloadRules, OnlyTheTwoShareLinkShapesPass) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://share.example/v/abc/download", true},
      {"https://share.example/v/abc/download?token=1&x=/y", true},
      {"https://share.example/v/abc/versions/v2/download", true},
      {"https://share.example/v/a%20b!/versions/7/download?q", true},
      {"https://share.example/v/abc/download/", false},
      {"https://share.example/v/abc/download#part", false},
      {"https://share.example/v//download", false},
      {"https://share.example/v/abc/versions//download", false},
      {"https://share.example/v/abc/versions/v2", false},
      {"https://share.example/v/abc", false},
      {"https://share.example/v/", false},
      {"https://share.example/v", false},
      {"http://share.example/v/abc/download", false},
      {"HTTPS://share.example/v/abc/download", false},
      {"https://SHARE.example/v/abc/download", false},
      {"https://share.example.evil/v/abc/download", false},
      {"https://share.example/v/a/b/c/download", false},
  };
  for (const auto& [url, valid] : cases) {
    auto checked = validate_download_url(url, kPrefix);
    EXPECT_EQ(checked.has_value(), valid) << url;
    if (!checked) {
      EXPECT_EQ(checked.error(), "invalid download URL");
    }
  }
  // The built-in prefix is the one the commands use.
  EXPECT_TRUE(validate_download_url(std::string(share_link_prefix()) + "id/download"));
}

// Spaces at the ends are trimmed first, then dots, and there is no second round: ". a" loses its
// dot and keeps the space behind it. Characters that file systems reserve become underscores,
// while control characters vanish, so "tab\there.txt" closes up to "tabhere.txt". Wide Unicode
// spaces are trimmed like plain ones. A name with nothing left is refused.
TEST(DownloadRules, NamesAreCleanedOrRefused) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  report.pdf.  ", "report.pdf"},
      {"a:b?.txt", "a_b_.txt"},
      {"a\\b/c*d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
      {" .a. ", "a"},
      {". a", " a"},
      {"tab\there.txt", "tabhere.txt"},
      {"del\x7f"
       "c1\xc2\x85"
       "x",
       "delc1x"},
      {"\xe2\x80\x83"
       "film.mp4\xe3\x80\x80",
       "film.mp4"},
      {"Öl.json", "Öl.json"},
      {"...", "error"},
      {"  ..  ", "error"},
      {"", "error"},
      {"\x01\x02", "error"},
  };
  for (const auto& [name, expected] : cases) {
    auto cleaned = sanitize_download_file_name(name);
    // Folds the expected refusal into the word "error". Another message is compared as it stands,
    // so a refusal for the wrong reason fails the row.
    EXPECT_EQ(cleaned ? *cleaned : (cleaned.error() == "invalid filename" ? "error" : cleaned.error()), expected)
        << name;
  }
}

// Letters, digits, dot, hyphen and underscore stay, and other characters become one underscore
// each. The count goes by character, not by byte: the four-byte one between a and b gives a single
// underscore. Unlike the download rule nothing is trimmed, so " x " becomes "_x_". The names "."
// and ".." are refused because they mean folders, while "..." passes.
TEST(DownloadRules, ExportNamesKeepOnlyPortableCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"my report (final).json", "my_report__final_.json"},
      {"Öl.json", "_l.json"},
      {"a\xf0\x9f\x98\x80"
       "b",
       "a_b"},
      {"export-2024_01.json", "export-2024_01.json"},
      {" x ", "_x_"},
      {"...", "..."},
      {"", "error"},
      {".", "error"},
      {"..", "error"},
  };
  for (const auto& [name, expected] : cases) {
    auto filtered = sanitize_export_file_name(name);
    EXPECT_EQ(filtered ? *filtered : (filtered.error() == "invalid filename" ? "error" : filtered.error()), expected)
        << name;
  }
}

// The number goes before the last dot so that the file keeps its final extension. With no dot it
// goes at the end.
TEST(DownloadRules, NumberedNamesSplitAtTheLastDot) {
  EXPECT_EQ(numbered_file_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 1), "archive.tar (1).gz");
  EXPECT_EQ(numbered_file_name("README", 12), "README (12)");
}

std::string sha256_of(const fs::path& path) {
  // sodium_init returns 1 when the library is already set up, so just a negative value is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return "sodium_init failed";
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string bytes = content.str();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex;
  for (unsigned char b : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Writes the high half of the byte first: 0xaf gives 10 and then 15, which is "af".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the next
// line can read the file.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The iterator gives entries in no fixed order, so the names are sorted before tests compare them.
// Sorting goes by byte, which puts "x (1).json" before "x.json" because a space comes before a
// dot. The iterator throws if the folder does not exist.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The Downloads folder is a path below a temporary home and is not created here. Tests that need
// files in it beforehand create it; the others rely on the download to do so. The path is built
// from home, which therefore has to be declared first.
struct DownloadFixture : ::testing::Test {
  testing::TempDir home;
  fs::path downloads = home.path() / "Downloads";
  FaultServer server;

  // Gives a new copy on each call, so a test can change one field without touching other calls.
  // The folder function refers to the fixture, so the settings must not outlive it.
  DownloadSettings settings() {
    DownloadSettings s;
    s.downloads_dir = [this]() -> Result<fs::path> { return downloads; };
    // The retry rules, not the wait, are under test.
    s.first_backoff = std::chrono::milliseconds(1);
    return s;
  }
  std::string url(std::string_view rest = "abc/download") { return server.url("/v/" + std::string(rest)); }
};

// Before the downloads, the existing files are hashed; afterwards the hashes are compared, so an
// overwrite shows even if the names look right. A free name means that no directory entry exists,
// which is more than a check that the file can be opened.
TEST_F(DownloadFixture, TakenNamesGetTheFirstFreeNumberAndAreNeverTouched) {
  fs::create_directories(downloads);
  write(downloads / "report.pdf", "the user's own report");
  write(downloads / "report (1).pdf", "another one");
  write(downloads / "archive.tar.gz", "old archive");
  write(downloads / "README", "old readme");
  // A check that follows links would call this name free, and writing through the link would
  // create the file "nowhere". The last two checks of the test rule out both.
  fs::create_symlink(downloads / "nowhere", downloads / "clip.mp4");  // dangling: still taken
  std::map<std::string, std::string> before;
  for (const auto& name : names_in(downloads)) {
    // The link is left out because its target does not exist and there is nothing to hash.
    if (name != "clip.mp4") before[name] = sha256_of(downloads / name);
  }

  // The rows run in order and build on each other: the first new.txt takes the plain name, which
  // makes the second one number 1. For report.pdf the plain name and number 1 are taken already,
  // so it gets 2.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report (2).pdf"}, {"archive.tar.gz", "archive.tar (1).gz"},
      {"README", "README (1)"},         {"clip.mp4", "clip (1).mp4"},
      {"new.txt", "new.txt"},           {"new.txt", "new (1).txt"},
  };
  server.on_request([](const testing::Received& r) { return Reply::with(200, "body of " + r.target); });
  for (const auto& [name, saved_as] : cases) {
    auto saved = download_to_downloads(url(), name, settings());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (downloads / saved_as).string()) << name;
    EXPECT_EQ(content_of(downloads / saved_as), "body of /v/abc/download");
  }
  for (const auto& [name, digest] : before) EXPECT_EQ(sha256_of(downloads / name), digest) << name;
  EXPECT_TRUE(fs::is_symlink(downloads / "clip.mp4"));
  EXPECT_FALSE(fs::exists(downloads / "nowhere"));
}

// With the plain name and every number up to kMaxNameNumber in use, the search has to give up
// instead of going on or reusing a name.
TEST_F(DownloadFixture, AllNumbersTakenIsAnErrorThatWritesNothing) {
  fs::create_directories(downloads);
  write(downloads / "x.bin", "0");
  for (int n = 1; n <= kMaxNameNumber; ++n) write(downloads / numbered_file_name("x.bin", n), "0");
  auto saved = download_to_downloads(url(), "x.bin", settings());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("create download file: no free name for \"x.bin\"")) << saved.error();
  // The plain name and its numbered versions make 1000 entries, so the highest number tried is
  // 999. The count is the same as before the call, so nothing was added.
  EXPECT_EQ(names_in(downloads).size(), 1000u);
}

TEST_F(DownloadFixture, TheBodyIsStreamedWholeWithTheQueryAndNoExtraHeader) {
  // The odd 17 bytes keep the size off any round buffer length, so a lost last piece would show.
  std::string body(8 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not line up with buffers whose size is a power
  // of two. A block written twice or in the wrong place therefore changes the hash.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) % 251);
  server.script({Reply::with(200, body)});
  auto saved = download_to_downloads(url("abc/versions/v9/download?sig=a%2Fb"), "clip.webm", settings());
  ASSERT_TRUE(saved) << saved.error();
  // The expected bytes are written to the temporary home, outside the Downloads folder, and hashed
  // by the same helper.
  EXPECT_EQ(sha256_of(*saved), [&] {
    write(home.path() / "expected", body);
    return sha256_of(home.path() / "expected");
  }());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The query arrives exactly as given: %2F is not turned into a slash, which could break a signed
  // link.
  EXPECT_EQ(requests[0].target, "/v/abc/versions/v9/download?sig=a%2Fb");
  EXPECT_EQ(requests[0].count("authorization"), 0u);
}

// A status of 204 carries no body and still counts as a successful download, so the file exists
// with a length of zero.
TEST_F(DownloadFixture, AnEmptyBodyIsAnEmptyFile) {
  server.script({Reply::with(204)});
  auto saved = download_to_downloads(url(), "empty.txt", settings());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fs::file_size(*saved), 0u);
}

// Unlike the backend forwarder, which hands an error status back as an answer, a download treats
// it as a failure, so the error page is not saved as the user's file. It is not retried and has no
// marker.
TEST_F(DownloadFixture, AnErrorStatusIsOneAttemptAndNoFile) {
  server.on_request([](const testing::Received&) { return Reply::with(404, "not here"); });
  auto saved = download_to_downloads(url(), "report.pdf", settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "download returned HTTP 404");
  EXPECT_EQ(server.requests().size(), 1u);
  // Listing the folder would throw if it were missing, so this also shows that the folder is
  // created although the download failed.
  EXPECT_TRUE(names_in(downloads).empty());
}

// The server stops after 1000 of 100000 bytes and closes in the ordinary way. The wanted name is
// taken, so a partial file left behind would show up as a second entry.
TEST_F(DownloadFixture, AServerClosingEarlyLeavesNoFile) {
  fs::create_directories(downloads);
  write(downloads / "report.pdf", "keep me");
  const std::string digest = sha256_of(downloads / "report.pdf");
  Reply cut = Reply::with(200, std::string(100000, 'x'));
  cut.cut_after = 1000;
  server.on_request([cut](const testing::Received&) { return cut; });
  auto saved = download_to_downloads(url(), "report.pdf", settings());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("write download: io: transfer closed with")) << saved.error();
  // A short body falls in no retry class: one attempt, no marker.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(saved.error().find("zuvor_error_kind"), std::string::npos);
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(sha256_of(downloads / "report.pdf"), digest);
}

TEST_F(DownloadFixture, AResetWhileCopyingIsRetriedAndThenMarked) {
  Reply cut = Reply::with(200, std::string(100000, 'x'));
  cut.cut_after = 1000;
  // Ends the cut reply with a connection reset instead of an orderly close. That alone moves the
  // failure into a class that is retried.
  cut.reset_cut = true;
  server.on_request([cut](const testing::Received&) { return cut; });
  auto saved = download_to_downloads(url(), "report.pdf", settings());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("write download: io: ")) << saved.error();
  EXPECT_TRUE(saved.error().ends_with(" [zuvor_error_kind=network_timeout attempts=4]")) << saved.error();
  EXPECT_EQ(server.requests().size(), 4u);
  // All four attempts failed while copying, so an empty folder means that each one removed what it
  // had written.
  EXPECT_TRUE(names_in(downloads).empty());
}

// The partial file has to be gone before the second attempt picks its name. If it were still
// there, the retry would find a.txt taken and save as "a (1).txt".
TEST_F(DownloadFixture, ARetriedDownloadSucceedsUnderTheSameName) {
  Reply cut = Reply::with(200, std::string(5000, 'x'));
  cut.cut_after = 100;
  cut.reset_cut = true;
  server.script({cut, Reply::with(200, "whole")});
  auto saved = download_to_downloads(url(), "a.txt", settings());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (downloads / "a.txt").string());
  EXPECT_EQ(content_of(*saved), "whole");
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{"a.txt"});
}

// The failure comes before any body is copied, so the text begins with the method and the address,
// not with "write download". The outer result is empty when no private network could be set up.
TEST_F(DownloadFixture, AnUnresolvableHostIsTriedFourTimesAndMarked) {
  auto result = testing::in_private_network(
      [&] { return download_to_downloads("http://share.zuvor.invalid/v/abc/download", "report.pdf", settings()); });
  if (!result) GTEST_SKIP() << "no private network namespace here";
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().starts_with("GET http://share.zuvor.invalid/v/abc/download failed: dns error: "))
      << result->error();
  EXPECT_TRUE(result->error().ends_with(" [zuvor_error_kind=dns_resolution attempts=4]")) << result->error();
  EXPECT_TRUE(names_in(downloads).empty());
}

// Finding the folder and creating it fail with different opening words, so a report shows which
// step went wrong. Both steps come before the request, and the server sees no traffic.
TEST_F(DownloadFixture, FolderFailuresNameTheirStep) {
  DownloadSettings unknown = settings();
  unknown.downloads_dir = []() -> Result<fs::path> { return fail("the Downloads folder is not set for this user"); };
  EXPECT_EQ(download_to_downloads(url(), "a.txt", unknown).error(),
            "download_dir unavailable: the Downloads folder is not set for this user");
  write(home.path() / "file", "x");
  DownloadSettings blocked = settings();
  // The path leads through a regular file, so the folder cannot be created, whatever rights the
  // user has.
  blocked.downloads_dir = [this]() -> Result<fs::path> { return home.path() / "file" / "Downloads"; };
  EXPECT_TRUE(download_to_downloads(url(), "a.txt", blocked).error().starts_with("create downloads dir: "));
  EXPECT_TRUE(server.requests().empty());
}

// The exception leaves the call while the download lock is held. Nothing is reported at that
// moment; the next download finds the lock in that state, recovers it, reports it and goes on to
// succeed. The one after that finds it in order, so two good downloads make a single report.
TEST_F(DownloadFixture, APanicWhileHoldingTheLockIsRecoveredAndReportedOnce) {
  testing::TelemetryRecorder telemetry;
  DownloadSettings panicking = settings();
  // The agent is built inside the locked part, which makes this a simple place to throw from.
  panicking.make_agent = [](platform::http::Settings) -> std::shared_ptr<platform::http::Client> {
    throw std::runtime_error("agent exploded");
  };
  EXPECT_THROW(static_cast<void>(download_to_downloads(url(), "a.txt", panicking)), std::runtime_error);
  EXPECT_EQ(telemetry.failure_count("download.lock_recovered"), 0u);
  for (int i = 0; i < 2; ++i) {
    auto saved = download_to_downloads(url(), "b.txt", settings());
    ASSERT_TRUE(saved) << saved.error();
  }
  ASSERT_TRUE(telemetry.reported_once("download.lock_recovered"));
  // Safe to index, because the assertion above ends the test unless there is exactly one report.
  auto report = telemetry.failures("download.lock_recovered")[0];
  EXPECT_EQ(report.message, "Recovered download serialization lock after a worker panic");
  EXPECT_EQ(report.level, telemetry::Level::error);
}

// The name is filtered first and numbered afterwards. In the other order the filter would turn the
// space and brackets of " (1)" into underscores. The first file is hashed before the second
// export, so the test shows that it kept its content.
TEST_F(DownloadFixture, ExportsAreNumberedInsteadOfReplacingAFile) {
  auto folder = [this]() -> Result<fs::path> { return downloads; };
  auto first = save_account_export("{\"a\":1}\n", "my report (final).json", folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (downloads / "my_report__final_.json").string());
  const std::string digest = sha256_of(*first);
  auto second = save_account_export("second", "my report (final).json", folder);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (downloads / "my_report__final_ (1).json").string());
  EXPECT_EQ(sha256_of(*first), digest);
  EXPECT_EQ(content_of(*first), "{\"a\":1}\n");
  EXPECT_EQ(content_of(*second), "second");
  // A name the filter refuses writes nothing, and the folder is not asked.
  bool asked = false;
  auto refused = save_account_export("x", "..", [&]() -> Result<fs::path> {
    asked = true;
    return downloads;
  });
  EXPECT_EQ(refused.error(), "invalid filename");
  EXPECT_FALSE(asked);
  // Nothing else in the folder: not a temporary file, not a partial one.
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"my_report__final_ (1).json", "my_report__final_.json"}));
}

}  // namespace
}  // namespace zuvor::transfer
