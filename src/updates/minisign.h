// Minisign signatures, checked with libsodium.
//
// A public-key file is two lines: "untrusted comment: ..." and the Base64 of
// the algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key. A
// signature file is four lines: an untrusted comment, the Base64 of the
// algorithm ("Ed": the signature covers the file's bytes; "ED": it covers
// their BLAKE2b-512 digest), the key id and the 64-byte signature, then
// "trusted comment: <text>" and the Base64 of the global signature, which
// covers the signature and the trusted comment's text together, so that the
// comment cannot be changed either. The updater's settings and release
// documents carry both files as Base64 of their text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zuvor::updates {

inline constexpr std::string_view kSignatureFailed = "The signature verification failed";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key file's text, or the Base64 of that text. Errors "public key: ...".
Result<PublicKey> parse_public_key(std::string_view text);
// The signature file's text, or the Base64 of that text. Errors "signature: ...".
Result<Signature> parse_signature(std::string_view text);

// Checks the file against the signature and the key: the key id, the
// signature of its content and the global signature. Any mismatch is
// kSignatureFailed (with the reason after ": " for a wrong key id).
Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

}  // namespace zuvor::updates
