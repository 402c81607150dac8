// The Downloads commands as the pages call them: what is refused before
// anything is resolved or written, and an export landing in the folder the
// user's xdg-user-dirs names, numbered beside an existing file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/dispatcher.h"
#include "dispatch_helpers.h"
#include "support/test_env.h"
#include "transfer/downloads.h"

namespace zuvor::commands {
namespace {

using testing::call;
using testing::call_body;
using testing::text_of;
namespace fs = std::filesystem;

// Member order matters here: `home` has to exist before the two variables take their values from
// it, and `sink` before the dispatcher built on it. Destruction runs in reverse, so the dispatcher
// goes before its sink and the directory goes last.
struct DownloadCommandsTest : ::testing::Test {
  zuvor::testing::TempDir home;
  zuvor::testing::ScopedEnv home_env{"HOME", home.path().string()};
  zuvor::testing::ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  testing::RecordingSink sink;
  Dispatcher dispatcher{sink};

  // The body runs after the members are built, so both variables already point into the temporary
  // directory. `Fetched` is deliberately left uncreated, so a test that needs it makes it itself.
  DownloadCommandsTest() {
    fs::create_directories(home.path() / "config");
    // `$HOME` is written literally and is left for the reader of this file to expand. The
    // temporary stream closes at the end of the statement, so the text is on disk before a test
    // sends a command.
    std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  }
};

TEST_F(DownloadCommandsTest, BadURLsAndNamesAreRefusedBeforeAnythingIsWritten) {
  const std::string prefix(transfer::share_link_prefix());
  // Each row has a single fault, so its error can't come from the other argument: a bad URL goes
  // with a good name, and a bad name with a good URL. In the first row the fault is just the slash
  // after `download`.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"url":")" + prefix + R"(abc/download/","filename":"a.txt"})", "error:invalid download URL"},
      // Another origin than the share pages'.
      {R"({"url":"http://127.0.0.1:2/v/abc/download","filename":"a.txt"})", "error:invalid download URL"},
      {R"({"url":")" + prefix + R"(abc/download","filename":" ... "})", "error:invalid filename"},
      {R"({"filename":"a.txt"})",
       "error:invalid args `url` for command `save_zuvo_download`: command save_zuvo_download missing required key "
       "url"},
      {R"({"url":")" + prefix + R"(abc/download","filename":7})",
       "error:invalid args `filename` for command `save_zuvo_download`: invalid type: integer `7`, expected a "
       "string"},
  };
  for (const auto& [args, answer] : rows)
    EXPECT_EQ(text_of(call(dispatcher, "save_zuvo_download", args).answer), answer);
  // The fixture never made this folder, so its absence shows that no refused row got as far as
  // creating it.
  EXPECT_FALSE(fs::exists(home.path() / "Fetched"));
}

TEST_F(DownloadCommandsTest, AnExportLandsInTheUsersDownloadsFolderWithoutReplacingAFile) {
  fs::create_directories(home.path() / "Fetched");
  std::ofstream(home.path() / "Fetched" / "account.json") << "the user's file";
  // `json` is a string that holds JSON text. One level of escaping is removed on the way, so the
  // file must contain exactly `{"id":1}`.
  auto answered = call(dispatcher, "save_account_export", R"({"json":"{\"id\":1}","filename":"account.json"})");
  EXPECT_TRUE(answered.before_return);
  const fs::path saved = home.path() / "Fetched" / "account (1).json";
  // The answer is the saved path as a JSON string, so the expected path goes through the same
  // writer to get its quotes and escapes.
  EXPECT_EQ(text_of(answered.answer), write_json(Json(saved.string())));
  std::stringstream content;
  content << std::ifstream(saved).rdbuf();
  EXPECT_EQ(content.str(), "{\"id\":1}");
  std::stringstream kept;
  kept << std::ifstream(home.path() / "Fetched" / "account.json").rdbuf();
  EXPECT_EQ(kept.str(), "the user's file");
  EXPECT_EQ(text_of(call(dispatcher, "save_account_export", R"({"json":"x","filename":".."})").answer),
            "error:invalid filename");
  EXPECT_EQ(
      text_of(call(dispatcher, "save_account_export", R"({"json":5,"filename":"a"})").answer),
      "error:invalid args `json` for command `save_account_export`: invalid type: integer `5`, expected a string");
}

// A page's file (an image, a CSV) sent as raw bytes with its name in a
// header: saved beside what is there, never over it, its bytes intact.
TEST_F(DownloadCommandsTest, APageFileNeverReplacesAFileOfItsName) {
  const fs::path folder = home.path() / "Fetched";
  fs::create_directories(folder);
  // Two names are taken, so the save has to go on past (1) and settle on (2).
  std::ofstream(folder / "Screenshot 1.png") << "the user's file";
  std::ofstream(folder / "Screenshot 1 (1).png") << "another of the user's files";
  // The zero byte, the 0xff and the newline would not survive handling as a C string or as UTF-8
  // text.
  const shell::Bytes image{0x89, 'P', 'N', 'G', 0x00, 0xff, '\n'};
  const auto save = [&](const std::string& header) {
    return call_body(dispatcher, "save_file_to_downloads", shell::InvokeBody(image), {{"x-zuvor-filename", header}});
  };
  const auto read = [](const fs::path& path) {
    std::stringstream content;
    // The stream is read in binary and compared as a sized string, so the zero byte doesn't cut
    // the comparison short.
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
  };

  auto first = save("Screenshot%201.png");
  EXPECT_TRUE(first.before_return);
  EXPECT_EQ(text_of(first.answer), write_json(Json((folder / "Screenshot 1 (2).png").string())));
  EXPECT_EQ(read(folder / "Screenshot 1 (2).png"), std::string(image.begin(), image.end()));
  EXPECT_EQ(read(folder / "Screenshot 1.png"), "the user's file");
  EXPECT_EQ(read(folder / "Screenshot 1 (1).png"), "another of the user's files");
  // The same name again takes the next number; a name in UTF-8 and one
  // with a path in it stay inside the folder.
  EXPECT_EQ(text_of(save("Screenshot%201.png").answer), write_json(Json((folder / "Screenshot 1 (3).png").string())));
  // The literal is split after `\x9C` because a hex escape takes every hex digit that follows, and
  // the `b` and `e` of the name would be read as part of it.
  EXPECT_EQ(text_of(save("%C3%9Cbersicht.csv").answer), write_json(Json((folder / "\xC3\x9C"
                                                                                  "bersicht.csv")
                                                                            .string())));
  // Decoded, the header is `../../escape.txt`. Its slashes become underscores and its leading dots
  // go, which leaves one plain file name.
  EXPECT_EQ(text_of(save("..%2F..%2Fescape.txt").answer), write_json(Json((folder / "_.._escape.txt").string())));
  EXPECT_FALSE(fs::exists(home.path() / "escape.txt"));

  // An escape cut short, an escape with no hex digits, and a name that decodes to nothing but
  // spaces and dots.
  const std::pair<std::string, std::string> refused[] = {
      {"%2", "error:invalid filename"},
      {"a%zz.png", "error:invalid filename"},
      {"%20...%20", "error:invalid filename"},
  };
  for (const auto& [header, answer] : refused) EXPECT_EQ(text_of(save(header).answer), answer) << header;
  // With no header at all the answer is the same as for a bad name, while a JSON body is refused
  // for its kind even though it carries a filename.
  EXPECT_EQ(text_of(call_body(dispatcher, "save_file_to_downloads", shell::InvokeBody(image)).answer),
            "error:invalid filename");
  EXPECT_EQ(text_of(call(dispatcher, "save_file_to_downloads", R"({"filename":"a.png"})").answer),
            "error:save_file_to_downloads: expected raw body");
}

TEST_F(DownloadCommandsTest, WithoutADownloadsFolderTheExportSaysSo) {
  // Opening the file again truncates it, so the fixture's download entry is gone while the file
  // itself remains. HOME is still set, so the error also shows that no folder under it is used
  // instead.
  std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
  EXPECT_EQ(text_of(call(dispatcher, "save_account_export", R"({"json":"x","filename":"a.json"})").answer),
            "error:download_dir unavailable: the Downloads folder is not set for this user");
}

}  // namespace
}  // namespace zuvor::commands
