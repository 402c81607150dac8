// The desktop's credential store: secret texts kept by the user's keyring,
// one per entry, each entry named by a service and an account.
//
// The store keeps the only copy of a value; nothing here caches it, and no
// error text, log line or report carries it. Error texts are the store's
// own message; callers put their step in front.
//
// Nothing here ever asks the user: a locked keyring is an error, never a
// password prompt, so that a caller on the main thread cannot hang on a
// prompt nobody answers. Nothing is ever written anywhere else as a fallback.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zuvor::platform::credentials {

// The most a value may hold, in UTF-16 code units: what a generic
// credential of the other desktop's store can keep (2,560 bytes), so that a
// value written on one platform is never one the other could not hold. The
// Secret Service has no limit of its own.
inline constexpr std::size_t kMaxSecret_utf16_units = 1280;

// The length of UTF-8 text in UTF-16 code units: characters beyond the
// Basic Multilingual Plane count twice. A byte that starts no valid
// sequence counts once.
std::size_t utf16_length(std::string_view utf8);

class Entry {
 public:
  virtual ~Entry() = default;
  // The value, or nothing when the entry does not exist.
  virtual Result<std::optional<std::string>> read() = 0;
  // Creates the entry or replaces its value. A value longer than
  // kMaxSecret_utf16_units is refused and the old value stays.
  virtual Status write(std::string_view value) = 0;
  // Deletes the entry; false when there was none.
  virtual Result<bool> remove() = 0;
};

// The entry in the Secret Service (the session's keyring daemon), with the
// attributes "service" and "account". Fails when the service cannot be
// reached: no session bus, no keyring daemon on it.
Result<std::unique_ptr<Entry>> open_secret_service_entry(std::string_view service, std::string_view account);

}  // namespace zuvor::platform::credentials
