// The answer of the program's page scheme to one request of a web view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/body_pipe.h"
#include "support/file_io.h"

namespace zuvor::shell {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  // Further headers (the content-security policy of a page, for example).
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  // When set, the body is this file's content instead, read as WebKit
  // takes it.
  std::optional<OpenedFile> file_body;
  // When valid, the body is what this pipe brings, read as it arrives; of
  // `stream_length` bytes when that is known.
  BodyPipeReader stream_body;
  std::optional<std::uint64_t> stream_length;
};

}  // namespace zuvor::shell
