/*
 * Exercises the file helpers on real files in a temporary folder: bounded reads, atomic
 * replacement and exclusive creation. The read tests share one idea, a table of paths that must be
 * refused with an exact error text. The write tests look at what is left on disk afterwards:
 * content, permission bits and the number of entries.
 */
#include "support/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace zuvor {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, OpensOnlyRegularFilesAndStopsAtItsLimit) {
  testing::TempDir dir;
  // No process opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test.
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path small = dir.path() / "small";
  ASSERT_TRUE(write_file(small, "0123456789"));

  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::string expected;  // the content, or the error text with "!" before it
  };
  // The limit is inclusive: ten bytes pass with limit 10 and fail with limit 9. /dev/zero has no
  // end, so it must be refused by its type and not by reading up to the limit.
  const Case cases[] = {
      {small, 10, "0123456789"},
      {small, 9, "!file too large: 10 bytes (limit 9)"},
      {fifo, 100, "!not a regular file"},  // must not wait for a writer
      {"/dev/zero", 100, "!not a regular file"},
      {dir.path(), 100, "!Is a directory"},
      {dir.path() / "missing", 100, "!No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = read_file(c.path, c.limit);
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.expected);
    }
  }
}

TEST(ReadFileBytes, NamesTheSystemErrorNumberOnlyForTheSystemsOwnFailures) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path small = dir.path() / "small";
  // The explicit length keeps the zero byte, which would otherwise end the string after 0xFF.
  ASSERT_TRUE(write_file(small, std::string("\xFF\0", 2)));

  auto bytes = read_file_bytes(small, 2);
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0xFF, 0}));
  struct Case {
    fs::path path;
    int error;
    std::string text;
  };
  // A refusal decided by the reader itself carries error 0; a failed system call carries its errno
  // value. Callers can thus tell the two apart without comparing texts.
  const Case cases[] = {
      {dir.path() / "missing", ENOENT, "No such file or directory"},
      {dir.path(), EISDIR, "Is a directory"},
      {fifo, 0, "not a regular file"},
      {small, 0, "file too large: 2 bytes (limit 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Just the small file gets limit 1, one below its two bytes; the other paths must fail for
    // their own reasons.
    auto failed = read_file_bytes(c.path, c.path == small ? 1 : 100);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error, c.error);
    EXPECT_EQ(failed.error().text, c.text);
  }
}

TEST(WriteFileAtomically, ReplacesTheFileAndLeavesNoTemporaryBehind) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "state.json";
  // The old content is longer than the new one, so overwriting in place without truncation would
  // leave a tail behind "new".
  ASSERT_TRUE(write_file(file, "old content that is longer"));
  ASSERT_TRUE(write_file_atomically(file, "new", 0600));
  EXPECT_EQ(*read_file(file), "new");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // One entry means that state.json is alone in the folder; a leftover temporary file would make
  // it two.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // The parent folder is missing, so the failure comes at the create step, which the error text
  // names first.
  auto refused = write_file_atomically(dir.path() / "no-such-dir" / "x", "y");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("create ")) << refused.error();
}

TEST(WriteFileExclusive, RefusesAnExistingFileAndASymbolicLink) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "target";
  ASSERT_TRUE(write_file(target, "keep"));
  const fs::path link = dir.path() / "link";
  fs::create_symlink(target, link);

  EXPECT_FALSE(write_file_exclusive(target, "x"));
  EXPECT_FALSE(write_file_exclusive(link, "x"));
  // Unchanged content shows that neither call wrote to the target, directly or through the link.
  EXPECT_EQ(*read_file(target), "keep");

  const fs::path fresh = dir.path() / "fresh";
  ASSERT_TRUE(write_file_exclusive(fresh, "new"));
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  // No mode was passed, so owner-only access is the default for a new file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zuvor
