/*
 * Checks signature parsing and verification against keys and signatures that the minisign program
 * makes during the run, so that program must be on the PATH. The tests sign a file in a temporary
 * folder, parse the key and signature texts, and hand both results to verify_file with the file's
 * path. Parsing and verifying are separate stages: a tampered but well-formed signature must still
 * parse and then fail verification, while malformed text must already be refused by the parsers.
 */
#include "updates/minisign.h"

#include <fstream>

#include "signing.h"

namespace zuvor::updates {
namespace {

using testing::MinisignKey;
using testing::TempDir;
using testing::to_base64;
using testing::write;

// Replaces the Base64 line `line` (0-based) of a signature file with the
// same bytes except one flipped bit at `byte`.
std::string flip(const std::string& file, int line, std::size_t byte) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Base64 turns four characters into three bytes, so a buffer as long as the text is large
  // enough; it is cut to the decoded length below.
  std::vector<unsigned char> raw(lines[line].size());
  std::size_t length = 0;
  sodium_base642bin(raw.data(), raw.size(), lines[line].data(), lines[line].size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  raw.resize(length);
  // In a signature line the first 10 bytes hold the algorithm and key id, so byte 20 falls inside
  // the signature itself. at() throws if the line decodes to fewer bytes.
  raw.at(byte) ^= 1;
  lines[line] = to_base64(std::string(raw.begin(), raw.end()));
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

TEST(Minisign, VerifiesWhatTheToolSigned) {
  TempDir dir;
  MinisignKey key(dir.path());
  const auto file = dir.path() / "package.tar";
  write(file, std::string(200000, 'z') + "end");
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    auto public_key = parse_public_key(to_base64(key.public_file()));  // as the settings carry it
    ASSERT_TRUE(public_key) << public_key.error();
    auto signature = parse_signature(to_base64(key.sign(file, legacy)));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, !legacy);
    EXPECT_TRUE(verify_file(*public_key, *signature, file));
    // The plain file texts read the same.
    EXPECT_TRUE(verify_file(*parse_public_key(key.public_file()), *parse_signature(key.sign(file, legacy)), file));
  }
}

TEST(Minisign, RefusesEveryChange) {
  TempDir dir;
  MinisignKey key(dir.path());
  TempDir other_dir;
  MinisignKey other(other_dir.path());
  const auto file = dir.path() / "package.tar";
  write(file, "the program");
  const std::string good = key.sign(file);
  auto public_key = parse_public_key(key.public_file());
  ASSERT_TRUE(public_key);

  struct Case {
    const char* what;
    std::string signature;
    std::string content;
  };
  std::string comment_changed = good;
  // The trusted comment is covered by the global signature alone, so the file's own signature
  // still matches in this case.
  comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");
  const Case cases[] = {
      {"content changed", good, "the progran"},
      {"signature bit flipped", flip(good, 1, 20), "the program"},
      {"trusted comment changed", comment_changed, "the program"},
      {"global signature bit flipped", flip(good, 3, 5), "the program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(file, c.content);
    auto signature = parse_signature(c.signature);
    ASSERT_TRUE(signature) << signature.error();
    auto verified = verify_file(*public_key, *signature, file);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), kSignatureFailed);
  }
  // Restores the signed content whichever case ran last, so that only the different key can make
  // the check fail.
  write(file, "the program");
  auto by_other = parse_signature(other.sign(file));
  ASSERT_TRUE(by_other);
  auto verified = verify_file(*public_key, *by_other, file);
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().starts_with(kSignatureFailed)) << verified.error();
}

TEST(Minisign, MalformedFilesAreRefused) {
  // AAAA is valid Base64 but decodes to three bytes, too short for a key or a signature.
  const char* keys[] = {"", "untrusted comment: x\n", "untrusted comment: x\nAAAA\n", "!!!notbase64"};
  for (const char* text : keys) EXPECT_FALSE(parse_public_key(text)) << text;
  const char* signatures[] = {"", "untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n",
                              "untrusted comment: only\n"};
  for (const char* text : signatures) EXPECT_FALSE(parse_signature(text)) << text;
}

}  // namespace
}  // namespace zuvor::updates
