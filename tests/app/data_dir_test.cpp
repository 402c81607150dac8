// The storage guard: which folder the web views get, what is repaired on
// the way, and what is reported. Tests run as root, so an unwritable folder
// is made from a path under a regular file.
#include "app/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "support/test_env.h"
#include "telemetry/telemetry_recorder.h"

namespace zuvor::app {
namespace {

namespace fs = std::filesystem;
using telemetry::Level;
using zuvor::testing::ReportKind;
using zuvor::testing::TelemetryRecorder;
using zuvor::testing::TempDir;

void make_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "not a folder";
}

struct Layout {
  TempDir root;
  DataDirCandidates c;
  Layout() {
    c.default_dir = root.path() / "local" / "com.tarvelin.zuvor";
    c.first_fallback = root.path() / "local" / "Zuvor-WebView2";
    c.second_fallback = root.path() / "tmp" / "Zuvor-WebView2";
    c.webview_folder = c.default_dir / "webkit";
  }
};

std::vector<std::pair<std::string, Level>> messages(const TelemetryRecorder& t) {
  std::vector<std::pair<std::string, Level>> out;
  for (const auto& r : t.reports(ReportKind::message)) out.emplace_back(r.message, r.level);
  return out;
}

TEST(StorageGuard, WritableDefaultIsUsedSilentlyAndTheProbeLeavesNothing) {
  Layout l;
  TelemetryRecorder telemetry;
  EXPECT_EQ(resolve_webview_data_dir(l.c), l.c.default_dir);
  EXPECT_TRUE(messages(telemetry).empty());
  // The web-view folder's probe created it, empty.
  EXPECT_TRUE(fs::is_directory(l.c.webview_folder));
  EXPECT_TRUE(fs::is_empty(l.c.webview_folder));
  EXPECT_FALSE(fs::exists(l.c.default_dir / kWriteProbeName));
}

TEST(StorageGuard, StaleWebViewFolderIsRemovedAndTheDefaultKept) {
  Layout l;
  make_file(l.c.webview_folder);  // a stale entry the probe cannot write into
  TelemetryRecorder telemetry;
  EXPECT_EQ(resolve_webview_data_dir(l.c), l.c.default_dir);
  EXPECT_FALSE(fs::exists(l.c.webview_folder));
  EXPECT_EQ(messages(telemetry), (std::vector<std::pair<std::string, Level>>{
                                     {"webview2: attempted stale EBWebView removal (success=true)", Level::warning},
                                     {"webview2: recovered after removing stale EBWebView", Level::info}}));
}

TEST(StorageGuard, FallbacksInTheirOrderWithTheirReports) {
  {
    SCOPED_TRACE("default unusable, first fallback writable");
    Layout l;
    make_file(l.c.default_dir);
    TelemetryRecorder telemetry;
    EXPECT_EQ(resolve_webview_data_dir(l.c), l.c.first_fallback);
    // The web-view folder cannot exist under a file, so removing it fails.
    EXPECT_EQ(messages(telemetry),
              (std::vector<std::pair<std::string, Level>>{
                  {"webview2: attempted stale EBWebView removal (success=false)", Level::warning},
                  {"webview2: default dir locked, using fallback " + l.c.first_fallback.string(), Level::warning}}));
  }
  {
    SCOPED_TRACE("only the temporary folder writable");
    Layout l;
    make_file(l.root.path() / "local");  // both local candidates lie under a file
    TelemetryRecorder telemetry;
    EXPECT_EQ(resolve_webview_data_dir(l.c), l.c.second_fallback);
    auto got = messages(telemetry);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (std::pair<std::string, Level>{
                          "webview2: AppData not writable, using temp " + l.c.second_fallback.string(), Level::error}));
  }
  {
    SCOPED_TRACE("nothing writable");
    Layout l;
    make_file(l.root.path() / "local");
    make_file(l.root.path() / "tmp");
    TelemetryRecorder telemetry;
    EXPECT_EQ(resolve_webview_data_dir(l.c), std::nullopt);
    auto got = messages(telemetry);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(),
              (std::pair<std::string, Level>{"webview2: no writable user-data dir available", Level::fatal}));
  }
}

// The temporary folder is everybody's: whatever someone else put at the
// fallback's name is never used, and a folder made there is the user's alone.
TEST(StorageGuard, TemporaryFallbackIsAPrivateFolderOrNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& fallback, const fs::path& elsewhere)> plant;
    bool used;
  };
  const Case cases[] = {
      {"nothing there yet", [](const fs::path&, const fs::path&) {}, true},
      {"a private folder of this user from an earlier run",
       [](const fs::path& fallback, const fs::path&) {
         fs::create_directories(fallback);
         fs::permissions(fallback, fs::perms::owner_all, fs::perm_options::replace);
       },
       true},
      {"a link to a folder of someone else's choosing",
       [](const fs::path& fallback, const fs::path& elsewhere) {
         fs::create_directories(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(elsewhere, fallback);
       },
       false},
      {"a link to nowhere yet",
       [](const fs::path& fallback, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, fallback); },
       false},
      {"a folder others may enter",
       [](const fs::path& fallback, const fs::path&) {
         fs::create_directories(fallback);
         fs::permissions(fallback,
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec,
                         fs::perm_options::replace);
       },
       false},
      {"a folder others may write to",
       [](const fs::path& fallback, const fs::path&) {
         fs::create_directories(fallback);
         fs::permissions(fallback, fs::perms::all, fs::perm_options::replace);
       },
       false},
      {"a file", [](const fs::path& fallback, const fs::path&) { make_file(fallback); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    make_file(l.root.path() / "local");  // only the temporary fallback is left
    fs::path elsewhere = l.root.path() / "elsewhere";
    fs::create_directories(l.c.second_fallback.parent_path());
    c.plant(l.c.second_fallback, elsewhere);
    TelemetryRecorder telemetry;
    auto chosen = resolve_webview_data_dir(l.c);
    if (!c.used) {
      EXPECT_EQ(chosen, std::nullopt);
      // Nothing was made or written through the link.
      EXPECT_FALSE(fs::exists(elsewhere / kWriteProbeName));
      EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere));
      continue;
    }
    EXPECT_EQ(chosen, l.c.second_fallback);
    struct stat st {};
    ASSERT_EQ(::lstat(l.c.second_fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

// A folder of another user at the fallback's name is refused even when it
// is private (it is that user's). Only root can make one here.
TEST(StorageGuard, TemporaryFallbackOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  Layout l;
  make_file(l.root.path() / "local");
  fs::create_directories(l.c.second_fallback);
  fs::permissions(l.c.second_fallback, fs::perms::owner_all, fs::perm_options::replace);
  // The traditional unprivileged "nobody".
  constexpr uid_t kOtherUid = 65534;
  ASSERT_EQ(::chown(l.c.second_fallback.c_str(), kOtherUid, kOtherUid), 0);
  TelemetryRecorder telemetry;
  EXPECT_EQ(resolve_webview_data_dir(l.c), std::nullopt);
  EXPECT_FALSE(fs::exists(l.c.second_fallback / kWriteProbeName));
}

TEST(StorageGuard, CandidatesFollowTheEnvironment) {
  zuvor::testing::ScopedEnv data("XDG_DATA_HOME", "/data/home");
  zuvor::testing::ScopedEnv tmp("TMPDIR", "/scratch");
  auto c = webview_data_dir_candidates();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->default_dir, "/data/home/com.tarvelin.zuvor");
  EXPECT_EQ(c->first_fallback, "/data/home/Zuvor-WebView2");
  EXPECT_EQ(c->second_fallback, "/scratch/Zuvor-WebView2");
  EXPECT_EQ(c->webview_folder, "/data/home/com.tarvelin.zuvor/webkit");

  zuvor::testing::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  zuvor::testing::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(webview_data_dir_candidates());
}

TEST(StorageGuard, ErrorBoxHasThirteenLines) {
  std::string text = storage_error_text();
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "Zuvor can't write to its data directory, so the app can't start.");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[5].rfind("    Fix: ", 0), 0u);
  EXPECT_EQ(lines[6].rfind("        ", 0), 0u);
  EXPECT_NE(lines[12].find(" \u2014 we've logged this event so we can follow up."), std::string::npos);
  EXPECT_EQ(storage_error_caption(), "Zuvor \u2014 Storage permission error");
}

}  // namespace
}  // namespace zuvor::app
