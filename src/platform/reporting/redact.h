// Keeping secrets out of reports.
//
// Everything a reporting client sends goes through these first. A secret is
// replaced by "[redacted]"; the text around it stays as it was so a report
// still tells what happened.
#pragma once

#include <string>
#include <string_view>

#include "support/json.h"

namespace zuvor::platform::reporting {

inline constexpr std::string_view kRedacted = "[redacted]";

// Replaces, in free text:
//  - the value of an `authorization`, `proxy-authorization`, `cookie`,
//    `set-cookie` or `x-zuvor-http-meta` header ("name: value" up to the end
//    of the line);
//  - a bearer token ("Bearer <token>");
//  - the query of a "zuvor://" deep link (the part after "?", up to a "#" or
//    the end of the link);
//  - the string value of a JSON member whose key names a secret
//    (refresh_token, session_token, token, ticket or one of the headers
//    above; case, "_" and "-" do not matter, so refreshToken counts too).
std::string redact_secrets(std::string_view text);

// The same for a JSON value: members whose key names a secret get
// "[redacted]" whatever their value, and every string is passed through
// redact_secrets().
Json redact_secrets_in_json(const Json& value);

// Whether a key (JSON member, extra data entry) names a secret.
bool is_secret_key(std::string_view key);

}  // namespace zuvor::platform::reporting
