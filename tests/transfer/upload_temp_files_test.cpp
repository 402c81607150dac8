// Upload temp files: the extension rule, the private folder and the
// exclusive create, and which paths a delete may touch.
#include "transfer/upload_temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/test_env.h"

namespace zuvor::transfer {
namespace {

namespace fs = std::filesystem;

// The cases show the order of the rule: other ASCII characters are dropped first, then the rest is
// cut to eight, so "tar.gz" gives "targz" and "JPEG2000x" loses its last letter. Case is kept, and
// "bin" stands in when nothing is left. Since dots and slashes go, "../../etc" cannot lead out of
// the folder.
TEST(UploadTempExtension, KeepsAsciiLettersAndDigitsUpToEight) {
  const struct {
    std::optional<std::string_view> header;
    std::string extension;
  } cases[] = {
      {".mp4", "mp4"},
      {"abcdefghijk", "abcdefgh"},
      {"tar.gz", "targz"},
      {"JPEG2000x", "JPEG2000"},
      {"WebM", "WebM"},
      {"-", "bin"},
      {"", "bin"},
      {std::nullopt, "bin"},
      {"m\xc3\xa4p4", "bin"},  // a non-ASCII byte makes the whole value absent
      {"a\tb c_d", "abcd"},
      {"../../etc", "etc"},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_temp_extension(c.header), c.extension) << c.header.value_or("(none)");
}

class UploadTempFiles : public ::testing::Test {
 protected:
  // Must stay declared before env_, whose initializer reads tmp_.path(). With TMPDIR pointing
  // there, the upload folder is created inside this test's own directory.
  testing::TempDir tmp_;
  testing::ScopedEnv env_{"TMPDIR", tmp_.path().string()};
};

TEST_F(UploadTempFiles, WritesANewPrivateFileInAFolderOfItsOwn) {
  // The zero byte in the middle would expose a write that treats the body as a C string.
  const std::vector<std::uint8_t> body = {'w', 'e', 'b', 'm', 0, 1};
  auto path = write_upload_temp_file(body, "webm");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), tmp_.path() / ("zuvor-uploads-" + std::to_string(::geteuid())));
  const std::string name = path->filename().string();
  EXPECT_TRUE(name.starts_with("zuvor-upload-" + std::to_string(::getpid()) + "-")) << name;
  EXPECT_TRUE(name.ends_with(".webm")) << name;
  std::ifstream in(*path, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length 6 is needed because the literal contains a zero byte; without it the expected
  // string would end after "webm".
  EXPECT_EQ(stored, std::string("webm\0\1", 6));
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner alone, and below, 0700 for the folder.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat(path->parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  // An empty body and a missing extension are no errors: the result is a file of zero bytes ending
  // in .bin, under a name of its own.
  auto empty = write_upload_temp_file({}, std::nullopt);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->string().ends_with(".bin"));
  EXPECT_EQ(fs::file_size(*empty), 0U);
  EXPECT_NE(*empty, *path);
}

TEST_F(UploadTempFiles, AFolderThatIsALinkOrOpenToOthersIsNotWrittenInto) {
  // This call gives the path without creating the folder; otherwise making the link at that path
  // below would throw.
  const fs::path folder = upload_temp_folder();
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, folder);
  auto linked = write_upload_temp_file(std::vector<std::uint8_t>{1}, "bin");
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().starts_with("write temp upload: ")) << linked.error();
  // An error alone is not enough: nothing may have been written through the link before the
  // refusal.
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Removes the link itself, not its target, which frees the name for a real directory.
  fs::remove(folder);
  fs::create_directory(folder);
  // Set explicitly, since the mode create_directory gives depends on the umask.
  fs::permissions(folder, fs::perms::all);
  auto open_folder = write_upload_temp_file(std::vector<std::uint8_t>{1}, "bin");
  ASSERT_FALSE(open_folder);
  EXPECT_EQ(open_folder.error(), "write temp upload: " + folder.string() + " is not a private folder of this user");
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(UploadTempFiles, DeleteActsOnlyOnTempFilesInsideTheFolder) {
  auto written = write_upload_temp_file(std::vector<std::uint8_t>{1, 2}, "mp4");
  ASSERT_TRUE(written) << written.error();
  const fs::path folder = written->parent_path();
  // Right name, wrong folder. The next two are the reverse: they lie in the folder, but one has an
  // unrelated name and the other differs from the prefix in the case of one letter.
  const fs::path outside = tmp_.path() / "zuvor-upload-1-2.bin";
  std::ofstream(outside) << "keep";
  const fs::path notes = folder / "notes.txt";
  std::ofstream(notes) << "keep";
  const fs::path upper = folder / "Zuvor-upload-1-2.bin";
  std::ofstream(upper) << "keep";

  // The order matters: *written is listed twice, so the first pass deletes the file and the second
  // shows that a missing file still counts as success.
  const struct {
    fs::path path;
    bool refused;
  } cases[] = {
      {notes, true},         {upper, true},
      {outside, true},       {folder / "." / "zuvor-upload-1-2.bin", false},  // inside after all, and missing: null
      {folder / "..", true}, {*written, false},
      {*written, false},  // already gone: still null
  };
  for (const auto& c : cases) {
    const auto status = delete_upload_temp_file(c.path);
    if (c.refused) {
      ASSERT_FALSE(status) << c.path;
      EXPECT_EQ(status.error(), "refusing to delete non-zuvor-upload temp file");
    } else {
      EXPECT_TRUE(status) << c.path << ": " << status.error();
    }
  }
  // The files are checked as well as the statuses, so a delete that removed a file and then
  // reported a refusal would be caught.
  EXPECT_FALSE(fs::exists(*written));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(notes));
  EXPECT_TRUE(fs::exists(upper));
}

}  // namespace
}  // namespace zuvor::transfer
