// The file this program was started from.
//
// An installed update renames the new program over that file. From then on
// /proc/self/exe names the replaced file ("... (deleted)"), which the
// kernel still keeps for the running process: starting it again would run
// the old program, which would ask for the same update again. So the path
// is read once, the first time it is asked for (the start-up asks before
// anything can be installed), and kept.
#pragma once

#include <filesystem>

namespace zuvor {

// The program's path as it was when first asked; empty when it cannot be
// read. Any thread.
const std::filesystem::path& program_file();

}  // namespace zuvor
