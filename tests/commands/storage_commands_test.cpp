// The storage upload and temp-file commands as a page calls them: argument
// checks, answers, progress events and the cancel by temp id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/dispatcher.h"
#include "dispatch_helpers.h"
#include "fault_server/fault_server.h"
#include "support/test_env.h"

namespace zuvor::commands {
namespace {

using testing::call;
using testing::call_body;
using testing::text_of;
using zuvor::testing::FaultServer;
using zuvor::testing::Reply;

// Sends storage commands through a Dispatcher to a FaultServer, then compares the answer, the
// requests the server received and the events left in the sink. The members are built in
// declaration order, which matters: the temp directory must exist before TMPDIR points at it and
// before take.mp4 is written there. Requests and events pile up for the length of a test, so
// checks on a later upload look at the last entry.
class StorageCommandsTest : public ::testing::Test {
 protected:
  // Joins the arguments as text and puts extra just before the closing brace, so a non-empty extra
  // must bring its own leading comma.
  std::string upload_args(std::string_view extra) const {
    return R"({"url":")" + server_.url("/put") + R"(","filePath":")" + file_.string() +
           R"(","headers":{"content-type":"video/mp4"})" + std::string(extra) + "}";
  }
  std::vector<Json> progress_events() const {
    std::vector<Json> payloads;
    for (const auto& event : sink_.events()) {
      if (event.name == "zuvor:upload-progress") payloads.push_back(event.payload);
    }
    return payloads;
  }

  zuvor::testing::TempDir tmp_;
  zuvor::testing::ScopedEnv env_{"TMPDIR", tmp_.path().string()};
  // Its ten bytes give the total of 10 in the progress events and the range 0-9 in the resumable
  // upload.
  std::filesystem::path file_ = [this] {
    auto path = tmp_.path() / "take.mp4";
    std::ofstream(path) << "0123456789";
    return path;
  }();
  FaultServer server_;
  testing::RecordingSink sink_;
  Dispatcher dispatcher_{sink_};
};

TEST_F(StorageCommandsTest, AFileUploadAnswersTheStoragesStatusAndSendsProgress) {
  server_.script({Reply::with(403, "denied")});
  auto answered = call(dispatcher_, "upload_file_to_storage", upload_args(R"(,"tempId":null,"resumable":null)"));
  // A refusal by the storage still counts as an answer here, with status and body, whereas
  // upload_to_storage below turns a 404 into an error.
  EXPECT_EQ(text_of(answered.answer), R"({"status":403,"body":"denied"})");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].body, "0123456789");
  EXPECT_EQ(requests[0].header("content-range"), "");  // one whole PUT
  const auto events = progress_events();
  // One report comes before any byte is counted and one at the end; a null tempId is sent back as
  // a null temp_id.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(write_json(events.front()), R"({"uploaded":0,"total":10,"temp_id":null})");
  EXPECT_EQ(write_json(events.back()), R"({"uploaded":10,"total":10,"temp_id":null})");

  server_.script({Reply::with(200, "stored")});
  auto resumable = call(dispatcher_, "upload_file_to_storage", upload_args(R"(,"tempId":"p-1","resumable":true)"));
  EXPECT_EQ(text_of(resumable.answer), R"({"status":200,"body":"stored"})");
  // The end of the range is inclusive, so ten bytes sent whole are 0-9 out of 10.
  EXPECT_EQ(server_.requests().back().header("content-range"), "bytes 0-9/10");
  EXPECT_EQ(write_json(progress_events().back()), R"({"uploaded":10,"total":10,"temp_id":"p-1"})");
}

TEST_F(StorageCommandsTest, ACancelledTempIdRefusesTheNextUploadOnce) {
  // No upload with this id has started yet, so the cancel must be remembered until one arrives.
  EXPECT_EQ(text_of(call(dispatcher_, "cancel_upload", R"({"tempId":"c-1"})").answer), "null");
  EXPECT_EQ(text_of(call(dispatcher_, "upload_file_to_storage", upload_args(R"(,"tempId":"c-1")")).answer),
            "error:upload cancelled");
  // The refusal comes before a connection is opened, and it uses up the cancel, so the same id
  // succeeds on the next call.
  EXPECT_EQ(server_.connections(), 0U);
  EXPECT_EQ(text_of(call(dispatcher_, "upload_file_to_storage", upload_args(R"(,"tempId":"c-1")")).answer),
            R"({"status":200,"body":"ok"})");
}

TEST_F(StorageCommandsTest, BadArgumentsAreRefusedByKey) {
  // Each row spoils one argument and names the key the error must blame. The bytes row uses 256
  // because a byte ends at 255, and the cancel_upload row leaves its key out altogether.
  const struct {
    std::string command;
    std::string args;
    std::string key;
  } cases[] = {
      {"upload_file_to_storage", R"({"url":"u","filePath":"f","headers":[["a","b"]]})", "headers"},
      {"upload_file_to_storage", R"({"url":"u","filePath":"f","headers":{"a":1}})", "headers"},
      {"upload_file_to_storage", R"({"url":"u","filePath":"f","headers":{},"resumable":"yes"})", "resumable"},
      {"upload_to_storage", R"({"url":"u","headers":{},"bytes":[1,256]})", "bytes"},
      {"upload_to_storage", R"({"url":"u","headers":{},"bytes":"abc"})", "bytes"},
      {"cancel_upload", R"({})", "tempId"},
      {"delete_upload_temp_file", R"({"filePath":3})", "filePath"},
  };
  for (const auto& c : cases) {
    const std::string text = text_of(call(dispatcher_, c.command, c.args).answer);
    EXPECT_TRUE(text.starts_with("error:invalid args `" + c.key + "` for command `" + c.command + "`")) << text;
  }
}

TEST_F(StorageCommandsTest, BytesFromThePageArePutInOneRequest) {
  server_.script({Reply::with(201, "created"), Reply::with(404, "gone")});
  const std::string args = R"({"url":")" + server_.url("/put") + R"(","headers":{},"bytes":[104,105]})";
  EXPECT_EQ(text_of(call(dispatcher_, "upload_to_storage", args).answer), R"({"status":201,"body":"created"})");
  // The numbers 104 and 105 are the character codes of h and i.
  EXPECT_EQ(server_.requests().at(0).body, "hi");
  EXPECT_EQ(text_of(call(dispatcher_, "upload_to_storage", args).answer), "error:PUT failed: HTTP status 404");
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(StorageCommandsTest, TempFilesAreWrittenFromRawBodiesAndDeletedOnlyWhenTheirs) {
  EXPECT_EQ(text_of(call(dispatcher_, "write_upload_temp_file", R"({"bytes":[1]})").answer),
            "error:write_upload_temp_file: expected raw body");
  // The inner dot of tar.gz is dropped, so the file name ends in .targz.
  auto written = call_body(dispatcher_, "write_upload_temp_file", shell::InvokeBody(shell::Bytes{'a', 'b'}),
                           {{"x-zuvor-extension", "tar.gz"}});
  ASSERT_EQ(written.answer.kind, shell::InvokeAnswer::Kind::json) << written.answer.error;
  const std::filesystem::path path = written.answer.json.get<std::string>();
  EXPECT_TRUE(path.string().ends_with(".targz"));
  EXPECT_EQ(std::filesystem::file_size(path), 2U);

  const auto delete_args = [](const std::filesystem::path& target) {
    Json args = Json::object();
    args["filePath"] = target.string();
    return write_json(args);
  };
  // take.mp4 lies in the directory TMPDIR names, so lying there is not enough to make a file
  // deletable.
  EXPECT_EQ(text_of(call(dispatcher_, "delete_upload_temp_file", delete_args(file_)).answer),
            "error:refusing to delete non-zuvor-upload temp file");
  EXPECT_TRUE(std::filesystem::exists(file_));
  EXPECT_EQ(text_of(call(dispatcher_, "delete_upload_temp_file", delete_args(path)).answer), "null");
  EXPECT_FALSE(std::filesystem::exists(path));
  // Deleting a file that is already gone succeeds too, so the call can be repeated.
  EXPECT_EQ(text_of(call(dispatcher_, "delete_upload_temp_file", delete_args(path)).answer), "null");
}

}  // namespace
}  // namespace zuvor::commands
