// The program's identity, built in. The version comes from the top
// CMakeLists.txt (`project(... VERSION ...)`), the one place it is written;
// the build generates support/version.h from it.
#pragma once

#include <string_view>

#include "support/version.h"

namespace zuvor::identity {

inline constexpr std::string_view kProductName = "Zuvor";
inline constexpr std::string_view kVersion = ZUVOR_VERSION_TEXT;
// Names the per-user folders of the program (data, config).
inline constexpr std::string_view kIdentifier = "com.tarvelin.zuvor";
// Release text of crash reports: product name in lower case, "@", version.
inline constexpr std::string_view kRelease = "zuvor@" ZUVOR_VERSION_TEXT;

}  // namespace zuvor::identity
