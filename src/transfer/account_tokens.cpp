#include "transfer/account_tokens.h"

#include <unistd.h>

#include <cerrno>

#include "support/file_io.h"
#include "transfer/text.h"

#ifndef ZUVOR_BUILD_CREDENTIAL_SERVICE
#error "ZUVOR_BUILD_CREDENTIAL_SERVICE must be set by the build"
#endif

namespace zuvor::transfer {
namespace {

using platform::credentials::Entry;

// Every operation opens the entry afresh: the store holds the only copy of
// the value, and a keyring that came up (or was unlocked) since the last
// call is used at once.
Result<std::unique_ptr<Entry>> open_entry(const CredentialEntryName& name) {
  auto entry = name.open(name.service, kRefreshTokenAccount);
  if (!entry) return fail("keyring init", entry.error());
  return entry;
}

}  // namespace

std::string_view credential_service_name() { return ZUVOR_BUILD_CREDENTIAL_SERVICE; }

Result<std::optional<std::string>> load_refresh_token(const CredentialEntryName& name) {
  auto entry = open_entry(name);
  if (!entry) return fail(entry.error());
  auto value = (*entry)->read();
  if (!value) return fail("keychain read", value.error());
  if (!*value) return std::optional<std::string>();
  const std::string_view trimmed = trim_unicode_white_space(**value);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

Status save_refresh_token(std::string_view token, const CredentialEntryName& name) {
  auto entry = open_entry(name);
  if (!entry) return fail(entry.error());
  if (auto written = (*entry)->write(token); !written) return fail("keychain write", written.error());
  return {};
}

Status clear_refresh_token(const CredentialEntryName& name) {
  auto entry = open_entry(name);
  if (!entry) return fail(entry.error());
  if (auto removed = (*entry)->remove(); !removed) return fail("keychain delete", removed.error());
  return {};
}

Status cleanup_legacy_device_token(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kLegacyDeviceTokenFile;
  // unlink, not remove(): a folder of that name is an error (EISDIR), never
  // taken away with the file's name.
  if (::unlink(file.c_str()) == 0) return {};
  const int error = errno;
  if (error == ENOENT) return {};
  return fail("remove legacy device-token", errno_text(error));
}

}  // namespace zuvor::transfer
