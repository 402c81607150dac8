// The answer of the program's page scheme to one request of a web view.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zuvor::shell {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  // Further headers (the content-security policy of a page, for example).
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

}  // namespace zuvor::shell
