/*
 * Checks secret redaction by comparing whole results with exact expected ones, so text lost or
 * changed around a secret fails as surely as a secret left in. The first test feeds plain strings
 * to redact_secrets and then feeds each result back in. The second gives redact_secrets_in_json a
 * parsed value, where both a member's key and the text inside a string can call for redaction.
 */
#include "platform/reporting/redact.h"

#include <gtest/gtest.h>

namespace zuvor::platform::reporting {
namespace {

struct Case {
  const char* text;
  const char* redacted;
};

TEST(RedactTest, SecretsInTextAreReplaced) {
  // The unchanged rows mark how far a match may reach: "token_count" and "tokens_used" merely
  // contain a secret's name, and "cookies:" is one letter away from a header that is redacted.
  const Case cases[] = {
      // Headers: the value up to the end of its line.
      {"authorization: Bearer abc.def", "authorization: [redacted]"},
      {"Authorization:Basic dXNlcjpwYXNz\nnext line", "Authorization:[redacted]\nnext line"},
      {"request failed; cookie: sid=1; theme=dark", "request failed; cookie: [redacted]"},
      {"Set-Cookie: sid=1; HttpOnly\r\nX: y", "Set-Cookie: [redacted]\r\nX: y"},
      {"x-zuvor-http-meta: {\"a\":1}", "x-zuvor-http-meta: [redacted]"},
      {"proxy-authorization: Digest x", "proxy-authorization: [redacted]"},
      // Bearer tokens anywhere.
      {"sent Bearer eyJhbGciOi.J9-x_y/z+= to the API", "sent Bearer [redacted] to the API"},
      {"bearer\tabcdefgh12", "bearer\t[redacted]"},
      // Deep links: the query goes, path and fragment stay.
      {"opened zuvor://auth/callback?ticket=abc&state=1 ok", "opened zuvor://auth/callback?[redacted] ok"},
      {"\"zuvor://open?x=1#frag\"", "\"zuvor://open?[redacted]#frag\""},
      {"ZUVOR://open?secret", "ZUVOR://open?[redacted]"},
      // JSON members naming a secret.
      {R"({"refresh_token":"r1","user":"u"})", R"({"refresh_token":"[redacted]","user":"u"})"},
      {R"({"sessionToken" : "s\"1", "ticket":"t"})", R"({"sessionToken" : "[redacted]", "ticket":"[redacted]"})"},
      {R"({"token": "abc"})", R"({"token": "[redacted]"})"},
      {R"({"Authorization":"Bearer x"})", R"({"Authorization":"[redacted]"})"},
      // Nothing secret: unchanged.
      {"write frame: No space left on device (/home/u/rec.mp4, 4096 bytes)",
       "write frame: No space left on device (/home/u/rec.mp4, 4096 bytes)"},
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"zuvor://open", "zuvor://open"},
      {R"({"tokens_used":3,"token_count":"5"})", R"({"tokens_used":3,"token_count":"5"})"},
      {"the bearer of bad news: none", "the bearer of bad news: none"},
      {"cookies: 3 jars", "cookies: 3 jars"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string once = redact_secrets(c.text);
    EXPECT_EQ(once, c.redacted) << c.text;
    // The placeholder must survive a second pass, since "Bearer [redacted]" still has the shape of
    // a token after its keyword.
    EXPECT_EQ(redact_secrets(once), once) << "redacting twice changes " << c.text;
  }
}

TEST(RedactTest, JsonValuesAreRedactedByKeyAndText) {
  Json value = Json::parse(R"({
    "path": "/tmp/a",
    "token": 12345,
    "headers": {"Cookie": "sid=1", "accept": "text/html"},
    "log": ["ok", "authorization: Bearer x"],
    "n": 3
  })");
  // A secret key replaces its value whatever the type, so the number 12345 becomes a string.
  // "Cookie" is found one object deeper, while the array's second string has no key and is
  // redacted for its text alone.
  Json expected = Json::parse(R"({
    "path": "/tmp/a",
    "token": "[redacted]",
    "headers": {"Cookie": "[redacted]", "accept": "text/html"},
    "log": ["ok", "authorization: [redacted]"],
    "n": 3
  })");
  EXPECT_EQ(redact_secrets_in_json(value), expected);
}

}  // namespace
}  // namespace zuvor::platform::reporting
