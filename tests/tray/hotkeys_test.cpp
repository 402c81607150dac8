// The capture actions and their dispatch, the bindings and their file, and
// the registration pass, over a fake host and a fake shortcut service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_io.h"
#include "support/test_env.h"
#include "tray/catalogue.h"
#include "tray/fake_host.h"
#include "tray/hotkeys.h"

namespace zuvor::tray {
namespace {

using zuvor::testing::FakeHost;
namespace hk = platform::hotkeys;

// Builds the JSON twice and compares the results, so it must not depend on earlier calls. The
// dumped text of the first entry also fixes the key order: leaf_id, label, group, description,
// which is not alphabetical.
TEST(Catalogue, TenActionsInTheirOrderAndTheirJsonForm) {
  const Json first = capture_presets_json();
  EXPECT_EQ(first, capture_presets_json());
  // Fatal on a wrong size, because entries 0 and 9 are read by index below.
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[0].dump(), R"({"leaf_id":"zuvo.new_menu","label":"New Zuvo selector","group":"Zuvor",)"
                             R"("description":"Open the same capture chooser shown by the New Zuvo menu."})");
  EXPECT_EQ(first[9]["leaf_id"], "audio.capture");
}

// The id goes into the script as a JSON string literal, so an id holding quotes or backslashes
// cannot end the literal early: a"b\c becomes "a\"b\\c". Control characters are escaped, while the
// slash and the two UTF-8 bytes of the last case pass through unchanged.
TEST(Dispatch, TheScriptPassesTheIdAsOneStringLiteral) {
  struct Case {
    std::string id;
    std::string literal;
  };
  const Case cases[] = {
      {"image.capture.full_screen", R"("image.capture.full_screen")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("x\x01\t\n/\xc3\xa9", 7), "\"x\\u0001\\t\\n/\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    // The part before && makes the call conditional: on a page that has not defined the function,
    // the expression ends there instead of throwing.
    EXPECT_EQ(capture_dispatch_script(c.id),
              "window.__zuvorHotkeyCapture && window.__zuvorHotkeyCapture(" + c.literal + ")")
        << c.id;
  }
}

// Compares the whole call list, so order counts: the window is ensured before the script is
// evaluated, and showing it comes last. The launcher id takes a separate path that evaluates no
// script.
TEST(Dispatch, TheLauncherIdOpensTheLauncherOtherIdsReachThePage) {
  struct Case {
    std::string id;
    std::vector<std::string> calls;
  };
  const std::string script = "eval window.__zuvorHotkeyCapture && window.__zuvorHotkeyCapture(";
  // Matching is exact: a capital Z or a trailing space sends the id to the page instead of the
  // launcher. Of the ids that reach the page, video.capture and recording.stop do not bring the
  // window forward afterwards; camera, audio, import and clipboard do.
  const Case cases[] = {
      {"zuvo.new_menu", {"show_capture_launcher"}},
      {"Zuvo.new_menu", {"ensure_main_window", script + "\"Zuvo.new_menu\")"}},
      {"zuvo.new_menu ", {"ensure_main_window", script + "\"zuvo.new_menu \")"}},
      {"video.capture", {"ensure_main_window", script + "\"video.capture\")"}},
      {"recording.stop", {"ensure_main_window", script + "\"recording.stop\")"}},
      {"video.camera", {"ensure_main_window", script + "\"video.camera\")", "plain show+focus"}},
      {"audio.capture", {"ensure_main_window", script + "\"audio.capture\")", "plain show+focus"}},
      {"import", {"ensure_main_window", script + "\"import\")", "plain show+focus"}},
      {"clipboard.create", {"ensure_main_window", script + "\"clipboard.create\")", "plain show+focus"}},
  };
  for (const Case& c : cases) {
    // A fresh host for each case keeps the recorded calls down to those of one dispatch.
    FakeHost host("");
    host.main_window = false;  // the launcher needs none; the others rebuild it
    dispatch_capture_preset(host, c.id);
    EXPECT_EQ(host.calls, c.calls) << c.id;
  }
}

// Two failures with different outcomes: a script that cannot be evaluated is passed over and the
// window is still shown, while a window that cannot be rebuilt ends the dispatch before any script
// runs.
TEST(Dispatch, AFailedEvaluationStillBringsTheWindowForwardAndAMissingWindowStops) {
  FakeHost host("");
  host.eval_error = "gone";
  dispatch_capture_preset(host, "video.camera");
  EXPECT_EQ(host.calls.back(), "plain show+focus");

  FakeHost windowless("");
  windowless.main_window = false;
  // With no window and no way to rebuild one, the attempt itself is still recorded. The exact
  // one-element list below proves that neither the script nor the show step follows it.
  windowless.can_rebuild_main = false;
  dispatch_capture_preset(windowless, "video.camera");
  EXPECT_EQ(windowless.calls, std::vector<std::string>{"ensure_main_window"});
}

TEST(Dispatch, AHotkeyDispatchesOnPressOnlyAndFromItsOwnThreadThroughThePost) {
  FakeHost host("");
  auto handler = on_hotkey_pressed(host, "image.capture.region");
  // Plays the shortcut service's part by calling the handler from a thread that is not the main
  // one: two presses with a release between them.
  std::thread key_thread([&] {
    handler(hk::ShortcutState::pressed);
    handler(hk::ShortcutState::released);
    handler(hk::ShortcutState::pressed);
  });
  // Joining first means the calls list is read after the handler has finished with all three
  // states.
  key_thread.join();
  // Nothing ran on the key's thread: both presses wait on the main thread.
  EXPECT_TRUE(host.calls.empty());
  // Two tasks for three states: the release posted nothing. Running them here, on the test's own
  // thread, is what finally performs the dispatch.
  EXPECT_EQ(host.main.run_posted(), 2);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "ensure_main_window"), 2);
}

// Parses with duplicate keys kept, so that decode_hotkey_binding can see a repeated field and
// report it. A parse error is passed on unchanged through the same error result.
Result<HotkeyBinding> decode_text(const std::string& text) {
  auto parsed = parse_json(text, DuplicateKeys::keep);
  if (!parsed) return fail(parsed.error());
  return decode_hotkey_binding(*parsed);
}

TEST(BindingDecode, ObjectAndArrayFormsAndTheReadersTexts) {
  struct Case {
    const char* text;
    const char* error;  // null: decodes
  };
  // In object form leaf_id and preset may be absent and unknown keys are ignored, but a null
  // leaf_id is an error while a null preset is not. In array form the order is leaf_id, preset,
  // mods, code, enabled. Since the first two may be absent, both [] and ["a"] report length 2, the
  // position of the first required element; three elements report 3, and a sixth is refused.
  const Case cases[] = {
      {R"({"leaf_id":"a","mods":["Control"],"code":"KeyK","enabled":true})", nullptr},
      {R"({"mods":[],"code":"","enabled":false})", nullptr},
      {R"({"leaf_id":"a","mods":[],"code":"F5","enabled":true,"status":"ok","error":null})", nullptr},
      {R"({"leaf_id":"a","preset":null,"mods":[],"code":"F5","enabled":true})", nullptr},
      {R"({"leaf_id":"a"})", "missing field `mods`"},
      {R"({"mods":[],"enabled":true})", "missing field `code`"},
      {R"({"mods":[],"code":"K"})", "missing field `enabled`"},
      {R"({"mods":[],"code":"K","enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"leaf_id":null,"mods":[],"code":"K","enabled":true})", "invalid type: null, expected a string"},
      {R"({"mods":[1],"code":"K","enabled":true})", "invalid type: integer `1`, expected a string"},
      {R"({"mods":"Ctrl","code":"K","enabled":true})", "invalid type: string \"Ctrl\", expected a sequence"},
      {R"({"code":"a","code":"b","mods":[],"enabled":true})", "duplicate field `code`"},
      {R"(["video.capture",null,["Control","Shift"],"KeyR",true])", nullptr},
      {R"([])", "invalid length 2, expected struct HotkeyBinding with 5 elements"},
      {R"(["a"])", "invalid length 2, expected struct HotkeyBinding with 5 elements"},
      {R"(["a",null,[]])", "invalid length 3, expected struct HotkeyBinding with 5 elements"},
      {R"(["a",null,[],"K"])", "invalid length 4, expected struct HotkeyBinding with 5 elements"},
      {R"(["a",null,[],"K",true,1])", "invalid length 6, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct HotkeyBinding"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_text(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(decoded) << c.text << ": " << decoded.error();
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
  }
  // Decodes the same binding from both forms and compares the results, which ties each array
  // position to its named field.
  auto array = decode_text(R"(["video.capture",null,["Control","Shift"],"KeyR",true])");
  auto object = decode_text(R"({"leaf_id":"video.capture","mods":["Control","Shift"],"code":"KeyR","enabled":true})");
  EXPECT_EQ(*array, *object);
}

// A config folder with an optional hotkeys.json, and the lines load writes.
struct FileFixture : ::testing::Test {
  // Declared before the paths and the host because their initializers call dir.path(), and members
  // are initialized in the order of declaration.
  zuvor::testing::TempDir dir;
  std::filesystem::path file = dir.path() / "config" / "hotkeys.json";
  std::filesystem::path backup = dir.path() / "config" / "hotkeys.json.pre-menu-framework-bak";
  FakeHost host{dir.path() / "config"};

  // Creates the config folder first, since a test may write before anything else has made it. A
  // failed ASSERT here leaves this helper alone, not the calling test.
  void write(const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(write_file(file, text));
  }
  // Runs load_hotkeys with stderr captured. The capture is ended before returning, because
  // googletest allows one stderr capture at a time and the next load starts another.
  std::vector<HotkeyBinding> load(std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    auto bindings = load_hotkeys(host);
    std::string text = ::testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = text;
    return bindings;
  }
  std::optional<std::string> file_text() { return zuvor::testing::read_file(file); }
};

// Keeps order, duplicates and empty ids, so migration tests can tell a collapsed pair from two
// surviving entries.
std::vector<std::string> ids(const std::vector<HotkeyBinding>& bindings) {
  std::vector<std::string> out;
  for (const auto& b : bindings) out.push_back(b.leaf_id);
  return out;
}

std::vector<std::string> catalogue_ids() {
  std::vector<std::string> out;
  for (const auto& p : capture_presets()) out.push_back(p.leaf_id);
  return out;
}

// With no file at all the defaults apply, and exactly one of them is enabled: entry 1, on
// Super+Shift+Digit1. Loading them must not create the file, nor a backup.
TEST_F(FileFixture, NoFileGivesTheDefaultsAndWritesNothing) {
  auto bindings = load();
  EXPECT_EQ(bindings, default_hotkey_bindings());
  EXPECT_EQ(ids(bindings), catalogue_ids());
  EXPECT_TRUE(bindings[1].enabled);
  EXPECT_EQ(bindings[1].mods, (std::vector<std::string>{"Super", "Shift"}));
  EXPECT_EQ(bindings[1].code, "Digit1");
  EXPECT_EQ(std::count_if(bindings.begin(), bindings.end(), [](const auto& b) { return b.enabled; }), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST_F(FileFixture, EmptyFileAndMissingEnabledAreRejectedWholeAndLeftInPlace) {
  // The first text is not JSON at all; the second is valid JSON whose entry lacks `enabled`.
  // Either way the whole list is dropped for the defaults, and the text on disk stays byte for
  // byte, with no backup made.
  for (const std::string& text :
       {std::string(""), std::string(R"([{"leaf_id":"video.capture","mods":[],"code":"F5"}])")}) {
    write(text);
    std::string err;
    EXPECT_EQ(load(&err), default_hotkey_bindings()) << text;
    EXPECT_TRUE(err.starts_with("[hotkey] parse " + file.string() + " failed: ")) << err;
    EXPECT_TRUE(err.ends_with(" \u2014 using defaults\n")) << err;
    EXPECT_EQ(file_text(), text);
    EXPECT_FALSE(std::filesystem::exists(backup));
  }
}

// An empty list is a valid file, unlike an empty text, so the defaults do not apply. The ten
// catalogue ids are appended disabled: entry 1 loses its default keys, while entry 0 still carries
// Control+Alt+KeyK.
TEST_F(FileFixture, AnEmptyListChangesNothingAndIsCompletedDisabledInMemory) {
  write("[]");
  auto bindings = load();
  EXPECT_EQ(ids(bindings), catalogue_ids());
  for (const auto& b : bindings) EXPECT_FALSE(b.enabled) << b.leaf_id;
  EXPECT_EQ(bindings[0].mods, (std::vector<std::string>{"Control", "Alt"}));
  EXPECT_EQ(bindings[0].code, "KeyK");
  EXPECT_TRUE(bindings[1].mods.empty());
  EXPECT_EQ(bindings[1].code, "");
  EXPECT_EQ(file_text(), "[]");
  EXPECT_FALSE(std::filesystem::exists(backup));
}

// Follows one file through two loads. The first load turns the old id into a leaf_id, saves the
// original bytes as the backup and rewrites the file; the second migrates again but must leave the
// backup alone.
TEST_F(FileFixture, MigrationRewritesOnceAndTheBackupKeepsTheFirstOriginal) {
  const std::string original =
      R"([{"preset":"tray:shot:window","mods":["Control"],"code":"KeyW","enabled":true,"note":"x"}])";
  write(original);
  auto bindings = load();
  // One binding from the file plus the nine catalogue ids it does not cover; image.capture.window
  // is itself in the catalogue and is not added twice.
  ASSERT_EQ(bindings.size(), 10u);
  EXPECT_EQ(bindings[0].leaf_id, "image.capture.window");
  EXPECT_FALSE(bindings[0].preset);
  EXPECT_EQ(zuvor::testing::read_file(backup), original);
  // The rewrite: without "preset" or the unknown key, and without the nine
  // catalogue ids appended in memory.
  EXPECT_EQ(file_text(),
            "[\n  {\n    \"leaf_id\": \"image.capture.window\",\n    \"mods\": [\n      \"Control\"\n    ],\n"
            "    \"code\": \"KeyW\",\n    \"enabled\": true\n  }\n]");

  // A later start with another change to make: the backup stays as it was.
  write(R"([{"preset":"open_app","mods":[],"code":"F2","enabled":true}])");
  load();
  EXPECT_EQ(zuvor::testing::read_file(backup), original);
  // Proves that the second migration really rewrote the file. Without this, the unchanged backup
  // above could just mean that nothing happened.
  EXPECT_NE(file_text()->find("\"app.open\""), std::string::npos);
}

TEST_F(FileFixture, MigrationEdgeCases) {
  struct Case {
    const char* text;
    std::vector<std::string> first_ids;  // before the appended catalogue ids
    // Governs two checks: whether a backup appears and whether the file's text changes. The two
    // must agree.
    bool rewritten;
  };
  // The last three cases bound the modifier upgrade of zuvo.new_menu on KeyK: exactly Shift and
  // Control, in either order, triggers it. The spelling Ctrl or a third modifier leaves the
  // binding, and so the file, untouched.
  const Case cases[] = {
      // Both old ids become video.capture; the second survives.
      {R"([{"preset":"tray:rec:window","mods":[],"code":"F1","enabled":true},
           {"preset":"tray:rec:region","mods":[],"code":"F2","enabled":true}])",
       {"video.capture"},
       true},
      // An unknown old id keeps its empty id and is never collapsed.
      {R"([{"preset":"tray:nope","mods":[],"code":"F1","enabled":true},
           {"preset":"tray:nope","mods":[],"code":"F2","enabled":true}])",
       {"", ""},
       false},
      // A binding that has an id keeps it whatever its old id says.
      {R"([{"leaf_id":"audio.capture","preset":"tray:rec:stop","mods":[],"code":"F1","enabled":true}])",
       {"audio.capture"},
       false},
      {R"([{"leaf_id":"zuvo.new_menu","mods":["Shift","Control"],"code":"KeyK","enabled":true}])",
       {"zuvo.new_menu"},
       true},
      {R"([{"leaf_id":"zuvo.new_menu","mods":["Ctrl","Shift"],"code":"KeyK","enabled":true}])",
       {"zuvo.new_menu"},
       false},
      {R"([{"leaf_id":"zuvo.new_menu","mods":["Control","Shift","Alt"],"code":"KeyK","enabled":true}])",
       {"zuvo.new_menu"},
       false},
  };
  for (const Case& c : cases) {
    // An existing backup is not replaced, so one left by an earlier case would make the exists
    // check true for a case that rewrites nothing.
    std::filesystem::remove(backup);
    write(c.text);
    auto bindings = load();
    std::vector<std::string> got = ids(bindings);
    // Cuts off the catalogue ids appended behind the file's own bindings. The first case loads as
    // video.capture and more; only that first id is compared.
    got.resize(c.first_ids.size());
    EXPECT_EQ(got, c.first_ids) << c.text;
    EXPECT_EQ(std::filesystem::exists(backup), c.rewritten) << c.text;
    EXPECT_EQ(file_text() != c.text, c.rewritten) << c.text;
  }
  // The upgrade: Shift+Control becomes Control, Alt in that order.
  write(R"([{"leaf_id":"zuvo.new_menu","mods":["Shift","Control"],"code":"KeyK","enabled":false}])");
  auto upgraded = load();
  EXPECT_EQ(upgraded[0].mods, (std::vector<std::string>{"Control", "Alt"}));
  // The upgrade changes the modifiers and nothing else: a disabled binding stays disabled.
  EXPECT_FALSE(upgraded[0].enabled);
}

// A plain file stands where the folder should be. Loading reports that on stderr and falls back to
// the defaults, while saving returns the error to its caller, with the same "create config dir: "
// prefix.
TEST_F(FileFixture, ConfigFolderThatCannotBeMadeGivesDefaultsAndTheSaveError) {
  std::filesystem::create_directories(dir.path());
  ASSERT_TRUE(write_file(dir.path() / "config", "a file where the folder should be"));
  std::string err;
  EXPECT_EQ(load(&err), default_hotkey_bindings());
  EXPECT_TRUE(err.starts_with("[hotkey] config_path failed: create config dir: ")) << err;
  auto saved = save_hotkey_bindings(host, {});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("create config dir: ")) << saved.error();
}

TEST_F(FileFixture, SavingReplacesTheFileWholeThroughARename) {
  write("[]");
  // The inode number identifies the file behind the name. A write in place would keep it; a file
  // created beside the old one must have another number, since both exist until the rename.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_TRUE(save_hotkey_bindings(host, default_hotkey_bindings()));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A new file took the old one's name: a crash mid-write leaves the old.
  EXPECT_NE(before.st_ino, after.st_ino);
  // A full round trip: the defaults cover the whole catalogue, so the load appends nothing and
  // migrates nothing, and the result equals what was saved.
  auto reread = load();
  EXPECT_EQ(reread, default_hotkey_bindings());
  EXPECT_FALSE(file_text()->ends_with("\n"));
  // A default-constructed directory_iterator is the end iterator, so this asserts that the folder
  // is not empty and that the loop below checks something. The loop then rules out a leftover
  // temporary file or backup.
  EXPECT_EQ(std::filesystem::directory_iterator(file.parent_path()) == std::filesystem::directory_iterator(), false);
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "hotkeys.json") << "left behind: " << entry.path();
  }
}

TEST(KeyTables, ModifierNamesAndTheEightySevenKeyCodes) {
  struct Mod {
    const char* name;
    std::optional<unsigned> modifier;
  };
  // Names are matched with their case: Ctrl is known and ctrl is not. Several names share one
  // modifier bit, five of them standing for kSuper.
  const Mod mods[] = {{"Alt", hk::kAlt},     {"Option", hk::kAlt},    {"Ctrl", hk::kControl}, {"Control", hk::kControl},
                      {"Shift", hk::kShift}, {"Cmd", hk::kSuper},     {"Win", hk::kSuper},    {"Meta", hk::kSuper},
                      {"Super", hk::kSuper}, {"Command", hk::kSuper}, {"ctrl", std::nullopt}, {"AltGr", std::nullopt}};
  for (const Mod& m : mods) EXPECT_EQ(modifier_of_name(m.name), m.modifier) << m.name;

  struct Key {
    const char* code;
    std::optional<std::uint16_t> key;  // Linux input codes
  };
  // The codes follow the keyboard, not the names, so they cannot be computed as base plus offset:
  // KeyA is 30 and KeyZ 44, though 25 letters apart; Digit0 comes after Digit9; F10 is 68 but F11
  // is 87.
  const Key keys[] = {{"KeyA", 30},
                      {"KeyK", 37},
                      {"KeyZ", 44},
                      {"Digit0", 11},
                      {"Digit1", 2},
                      {"Digit9", 10},
                      {"F1", 59},
                      {"F10", 68},
                      {"F11", 87},
                      {"F12", 88},
                      {"F13", 183},
                      {"F24", 194},
                      {"Space", 57},
                      {"Enter", 28},
                      {"Escape", 1},
                      {"ArrowLeft", 105},
                      {"Backquote", 41},
                      {"PrintScreen", 99},
                      {"K", std::nullopt},
                      {"NumpadEnter", std::nullopt},
                      {"ShiftLeft", std::nullopt},
                      {"keyk", std::nullopt},
                      {"F25", std::nullopt}};
  for (const Key& k : keys) EXPECT_EQ(key_of_code(k.code), k.key) << k.code;

  int accepted = 0;
  std::set<std::uint16_t> distinct;
  // Counts accepted names and collects their codes in a set. The names tried are 26 letters, 10
  // digits, 24 function keys and 27 others, 87 in all, so a rejected name lowers the first count
  // and a shared code the second.
  auto count = [&](const std::string& name) {
    if (auto key = key_of_code(name)) {
      ++accepted;
      distinct.insert(*key);
    }
  };
  for (char c = 'A'; c <= 'Z'; ++c) count(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) count(std::string("Digit") + c);
  for (int f = 1; f <= 24; ++f) count("F" + std::to_string(f));
  for (const char* name : {"Space",      "Enter", "Tab",    "Escape",      "Backspace",    "Delete",     "Insert",
                           "Home",       "End",   "PageUp", "PageDown",    "ArrowUp",      "ArrowDown",  "ArrowLeft",
                           "ArrowRight", "Minus", "Equal",  "BracketLeft", "BracketRight", "Backslash",  "Semicolon",
                           "Quote",      "Comma", "Period", "Slash",       "Backquote",    "PrintScreen"}) {
    count(name);
  }
  EXPECT_EQ(accepted, 87);
  EXPECT_EQ(distinct.size(), 87u);  // no two names share a key
}

// The registration pass over bindings written as JSON objects.
struct RegistrationFixture : ::testing::Test {
  zuvor::testing::TempDir dir;
  FakeHost host{dir.path()};
  std::shared_ptr<HotkeyState> state = std::make_shared<HotkeyState>();

  // The host and the test share one HotkeyState, which is how register_all_hotkeys, given just the
  // host, finds the bindings the test installed.
  void SetUp() override { host.manage(state); }

  // Puts the bindings into the state as pending statuses, runs the pass and returns the statuses
  // it left there. The pass works from the state, so the list must be installed before it runs.
  std::vector<HotkeyStatus> install_and_register(const std::vector<HotkeyBinding>& bindings, std::string* err) {
    *state->list.recover() = pending_statuses(bindings);
    ::testing::internal::CaptureStderr();
    register_all_hotkeys(host);
    *err = ::testing::internal::GetCapturedStderr();
    return snapshot_hotkey_statuses(*state);
  }
};

HotkeyBinding binding(std::string id, std::vector<std::string> mods, std::string code, bool enabled = true) {
  return HotkeyBinding{std::move(id), std::nullopt, std::move(mods), std::move(code), enabled};
}

TEST_F(RegistrationFixture, EveryBindingGetsItsStatusInOnePass) {
  // Stands for another program holding Ctrl+Alt with key 19, the combination that the KeyR binding
  // below asks for.
  host.shortcuts.held_elsewhere.push_back(hk::Shortcut{hk::kControl | hk::kAlt, 19});
  struct Case {
    HotkeyBinding binding;
    const char* status;
    std::optional<std::string> error;
  };
  // Order of the checks matters. A disabled binding is not examined, so g is not invalid; an empty
  // code is reported before e's unknown modifier; of f's two unknown modifiers the first is named.
  // h asks for the same combination as a with the modifiers swapped, and conflicts.
  const std::vector<Case> cases = {
      {binding("a", {"Ctrl", "Shift"}, "KeyK"), "ok", std::nullopt},
      {binding("b", {"ctrl"}, "KeyK"), "invalid", "unknown modifier 'ctrl'"},
      {binding("c", {"Ctrl"}, "K"), "invalid", "unknown key code 'K'"},
      {binding("d", {"Ctrl"}, "NumpadEnter"), "invalid", "unknown key code 'NumpadEnter'"},
      {binding("e", {"Hyper"}, ""), "invalid", "no key code set"},
      {binding("f", {"X", "Y"}, "KeyK"), "invalid", "unknown modifier 'X'"},
      {binding("g", {"nonsense"}, "?", false), "disabled", std::nullopt},
      {binding("h", {"Shift", "Ctrl"}, "KeyK"), "conflict", "registered twice"},
      {binding("image.capture.region", {"Control", "Alt"}, "KeyR"), "conflict", "taken elsewhere"},
      {binding("", {}, "F13"), "ok", std::nullopt},
      {binding("i", {"Super", "Win", "Shift"}, "Digit1"), "ok", std::nullopt},
  };
  std::vector<HotkeyBinding> bindings;
  for (const Case& c : cases) bindings.push_back(c.binding);
  std::string err;
  auto statuses = install_and_register(bindings, &err);
  ASSERT_EQ(statuses.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(statuses[i].status, cases[i].status) << cases[i].binding.leaf_id;
    EXPECT_EQ(statuses[i].error, cases[i].error) << cases[i].binding.leaf_id;
  }
  // Conflicts are written to stderr, invalid and disabled bindings are not. Modifiers appear as
  // the binding spells them, in its own order.
  EXPECT_EQ(err,
            "[hotkey] could not register 'h' for Shift+Ctrl (KeyK): registered twice\n"
            "[hotkey] could not register 'image.capture.region' for Control+Alt (KeyR): taken elsewhere\n");
  // Super given twice counts once; F13 alone is the bare key.
  EXPECT_EQ(host.shortcuts.registered.back().first, (hk::Shortcut{hk::kSuper | hk::kShift, 2}));
  // Refused bindings leave no entry, so a is at 0, F13 at 1 and the Super+Shift binding last.
  EXPECT_EQ(host.shortcuts.registered[1].first, (hk::Shortcut{0, 183}));
}

TEST_F(RegistrationFixture, StatusesAsJsonNeverCarryTheOldId) {
  HotkeyBinding b = binding("a", {"Ctrl"}, "F5");
  b.preset = "tray:shot:window";
  std::string err;
  auto statuses = install_and_register({b}, &err);
  // The status fields sit beside the binding's own, and a missing error is written as null. The
  // decoder ignores both extra keys, so a list in this form can be read back as bindings.
  EXPECT_EQ(to_json(statuses).dump(),
            R"([{"leaf_id":"a","mods":["Ctrl"],"code":"F5","enabled":true,"status":"ok","error":null}])");
  EXPECT_EQ(statuses[0].binding.preset, "tray:shot:window");  // kept in memory
}

TEST_F(RegistrationFixture, SetHotkeysSavesFirstAndRefreshReRegistersWithoutTheFile) {
  std::string err;
  install_and_register({binding("old", {"Ctrl"}, "F1")}, &err);
  // An unwritable folder (a file in its place): nothing changes.
  FakeHost blocked(dir.path() / "file");
  // This host shares the state of the first one, so a change made before the failed save would
  // show up in the checks below.
  blocked.manage(state);
  ASSERT_TRUE(write_file(dir.path() / "file", "x"));
  auto refused = set_hotkeys(blocked, *state, {binding("new", {}, "F2")});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("create config dir: ")) << refused.error();
  EXPECT_EQ(get_hotkeys(*state)[0].binding.leaf_id, "old");
  EXPECT_EQ(get_hotkeys(*state)[0].status, "ok");

  // Kept exactly as sent: duplicates of an id both register, the old id
  // stays in memory but not in the file.
  HotkeyBinding with_preset = binding("dup", {"Ctrl"}, "F3");
  with_preset.preset = "open_app";
  auto set = set_hotkeys(host, *state, {with_preset, binding("dup", {"Ctrl"}, "F4")});
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->size(), 2u);
  EXPECT_EQ((*set)[0].status, "ok");
  EXPECT_EQ((*set)[1].status, "ok");
  auto text = zuvor::testing::read_file(dir.path() / "hotkeys.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("preset"), std::string::npos);

  // Another program lets go of a combination: refresh turns the conflict
  // into ok and leaves the file alone.
  host.shortcuts.held_elsewhere.push_back(hk::Shortcut{hk::kControl, 61});  // F3
  // The combination is now held elsewhere although it was registered a moment ago, so refresh must
  // have tried it again rather than returned the stored status.
  EXPECT_EQ(refresh_hotkeys(host, *state)[0].status, "conflict");
  host.shortcuts.held_elsewhere.clear();
  // Removing the file first shows both halves: the bindings come from memory, since the refresh
  // still works, and the file is not written, since it does not reappear.
  std::filesystem::remove(dir.path() / "hotkeys.json");
  EXPECT_EQ(refresh_hotkeys(host, *state)[0].status, "ok");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "hotkeys.json"));

  // Clearing the list is a valid change: the file becomes "[]", and nothing stays registered, so
  // the pass must drop earlier registrations even when it has none to add.
  auto empty = set_hotkeys(host, *state, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(zuvor::testing::read_file(dir.path() / "hotkeys.json"), "[]");
  EXPECT_TRUE(host.shortcuts.registered.empty());
}

TEST_F(RegistrationFixture, WithoutTheStateNothingIsRegistered) {
  FakeHost bare(dir.path());
  ::testing::internal::CaptureStderr();
  register_all_hotkeys(bare);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[hotkey] state missing\n");
  // The missing state is noticed before the unregister step, so existing registrations would be
  // left alone.
  EXPECT_EQ(bare.shortcuts.unregister_calls, 0);
}

}  // namespace
}  // namespace zuvor::tray
