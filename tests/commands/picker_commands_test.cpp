// The file-picker commands as the pages call them: the dialog request each
// one hands the dialog service (title, the one filter, the owner), the
// argument rules, and what becomes of the dialog's answer (a path, null, a
// URL that is no file, an answer dropped uncalled).
#include <gtest/gtest.h>

#include <mutex>

#include "commands/dispatcher.h"
#include "dispatch_helpers.h"

namespace zuvor::commands {
namespace {

using testing::call;
using testing::text_of;

// A dialog service that records each request and answers what the test
// scripted, on the calling thread (a real one answers later, on the main
// thread; the command's task has returned by then either way).
class PickingAppHandle final : public AppHandle {
 public:
  // This application has no windows: window_exists is false for every label, and showing or hiding
  // one fails with the usual text for an unknown window.
  shell::EventSink& events() override { return sink; }
  bool window_exists(std::string_view) override { return false; }
  Status show_window(std::string_view label) override { return fail(no_window_text(label)); }
  Status hide_window(std::string_view label) override { return fail(no_window_text(label)); }

  // Flattens the whole request into one line, so a test compares title, filters, owner and
  // selection mode in a single string. An absent title reads title=none without quotes, while an
  // empty one reads title="", which keeps the two apart.
  void pick_file(shell::FileChooserRequest request, std::optional<std::string> owner,
                 shell::FileChooserAnswer answer) override {
    std::string line = "title=" + (request.title ? "\"" + *request.title + "\"" : std::string("none"));
    for (const auto& filter : request.filters) {
      line += " filter=" + filter.name + ":";
      // The brackets make stray blanks, dots and letter case visible: the extension " webm" is
      // recorded as [ webm].
      for (const auto& e : filter.extensions) line += "[" + e + "]";
    }
    line += " owner=" + owner.value_or("none");
    line += request.multiple ? " multiple" : " single";
    {
      // The lock covers the list alone and is released before the answer is called, so a callback
      // that asks for the recorded lines does not deadlock. It also allows pick_file to run on
      // another thread than the reader.
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(std::move(line));
    }
    // The request is already recorded at this point. Returning destroys the callback without a
    // call, and the command has to notice that by itself.
    if (drop) return;  // the answer goes uncalled
    answer(chosen);
  }

  // Returns a copy made under the lock, so the caller can compare it without holding anything.
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

  testing::RecordingSink sink;
  // No value and an empty list are different inputs here, and both are tested. The mutex does not
  // cover this member or drop, so a test sets them before it makes the call that reads them.
  std::optional<std::vector<shell::ChosenItem>> chosen;
  bool drop = false;

 protected:
  // No state is registered with this handle, so a command that looked for some would get a null
  // pointer.
  void* state_of(std::type_index) override { return nullptr; }

 private:
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

// The handle comes first because the dispatcher is constructed on it. Each test gets a new
// fixture, so the recorded list starts empty.
struct PickerCommandsTest : ::testing::Test {
  PickingAppHandle handle;
  Dispatcher dispatcher{handle};
};

TEST_F(PickerCommandsTest, EachCommandAsksForItsOwnDialog) {
  struct Row {
    const char* command;
    const char* args;
    const char* request;
  };
  // The rows show how a title is chosen: missing or null gives the command's default, an empty
  // string is kept as given, and pick_import_file takes no notice of one. The extensions of a
  // replacement pass through as typed, neither trimmed, lowercased nor deduplicated: ".MP4", "
  // webm" and "mp4" all arrive.
  const Row rows[] = {
      {"pick_image_file", "{}",
       "title=\"Choose an image\" filter=Images:[png][jpg][jpeg][webp][gif][heic] owner=main single"},
      {"pick_image_file", R"({"title":null})",
       "title=\"Choose an image\" filter=Images:[png][jpg][jpeg][webp][gif][heic] owner=main single"},
      {"pick_image_file", R"({"title":""})",
       "title=\"\" filter=Images:[png][jpg][jpeg][webp][gif][heic] owner=main single"},
      {"pick_import_file", R"({"title":"ignored"})",
       "title=\"Import to Zuvor\" filter=Zuvor imports:[png][jpg][jpeg][webp][gif][heic][heif][avif][mp4][m4v][mov]"
       "[webm][mp3][m4a][wav][aac][ogg][flac][pdf][md][markdown] owner=none single"},
      {"pick_replacement_file", R"({"extensions":["mp4"]})",
       "title=\"Choose a replacement file\" filter=Zuvor:[mp4] owner=main single"},
      {"pick_replacement_file", R"({"title":"Swap it","extensions":[".MP4"," webm","mp4"]})",
       "title=\"Swap it\" filter=Zuvor:[.MP4][ webm][mp4] owner=main single"},
  };
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    // The scripted answer is left unset, so each dialog counts as dismissed and the page gets
    // null.
    EXPECT_EQ(text_of(call(dispatcher, row.command, row.args).answer), "null") << row.command << " " << row.args;
    expected.emplace_back(row.request);
  }
  // Comparing the whole list at the end also proves that each call opened exactly one dialog, in
  // the order of the rows.
  EXPECT_EQ(handle.asked(), expected);
}

TEST_F(PickerCommandsTest, BadArgumentsOpenNoDialogAndTheTitleIsReportedFirst) {
  // The second row has two faults, a numeric title and an empty list, and the title is the one
  // reported. The empty list has a text of its own, since it decodes well and is refused
  // afterwards. In the last row one wrong element spoils the whole list.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"extensions":[]})", "error:pick_replacement_file: extensions must not be empty"},
      {R"({"title":5,"extensions":[]})",
       "error:invalid args `title` for command `pick_replacement_file`: invalid type: integer `5`, expected a string"},
      {R"({"title":"t"})",
       "error:invalid args `extensions` for command `pick_replacement_file`: command pick_replacement_file missing "
       "required key extensions"},
      {R"({"extensions":null})",
       "error:invalid args `extensions` for command `pick_replacement_file`: invalid type: null, expected a "
       "sequence"},
      {R"({"extensions":"mp4"})",
       "error:invalid args `extensions` for command `pick_replacement_file`: invalid type: string \"mp4\", expected a "
       "sequence"},
      {R"({"extensions":["mp4",4]})",
       "error:invalid args `extensions` for command `pick_replacement_file`: invalid type: integer `4`, expected a "
       "string"},
  };
  for (const auto& [args, answer] : rows) {
    EXPECT_EQ(text_of(call(dispatcher, "pick_replacement_file", args).answer), answer) << args;
  }
  EXPECT_EQ(
      text_of(call(dispatcher, "pick_image_file", R"({"title":true})").answer),
      "error:invalid args `title` for command `pick_image_file`: invalid type: boolean `true`, expected a string");
  // Not one of the seven refused calls may have reached the dialog service.
  EXPECT_TRUE(handle.asked().empty());
}

TEST_F(PickerCommandsTest, TheAnswerBecomesAPathNullOrTheConversionsText) {
  struct Row {
    std::optional<std::vector<shell::ChosenItem>> chosen;
    const char* answer;
  };
  using Kind = shell::ChosenItem::Kind;
  // Both ways of choosing nothing give null. A path is escaped as JSON, and its invalid byte FF
  // becomes the replacement character, written EF BF BD in UTF-8. A file URL turns into a path
  // with %20 decoded to a blank, while a URL of another scheme is an error.
  const Row rows[] = {
      {std::nullopt, "null"},
      {std::vector<shell::ChosenItem>{}, "null"},
      {std::vector<shell::ChosenItem>{{Kind::path, "/home/u/a\\b \"c\".png"}}, R"("/home/u/a\\b \"c\".png")"},
      {std::vector<shell::ChosenItem>{{Kind::path, "/tmp/bad\xff.png"}}, "\"/tmp/bad\xef\xbf\xbd.png\""},
      {std::vector<shell::ChosenItem>{{Kind::url, "file:///tmp/with%20space.png"}}, R"("/tmp/with space.png")"},
      {std::vector<shell::ChosenItem>{{Kind::url, "sftp://host/x.png"}},
       "error:selected file path unavailable: URL is not a valid path"},
  };
  for (const Row& row : rows) {
    // The handle reads this while the dialog request is being served, so it has to be set before
    // each call.
    handle.chosen = row.chosen;
    EXPECT_EQ(text_of(call(dispatcher, "pick_import_file").answer), row.answer);
  }
}

TEST_F(PickerCommandsTest, AnAnswerDroppedUncalledStillAnswersThePage) {
  // From here on pick_file returns without calling its callback. The page must still get an
  // answer, or its promise would stay open.
  handle.drop = true;
  for (const char* command : {"pick_image_file", "pick_import_file"}) {
    EXPECT_EQ(text_of(call(dispatcher, command).answer), "error:file picker result dropped: channel closed");
  }
  // Without an application there is no dialog at all.
  testing::RecordingSink sink;
  // Built on a plain event sink, the dispatcher has no application handle to ask, and the command
  // gives the same text as for a dropped answer.
  Dispatcher windowless(sink);
  EXPECT_EQ(text_of(call(windowless, "pick_replacement_file", R"({"extensions":["mp4"]})").answer),
            "error:file picker result dropped: channel closed");
}

}  // namespace
}  // namespace zuvor::commands
