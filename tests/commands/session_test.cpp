// The commands on the session's real X server and PulseAudio: listing,
// screenshots, screen and audio-only recordings, through the tests-only
// driver (a separate process, as a page would reach it) and through the
// dispatcher directly.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "dispatch_helpers.h"
#include "support/test_env.h"
#include "test_window.h"
#include "video/records.h"

namespace zuvor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call;
using testing::text_of;

// Runs the command through the shell and collects its standard output until the pipe closes, so it
// blocks as long as the command runs. Callers have to quote their paths. The exit status is not
// passed on: a command that fails shows up as empty or short output.
std::string run_capture(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buf[65536];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Collects six bits per character and takes out a byte as soon as eight are there. For "AQID" the
// values are 0, 16, 8 and 3: after two characters 12 bits are held and 16 >> 4 gives 1, the third
// gives 2 and the fourth 3. The text must consist of alphabet characters and padding, without line
// breaks.
shell::Bytes unbase64(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  shell::Bytes out;
  // Used bits are not cleared but shifted out at the top, which is well defined for an unsigned
  // type. At most 12 bits are pending at a time, so 32 are plenty.
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Padding ends the data; the two or four bits left over by then are fill and are dropped.
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Width and height of a WebP image; 0 when it does not decode.
std::pair<int, int> webp_size(const shell::Bytes& bytes) {
  // WebPGetInfo reads the header and returns 0 on failure, so this checks format and size without
  // decoding the pixels.
  int w = 0, h = 0;
  if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h) == 0) return {0, 0};
  return {w, h};
}

// What ffprobe reads of a file: codec names by stream type and the
// container's duration in seconds; empty when it cannot read the file.
std::map<std::string, std::string> probe(const fs::path& file) {
  // The path stands in single quotes, so it must not contain one itself. The error output is
  // discarded, which keeps the captured text pure JSON.
  const std::string out = run_capture(
      "ffprobe -v error -show_entries stream=codec_type,codec_name -show_entries format=duration -of json '" +
      file.string() + "' 2>/dev/null");
  auto json = parse_json(out, DuplicateKeys::keep);
  std::map<std::string, std::string> found;
  // If ffprobe is missing or fails there is no JSON to parse, and the map stays empty. Callers
  // then read empty strings and fail on the codec comparison.
  if (!json) return found;
  // Keyed by stream type, so of two streams of one type the later one is kept.
  for (const auto& s : (*json)["streams"]) found[s["codec_type"].get<std::string>()] = s["codec_name"];
  // ffprobe writes the duration as a string, which is why the callers convert it with std::stod.
  // It shares the map with the codec names.
  if (json->contains("format")) found["duration"] = (*json)["format"]["duration"].get<std::string>();
  return found;
}

// Gives each test an application directory of its own on the real display and sound server. A test
// that starts a recording can rely on TearDown to end it.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a machine without a display reports a
    // skip and not a failure.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    // The variable must be set before the application directory is looked up, or the tests would
    // work in the user's own data.
    data_home_.emplace("XDG_DATA_HOME", data_.path().string());
    auto dir = video::ensure_app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    app_dir_ = *dir;
  }
  // A failed assertion leaves a test body at once, perhaps in the middle of a recording. Both
  // kinds are stopped here, and the answers are dropped because "Not recording" is the normal one
  // after a test that finished.
  void TearDown() override {
    if (dispatcher_) {
      (void)call(*dispatcher_, "stop_video_recording");
      (void)call(*dispatcher_, "stop_audio_only_recording");
    }
  }

  zuvor::testing::TempDir data_;
  std::optional<zuvor::testing::ScopedEnv> data_home_;
  fs::path app_dir_;
  testing::RecordingSink sink_;
  // Constructed with the fixture, before SetUp sets XDG_DATA_HOME. The tests find its files under
  // app_dir_, so the commands have to resolve the directory when they are called, not when the
  // dispatcher is built.
  std::optional<Dispatcher> dispatcher_{std::in_place, sink_};
};

TEST_F(SessionTest, TheDriverListsCapturesAndRecordsAsAPageWould) {
  // The window object has to stay alive until the driver has finished, since request 4 captures it
  // by its id.
  auto window = zuvor::testing::TestWindow::start({.title = "Driver target", .width = 300, .height = 200});
  ASSERT_TRUE(window);
  std::this_thread::sleep_for(200ms);  // let the window manager map it
  // The driver inherits this process's environment, XDG_DATA_HOME included, so it sees the same
  // recordings folder and accepts this file as its own.
  const fs::path big = app_dir_ / "recordings" / "big.mp4";
  fs::create_directories(big.parent_path());
  std::ofstream(big).close();
  fs::resize_file(big, 104'857'600);  // sparse: the size alone counts
  // One request per line, worked through in order. The line with sleep_ms has no id and gives the
  // recording its three seconds between start and stop. Request 7 has a blank after the command
  // name, to show that names are matched exactly, and request 9 sends raw bytes where named
  // arguments are expected.
  const std::vector<std::string> requests = {
      R"({"id":1,"command":"list_monitors"})",
      R"({"id":2,"command":"list_windows","args":{}})",
      R"({"id":3,"command":"capture_screenshot","args":{"displayId":null}})",
      R"({"id":4,"command":"capture_window","args":{"windowId":)" + std::to_string(window->id()) + "}}",
      R"({"id":5,"command":"start_video_recording",)"
      R"("args":{"scope":{"kind":"fullscreen","display_id":null},"withAudio":true}})",
      R"({"sleep_ms":3000})",
      R"({"id":6,"command":"stop_video_recording"})",
      R"({"id":7,"command":"list_monitors ","args":{}})",
      R"({"id":8,"command":"compress_recording_if_large","args":{"filePath":)" + write_json(Json(big.string())) + "}}",
      R"({"id":9,"command":"focus_window_app","bytes_base64":"AQID"})",
  };
  const fs::path input = data_.path() / "requests.jsonl";
  {
    // The inner block closes the stream, so every line is on disk before the driver opens the
    // file.
    std::ofstream in(input);
    for (const auto& request : requests) in << request << "\n";
  }
  // The clock runs around the whole driver process, which gives an upper bound for the length of
  // the recording made inside it.
  const auto driver_started = std::chrono::steady_clock::now();
  const std::string output = run_capture("'" + std::string(ZUVOR_COMMAND_DRIVER) + "' < '" + input.string() + "'");
  const auto driver_ran_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - driver_started).count();
  // Answers are filed by id, so the checks below do not depend on the order in which they were
  // printed. Lines with an event have no id and are collected apart.
  std::map<int, Json> answers;
  std::vector<Json> events;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto json = parse_json(line);
    ASSERT_TRUE(json) << line;
    if (json->contains("event")) {
      events.push_back(*json);
      continue;
    }
    ASSERT_TRUE(json->contains("id")) << line;
    answers[(*json)["id"].get<int>()] = *json;
  }
  // There are ten request lines, but the sleep gives no answer. This must hold before the indexing
  // below, because operator[] on a map would quietly create an empty entry for a missing id.
  ASSERT_EQ(answers.size(), 9u) << output.substr(0, 2000);

  const Json& monitors = answers[1]["value"];
  ASSERT_EQ(answers[1]["answer"], "json");
  ASSERT_FALSE(monitors.empty());
  std::vector<std::string> keys;
  // Collects the keys in the order they were written, so the comparison covers their order as well
  // as their names.
  for (const auto& [key, value] : monitors[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "x", "y", "width", "height", "scale_factor", "is_primary"}));
  // This ties the test to a session whose first monitor is 1920 wide; the screenshot further down
  // expects 1920 by 1080.
  EXPECT_EQ(monitors[0]["width"], 1920);

  // Other windows may be open in the session, so the test looks for its own by id and title and
  // does not count them.
  bool listed = false;
  for (const auto& w : answers[2]["value"])
    listed = listed || (w["id"] == window->id() && w["title"] == "Driver target");
  EXPECT_TRUE(listed) << write_json(answers[2]);

  ASSERT_EQ(answers[3]["answer"], "bytes") << write_json(answers[3]);
  // The driver prints lines of text, so image bytes arrive in base64 and are decoded before the
  // size is read.
  EXPECT_EQ(webp_size(unbase64(answers[3]["base64"].get<std::string>())), std::pair(1920, 1080));
  ASSERT_EQ(answers[4]["answer"], "bytes") << write_json(answers[4]);
  // The window with whatever frame the window manager gives it.
  const auto [window_w, window_h] = webp_size(unbase64(answers[4]["base64"].get<std::string>()));
  EXPECT_GE(window_w, 300);
  EXPECT_GE(window_h, 200);

  EXPECT_EQ(write_json(answers[5]), R"({"id":5,"answer":"json","value":null})");
  ASSERT_EQ(answers[6]["answer"], "json") << write_json(answers[6]);
  const Json& stopped = answers[6]["value"];
  keys.clear();
  for (const auto& [key, value] : stopped.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "size_bytes", "duration_ms", "segments", "video_defect"}));
  const fs::path file = stopped["path"].get<std::string>();
  // The file was recorded by the driver process, yet it lies in this test's directory.
  EXPECT_EQ(file.parent_path(), app_dir_ / "recordings");
  ASSERT_TRUE(fs::exists(file));
  // The size reported must be that of the finished file, so it cannot have been taken while the
  // file was still being written.
  EXPECT_EQ(stopped["size_bytes"].get<std::uint64_t>(), fs::file_size(file));
  // The recording lasts no longer than the driver ran, however long a loaded
  // machine made that.
  EXPECT_LT(stopped["duration_ms"].get<std::uint64_t>(), static_cast<std::uint64_t>(driver_ran_ms));
  EXPECT_EQ(write_json(stopped["segments"]), "[]");
  // Null means that no defect was found in the recorded picture.
  EXPECT_TRUE(stopped["video_defect"].is_null());
  auto probed = probe(file);
  EXPECT_EQ(probed["video"], "h264");
  EXPECT_EQ(probed["audio"], "aac");
  ASSERT_FALSE(probed["duration"].empty());
  // The recording was stopped after a sleep of three seconds; a full second either way allows for
  // slow starts.
  EXPECT_NEAR(std::stod(probed["duration"]), 3.0, 1.0);
  // The length told is the file's (the container may add up to a repeat's
  // interval after the last frame).
  constexpr double kContainerTail_s = 0.3;
  EXPECT_NEAR(stopped["duration_ms"].get<double>() / 1000, std::stod(probed["duration"]), kContainerTail_s);
  // The breadcrumb exists for recovery after a crash, so a recording that ended properly must not
  // leave one behind.
  EXPECT_FALSE(fs::exists(app_dir_ / "recording-state.json"));

  // The two blanks are intended: the first belongs to the command name as it was sent, the second
  // to the sentence.
  EXPECT_EQ(write_json(answers[7]), R"({"id":7,"answer":"error","error":"Command list_monitors  not found"})");
  EXPECT_EQ(answers[8]["value"]["size_bytes"], 104857600);
  // Only the compression request sends an event; the file has exactly the threshold size.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(write_json(events[0]), R"({"event":"zuvor:compress-progress","payload":104857600,"target":null})");
  // A bytes payload has no keys at all, so the message names the kind of payload and not just a
  // missing key.
  EXPECT_EQ(answers[9]["error"],
            "invalid args `windowId` for command `focus_window_app`: command focus_window_app expected a value for key "
            "windowId but the IPC call used a bytes payload");
}

// Needs no display: the driver's reading of its lines alone.
TEST(CommandDriver, ADeeplyNestedRequestAnswersAnErrorAndTheDriverGoesOn) {
  zuvor::testing::TempDir dir;
  const fs::path input = dir.path() / "requests.jsonl";
  // Far more than the 128 levels the parser allows, and deep enough that a reader recursing
  // without a limit would risk its stack.
  constexpr std::size_t kDepth = 100'000;
  {
    std::ofstream in(input);
    // Produces two lines, one of nested arrays such as [[1]] and one of nested objects such as
    // {"a":{"a":1}}, since a parser can enter the two by different paths. The plain request after
    // them is what shows that the driver goes on.
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"[", "]"}, {"{\"a\":", "}"}}) {
      for (std::size_t i = 0; i < kDepth; ++i) in << open;
      in << "1";
      for (std::size_t i = 0; i < kDepth; ++i) in << close;
      in << "\n";
    }
    in << R"({"id":1,"command":"no_such_command"})"
       << "\n";
  }
  const auto driver_started = std::chrono::steady_clock::now();
  const std::string output = run_capture("'" + std::string(ZUVOR_COMMAND_DRIVER) + "' < '" + input.string() + "'");
  const auto driver_ran_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - driver_started).count();
  // The whole output is compared, so nothing else may be printed. A line that could not be parsed
  // has no id to answer to and is reported as a driver_error instead.
  EXPECT_EQ(output,
            "{\"driver_error\":\"nesting deeper than 128 levels\"}\n"
            "{\"driver_error\":\"nesting deeper than 128 levels\"}\n"
            "{\"id\":1,\"answer\":\"error\",\"error\":\"Command no_such_command not found\"}\n");
}

TEST_F(SessionTest, PauseResumeShareIdAndTheRefusalsOfAScreenRecording) {
  auto& d = *dispatcher_;
  // The scope is in its array form. The withAudio flag is false while audioOptions asks for the
  // microphone, and the audio track found at the end shows that the options prevail.
  const char* start = R"({"scope":["fullscreen"],"withAudio":false,"audioOptions":{"microphone":true}})";
  ASSERT_EQ(text_of(call(d, "start_video_recording", start).answer), "null");
  EXPECT_EQ(text_of(call(d, "is_video_recording").answer), "true");
  EXPECT_EQ(text_of(call(d, "is_recording_active").answer), "true");
  // The refused second start must not disturb the running recording, which the rest of the test
  // goes on using.
  EXPECT_EQ(text_of(call(d, "start_video_recording", start).answer), "error:A recording is already in progress");
  EXPECT_EQ(text_of(call(d, "set_recording_share_id", R"({"shareId":"draft-7"})").answer), "null");
  // The share id has to be in the breadcrumb on disk by the time the command has answered, so that
  // it would survive a crash right after.
  auto crumb = zuvor::testing::read_file(app_dir_ / "recording-state.json");
  ASSERT_TRUE(crumb);
  EXPECT_NE(crumb->find("\"share_id\":\"draft-7\""), std::string::npos) << *crumb;

  // Long enough for keyframes: recordings of 2 s or less get none. The
  // file's timeline starts at its first frame, which comes up to a second
  // late on a loaded two-core machine.
  std::this_thread::sleep_for(4000ms);
  EXPECT_EQ(text_of(call(d, "pause_video_recording").answer), "null");
  // Pausing twice is no error, and the single resume below is enough to end it.
  EXPECT_EQ(text_of(call(d, "pause_video_recording").answer), "null");
  EXPECT_EQ(text_of(call(d, "is_video_paused").answer), "true");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(text_of(call(d, "resume_video_recording").answer), "null");
  EXPECT_EQ(text_of(call(d, "is_video_paused").answer), "false");
  // Paused once more on purpose: the recording is stopped in this state, and the stop has to clear
  // it.
  EXPECT_EQ(text_of(call(d, "pause_video_recording").answer), "null");

  auto stopped = call(d, "stop_video_recording");
  ASSERT_EQ(stopped.answer.kind, shell::InvokeAnswer::Kind::json) << stopped.answer.error;
  // Stopping answers from a thread other than the caller's, so the calling thread is not the one
  // that finishes the file.
  EXPECT_NE(stopped.thread, std::this_thread::get_id());
  const std::string path = stopped.answer.json["path"].get<std::string>();
  EXPECT_TRUE(fs::exists(path));
  // A successful stop clears the pause.
  EXPECT_EQ(text_of(call(d, "is_video_paused").answer), "false");
  EXPECT_EQ(text_of(call(d, "is_recording_active").answer), "false");
  // With the recording gone, stop and resume are both refused with the same text.
  EXPECT_EQ(text_of(call(d, "stop_video_recording").answer), "error:Not recording");
  EXPECT_EQ(text_of(call(d, "resume_video_recording").answer), "error:Not recording");

  // The file commands on the finished recording.
  const std::string file = write_json(Json(path));
  // The time 9999 s lies far beyond the end of the file and yields no entry instead of an error,
  // so one keyframe is left, with index 0 for the time 0.2 s.
  auto keyframes = call(d, "extract_keyframes_at_times", R"({"videoPath":)" + file + R"(,"timesSecs":[0.2,9999]})");
  ASSERT_EQ(keyframes.answer.kind, shell::InvokeAnswer::Kind::json) << keyframes.answer.error;
  ASSERT_EQ(keyframes.answer.json.size(), 1u);
  EXPECT_EQ(keyframes.answer.json[0]["idx"], 0);
  shell::Bytes image;
  // Here the image comes as a JSON array of numbers inside the answer, not as a raw bytes payload,
  // so it is put together byte by byte.
  for (const auto& b : keyframes.answer.json[0]["bytes"]) image.push_back(b.get<std::uint8_t>());
  // The 1920 by 1080 screen is scaled by two thirds, which keeps its proportions.
  EXPECT_EQ(webp_size(image), std::pair(1280, 720));
  auto audio = call(d, "extract_audio_from_recording", R"({"filePath":)" + file + "}");
  ASSERT_EQ(audio.answer.kind, shell::InvokeAnswer::Kind::json) << audio.answer.error;
  // The answer is the path of the extracted audio file, so it has to be a string before ffprobe
  // can be pointed at it.
  ASSERT_TRUE(audio.answer.json.is_string()) << write_json(audio.answer.json);
  EXPECT_EQ(probe(audio.answer.json.get<std::string>())["audio"], "aac");
  // Discarding works on the finished recording because it lies in the recordings folder.
  EXPECT_EQ(text_of(call(d, "discard_recording_file", R"({"filePath":)" + file + "}").answer), "null");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SessionTest, AnAudioOnlyRecordingStartsPausesAndStopsIntoAWavFile) {
  auto& d = *dispatcher_;
  // A null device leaves the choice of microphone to the recorder.
  const char* start = R"({"audio":{"microphone":true,"computer":false,"mic_device_id":null,"segment_only":false}})";
  ASSERT_EQ(text_of(call(d, "start_audio_only_recording", start).answer), "null");
  EXPECT_EQ(text_of(call(d, "is_audio_only_recording").answer), "true");
  // An audio-only recording counts as an active recording, but not as a video recording.
  EXPECT_EQ(text_of(call(d, "is_recording_active").answer), "true");
  EXPECT_EQ(text_of(call(d, "is_video_recording").answer), "false");
  // The text is not the one for screen recordings: it names audio and ends in a full stop.
  EXPECT_EQ(text_of(call(d, "start_audio_only_recording", start).answer),
            "error:An audio recording is already in progress.");
  // Two stretches of 600 ms are recorded with a pause of 300 ms between them.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(text_of(call(d, "pause_audio_only_recording").answer), "null");
  EXPECT_EQ(text_of(call(d, "is_audio_only_paused").answer), "true");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(text_of(call(d, "resume_audio_only_recording").answer), "null");
  EXPECT_EQ(text_of(call(d, "is_audio_only_paused").answer), "false");
  std::this_thread::sleep_for(600ms);

  auto stopped = call(d, "stop_audio_only_recording");
  ASSERT_EQ(stopped.answer.kind, shell::InvokeAnswer::Kind::json) << stopped.answer.error;
  // Unlike the stop of a screen recording, this one answers on the calling thread.
  EXPECT_EQ(stopped.thread, std::this_thread::get_id());
  const Json& value = stopped.answer.json;
  std::vector<std::string> keys;
  for (const auto& [key, v] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "size_bytes", "duration_ms", "mime", "truncated_by_device_loss"}));
  const fs::path file = value["path"].get<std::string>();
  EXPECT_EQ(file.parent_path(), app_dir_ / "recordings");
  EXPECT_EQ(file.extension(), ".wav");
  EXPECT_EQ(value["mime"], "audio/wav");
  // The file must be complete when the answer is given, so the size told and the size on disk
  // agree.
  EXPECT_EQ(value["size_bytes"].get<std::uint64_t>(), fs::file_size(file));
  // About 1.2 s of sound were recorded; the device's buffering may add some.
  EXPECT_GT(value["duration_ms"].get<std::uint64_t>(), 700u);
  EXPECT_LT(value["duration_ms"].get<std::uint64_t>(), 3000u);
  auto probed = probe(file);
  // Signed 16-bit samples, uncompressed.
  EXPECT_EQ(probed["audio"], "pcm_s16le");
  EXPECT_EQ(text_of(call(d, "is_audio_only_recording").answer), "false");
  // A second stop finds nothing to stop, which also shows that the first one released the
  // recorder.
  EXPECT_EQ(text_of(call(d, "stop_audio_only_recording").answer), "error:Not recording");
}

TEST_F(SessionTest, ThumbnailsInputsAndTheRecoveryQueries) {
  auto& d = *dispatcher_;
  auto window = zuvor::testing::TestWindow::start({.title = "Thumb target", .width = 400, .height = 200});
  ASSERT_TRUE(window);
  std::this_thread::sleep_for(200ms);
  const std::string id = std::to_string(window->id());
  // With a limit of 100 the 400 by 200 window shrinks by four, to 100 by 50 without a frame. The
  // bounds of 40 and 100 for the height leave room for a title bar.
  auto thumb = call(d, "capture_window_thumbnail", R"({"windowId":)" + id + R"(,"maxDim":100})");
  ASSERT_EQ(thumb.answer.kind, shell::InvokeAnswer::Kind::bytes) << thumb.answer.error;
  EXPECT_EQ(thumb.thread, std::this_thread::get_id());
  // The longer side is scaled to 100; the window's frame may change the
  // other one a little.
  const auto [thumb_w, thumb_h] = webp_size(thumb.answer.bytes);
  EXPECT_EQ(thumb_w, 100);
  EXPECT_GT(thumb_h, 40);
  EXPECT_LT(thumb_h, 100);
  auto region = call(d, "capture_region", R"({"x":10,"y":20,"w":64,"h":48})");
  ASSERT_EQ(region.answer.kind, shell::InvokeAnswer::Kind::bytes) << region.answer.error;
  // A region is captured at its own size, without scaling.
  EXPECT_EQ(webp_size(region.answer.bytes), std::pair(64, 48));
  // The rectangle lies far outside the screen, so no display matches and the command refuses it
  // instead of giving an empty image.
  EXPECT_EQ(text_of(call(d, "capture_region", R"({"x":-5000,"y":-5000,"w":10,"h":10})").answer),
            "error:no display found");

  auto inputs = call(d, "list_recording_audio_inputs");
  ASSERT_EQ(inputs.answer.kind, shell::InvokeAnswer::Kind::json) << inputs.answer.error;
  bool sine_is_default = false;
  for (const auto& input : inputs.answer.json) {
    // The session has to provide a source called zuvor_sine and make it the default; both must
    // hold for the same entry.
    sine_is_default = sine_is_default || (input["id"] == "zuvor_sine" && input["is_default"] == true);
  }
  EXPECT_TRUE(sine_is_default) << write_json(inputs.answer.json);

  // This application directory is new and no recording has crashed in it, so there is nothing to
  // recover.
  EXPECT_EQ(text_of(call(d, "get_recording_recovery").answer), "null");
  {
    // The notice is written by hand in place of one left by a failed recovery. The block closes
    // the stream before the command reads the file.
    std::ofstream notice(app_dir_ / "recording-unrecoverable.json");
    notice << R"({"path":"/data/x.mp4","started_at_ms":1})";
  }
  // The file lacks a draft_share_id, and the answer fills it in as null.
  EXPECT_EQ(text_of(call(d, "get_unrecoverable_recording_notice").answer),
            R"({"path":"/data/x.mp4","started_at_ms":1,"draft_share_id":null})");
  // Reading the notice uses it up: the second query finds none, so a page shows it once.
  EXPECT_EQ(text_of(call(d, "get_unrecoverable_recording_notice").answer), "null");
}

}  // namespace
}  // namespace zuvor::commands
