// The endpoint of a reporting client: "{scheme}://{public_key}@{host[:port]}/{project_id}".
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace zuvor::platform::reporting {

struct Dsn {
  std::string text;        // as given
  std::string scheme;      // "https" or "http"
  std::string public_key;  // letters and digits
  std::string host;        // with ":port" when the DSN has one
  std::string project_id;  // digits

  // "{scheme}://{host}/api/{project_id}/envelope/"
  std::string envelope_url() const;
};

// Errors are "invalid value for DSN".
Result<Dsn> parse_dsn(std::string_view text);

}  // namespace zuvor::platform::reporting
