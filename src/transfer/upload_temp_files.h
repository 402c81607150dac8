// Upload temp files: bytes a page holds (a camera recording, a picked file)
// written to disk so that the file upload can stream them, and removed by
// the page afterwards.
//
// The files live in a folder of this user's own inside the temporary
// directory ("zuvor-uploads-<uid>", mode 0700), named
// "zuvor-upload-<pid>-<nanoseconds since the epoch>.<extension>". The
// temporary directory is shared by every user of the machine and the names
// are predictable, so a file is created only new (never through a symbolic
// link, never over an existing file), mode 0600, and deletion acts only on
// such files inside that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zuvor::transfer {

inline constexpr std::string_view kUploadTempPrefix = "zuvor-upload-";
inline constexpr std::string_view kUploadTempRefusal = "refusing to delete non-zuvor-upload temp file";

// The extension kept from the "x-zuvor-extension" value: its ASCII letters
// and digits, at most 8, case unchanged; "bin" when none is left, or when the
// value is absent or holds a byte outside tab and visible ASCII.
std::string upload_temp_extension(std::optional<std::string_view> header);

// The private folder ($TMPDIR when it is an absolute path, else /tmp, then
// "zuvor-uploads-<uid>").
std::filesystem::path upload_temp_folder();

// Writes the bytes to a new temp file and answers its path;
// "write temp upload: <system text>" when it cannot.
Result<std::filesystem::path> write_upload_temp_file(std::span<const std::uint8_t> bytes,
                                                     std::optional<std::string_view> extension_header);

// Deletes a file that write_upload_temp_file made. A path whose name lacks
// the prefix, or that is not directly inside the private folder, is refused
// with kUploadTempRefusal; a failure of the deletion itself (the file is
// gone already) is not an error.
Status delete_upload_temp_file(const std::filesystem::path& path);

}  // namespace zuvor::transfer
