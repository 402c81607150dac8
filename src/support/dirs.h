// Per-user folders of the program over the XDG base directories.
//
// The data folder is $XDG_DATA_HOME (default ~/.local/share) and the config
// folder $XDG_CONFIG_HOME (default ~/.config), each joined with the
// application's identifier. A relative XDG value is ignored, as the base
// directory rules require.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace zuvor {

// The folders without creating them. Errors name what is missing
// ("HOME is not set").
Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier);
Result<std::filesystem::path> resolve_app_config_dir(std::string_view identifier);

}  // namespace zuvor
