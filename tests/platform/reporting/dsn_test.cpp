#include "platform/reporting/dsn.h"

#include <gtest/gtest.h>

namespace zuvor::platform::reporting {
namespace {

struct ValidDsn {
  const char* text;
  const char* envelope_url;
  const char* public_key;
};

TEST(DsnTest, ValidFormsGiveTheirEnvelopeEndpoint) {
  const ValidDsn cases[] = {
      {"https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/4505",
       "https://o1.ingest.example.com/api/4505/envelope/", "0123456789abcdef0123456789abcdef"},
      {"http://key@127.0.0.1:8080/42", "http://127.0.0.1:8080/api/42/envelope/", "key"},
      {"http://k@[::1]:9000/7", "http://[::1]:9000/api/7/envelope/", "k"},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.text);
    ASSERT_TRUE(dsn) << c.text << ": " << dsn.error();
    EXPECT_EQ(dsn->envelope_url(), c.envelope_url) << c.text;
    EXPECT_EQ(dsn->public_key, c.public_key) << c.text;
    EXPECT_EQ(dsn->text, c.text);
  }
}

TEST(DsnTest, MalformedFormsAreRefused) {
  const char* cases[] = {
      "not a dsn",
      "ftp://key@host/1",           // scheme
      "https://host/1",             // no key
      "https://@host/1",            // empty key
      "https://key:secret@host/1",  // old key:secret form
      "https://key@/1",             // no host
      "https://key@host",           // no project
      "https://key@host/",          // empty project
      "https://key@host/abc",       // project not a number
      "https://key@host/prefix/1",  // path before the project
      "https://key@host:0/1",       // port out of range
      "https://key@host:70000/1",
      "https://key@host:/1",
      "https://key@ho st/1",
  };
  for (const char* text : cases) {
    auto dsn = parse_dsn(text);
    ASSERT_FALSE(dsn) << text;
    EXPECT_EQ(dsn.error(), "invalid value for DSN") << text;
  }
}

}  // namespace
}  // namespace zuvor::platform::reporting
