// The program's identity, built in.
#pragma once

#include <string_view>

namespace zuvor::context {

inline constexpr std::string_view kProductName = "Zuvor";
inline constexpr std::string_view kVersion = "0.0.697";
// Names the per-user folders of the program (data, config).
inline constexpr std::string_view kIdentifier = "com.tarvelin.zuvor";
// Release text of crash reports: product name in lower case, "@", version.
inline constexpr std::string_view kRelease = "zuvor@0.0.697";

}  // namespace zuvor::context
