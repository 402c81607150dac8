// The pages' sign-in state in the desktop's credential store: one entry,
// account "refresh_token" under the credential service name of the build,
// whose value is a text the native side does not read (the pages keep a
// document of the signed-in accounts there). And the removal of the file
// older builds kept beside it.
//
// The value is a secret: it never appears in a log, an error text or a
// report. Errors are "keyring init: ", "keychain read: ", "keychain write: "
// or "keychain delete: " followed by the store's message.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.h"
#include "support/result.h"

namespace zuvor::transfer {

inline constexpr std::string_view kRefreshTokenAccount = "refresh_token";
// The file older builds kept in the application data folder.
inline constexpr std::string_view kLegacyDeviceTokenFile = "device-token";

// The credential service name built into the program (a reverse-domain
// name of the maker).
std::string_view credential_service_name();

using EntryOpener = std::function<Result<std::unique_ptr<platform::credentials::Entry>>(std::string_view service,
                                                                                        std::string_view account)>;

// Where the entry is: the built-in service name in the Secret Service
// unless a test says otherwise.
struct CredentialEntryName {
  std::string service = std::string(credential_service_name());
  EntryOpener open = platform::credentials::open_secret_service_entry;
};

// The stored text without Unicode white space at its ends; nothing when
// there is no entry or it holds only white space.
Result<std::optional<std::string>> load_refresh_token(const CredentialEntryName& name = {});
// Stores `token` unchanged (not trimmed, empty included), creating or
// replacing the entry.
Status save_refresh_token(std::string_view token, const CredentialEntryName& name = {});
// Deletes the entry; a missing entry is no error.
Status clear_refresh_token(const CredentialEntryName& name = {});

// Deletes "device-token" in `data_dir` once; a missing file is no error,
// anything else is "remove legacy device-token: " and the system's message.
Status cleanup_legacy_device_token(const std::filesystem::path& data_dir);

}  // namespace zuvor::transfer
