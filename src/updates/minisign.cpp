/*
 * Turns key and signature texts into fixed-size fields and checks a file on disk against them.
 * Both parsers take the same path: file_text undoes an outer Base64 layer if there is one,
 * lines_of splits the result, and base64 decodes the binary lines, whose sizes are tested before
 * bytes are copied out. The parsers check form only. The cryptography is in verify_file, which
 * succeeds only when the content signature and the global signature both hold.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "support/file_io.h"

namespace zuvor::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Files are read in pieces of this size for the prehashed form; the legacy
// form signs the whole content and needs it in memory.
constexpr std::size_t kReadChunk_bytes = 64 * 1024;
// A legacy ("Ed") signature covers the whole file at once: packages of the
// program are a few tens of megabytes; more than this is refused rather than
// read into memory.
constexpr std::uint64_t kLegacyFileLimit_bytes = 512ull << 20;

bool sodium_ready() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. The static makes the call happen once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<std::vector<std::uint8_t>> base64(std::string_view text) {
  // Decoded bytes never outnumber the Base64 characters, so this size is enough. No ignore set and
  // no end pointer are passed, so a stray or trailing character makes the whole decoding fail.
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("invalid Base64");
  }
  out.resize(length);
  return out;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// The views point into the text, which has to outlive them. Trailing blank lines are dropped so
// that the parsers can test exact line counts: "a\r\nb\n\n" gives "a" and "b". A blank line in the
// middle still counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(trim_line(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The file's text: as given when it starts with its comment line, else
// decoded from Base64.
Result<std::string> file_text(std::string_view text) {
  if (trim_line(text).starts_with(kUntrusted)) return std::string(text);
  // Line breaks and spaces are taken out first because base64 rejects them, and encoded text may
  // be wrapped.
  std::string compact;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  auto decoded = base64(compact);
  if (!decoded) return fail(decoded.error());
  return std::string(decoded->begin(), decoded->end());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto file = file_text(text);
  if (!file) return fail("public key", file.error());
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("public key", "not a minisign public key");
  auto bytes = base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the copies from
  // offsets 2 and 10.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("public key", "not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto file = file_text(text);
  if (!file) return fail("signature", file.error());
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("signature", "not a minisign signature");
  auto bytes = base64(lines[1]);
  // 74 bytes are 2 + 8 + 64. The second algorithm letter decides which way verify_file checks the
  // content.
  if (!bytes || bytes->size() != 74 || (*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
    return fail("signature", "not an Ed25519 minisign signature");
  auto global = base64(lines[3]);
  if (!global || global->size() != 64) return fail("signature", "the global signature is missing");
  Signature signature;
  signature.prehashed = (*bytes)[1] == 'D';
  std::memcpy(signature.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(signature.signature.data(), bytes->data() + 10, 64);
  // Nothing vouches for this text until verify_file has checked the global signature over it.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file) {
  if (!sodium_ready()) return fail(kSignatureFailed, "libsodium did not start");
  // Tested before the file is opened, which gives a wrong key its own reason and spares the
  // reading.
  if (signature.key_id != key.key_id) return fail(kSignatureFailed, "the signature was made with another key");
  bool content_ok = false;
  if (signature.prehashed) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("read update package", errno_text(errno));
    crypto_generichash_state state;
    // Unkeyed and at the maximum length of 64 bytes: the signature covers exactly this digest, so
    // another length would never verify.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(kReadChunk_bytes);
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      // The last, short read puts the stream in a failed state but still delivers bytes, so they
      // are hashed before the loop condition is tested. A file of 100 KiB comes as 65536 and then
      // 36864 bytes.
      if (in.gcount() > 0)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    // Tells a read error from the normal end of file; otherwise a digest of partial content would
    // be reported as a bad signature.
    if (in.bad()) return fail("read update package", "read failed");
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof(digest));
    content_ok = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof(digest), key.key.data()) == 0;
  } else {
    auto bytes = read_file_bytes(file, kLegacyFileLimit_bytes);
    if (!bytes) return fail("read update package", bytes.error().text);
    content_ok =
        crypto_sign_verify_detached(signature.signature.data(), bytes->data(), bytes->size(), key.key.data()) == 0;
  }
  if (!content_ok) return fail(std::string(kSignatureFailed));
  // The signed message is the 64 signature bytes followed directly by the comment's text without
  // its prefix, so a comment of 10 bytes makes 74. The order is part of what was signed.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return fail(std::string(kSignatureFailed));
  }
  return {};
}

}  // namespace zuvor::updates
