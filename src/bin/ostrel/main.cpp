// ostrel: checks that listing, screenshots and recordings work on this
// machine and reports in the artifacts directory's manifest.json.
//
//   ostrel [--artifacts-dir DIR]
#include <iostream>
#include <string>
#include <vector>

#include "bin/ostrel/tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zuvor::ostrel::native_validation_main(args, zuvor::ostrel::engine_capture(), std::cout, std::cerr);
}
