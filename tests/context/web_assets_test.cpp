// The program's own table, generated from the real web build: the keys, the
// page's references and the hash list must agree with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "context/csp_support.h"
#include "context/security.h"
#include "context/web_assets.h"

namespace zuvor::context {
namespace {

using testing::as_text;
using testing::expected_csp_hash;
using testing::parse_policy;

std::string page_text(const EmbeddedAssetTable& table) {
  auto bytes = table.get("/index.html");
  // get answers in two layers, and both must hold a value before the bytes may be read. ASSERT
  // cannot be used in a function that returns a value, so a failure yields an empty text, which
  // the caller checks.
  EXPECT_TRUE(bytes.has_value() && bytes->has_value());
  return bytes && *bytes ? as_text(**bytes) : std::string();
}

TEST(WebAssets, EveryScriptAssetHasItsHash) {
  const auto table = embedded_web_assets();
  std::set<std::string> expected;
  for (const auto& entry : table.entries()) {
    if (!entry.key.ends_with(".js")) continue;
    auto bytes = table.get(entry.key);
    ASSERT_TRUE(bytes.has_value() && bytes->has_value()) << entry.key;
    expected.insert(expected_csp_hash(as_text(**bytes)));
  }
  std::set<std::string> listed;
  for (const auto& hash : table.global_script_hashes()) {
    EXPECT_EQ(hash.kind, "script");
    listed.insert(std::string(hash.source));
  }
  EXPECT_EQ(listed, expected);
  // Sets drop duplicates, so the comparison above would miss a hash that is listed twice; the
  // sizes show it.
  EXPECT_EQ(table.global_script_hashes().size(), expected.size());
}

TEST(WebAssets, ThePagePolicyAdmitsItsInlineScriptsAndItsReferencesExist) {
  const auto table = embedded_web_assets();
  const std::string page = page_text(table);
  ASSERT_FALSE(page.empty());

  std::set<std::string> inline_hashes;
  // Group 1 takes the attributes and group 2 the body. The body may span lines and ends at the
  // first end tag.
  const std::regex script(R"(<script(\s[^>]*)?>([\s\S]*?)</script>)", std::regex::icase);
  for (std::sregex_iterator it(page.begin(), page.end(), script), end; it != end; ++it) {
    // Requiring a blank or the start before "src" keeps an attribute such as data-src from passing
    // for it.
    if (std::regex_search((*it)[1].str(), std::regex(R"((^|\s)src\s*=)", std::regex::icase))) continue;
    inline_hashes.insert(expected_csp_hash((*it)[2].str()));
  }
  EXPECT_FALSE(inline_hashes.empty()) << "the page carries its inline theme script";

  const auto response = serve_page_asset(table, content_security_policy(), "/");
  ASSERT_EQ(response.status, 200);
  // The policy is the only header expected, which is why headers[0] can be read below.
  ASSERT_EQ(response.headers.size(), 1u);
  const auto script_src = parse_policy(response.headers[0].second).at("script-src");
  for (const auto& hash : inline_hashes) {
    EXPECT_NE(std::find(script_src.begin(), script_src.end(), hash), script_src.end()) << hash;
  }
  const auto hashes =
      std::count_if(script_src.begin(), script_src.end(), [](const auto& s) { return s.starts_with("'sha256-"); });
  // The search above would allow surplus hashes. The count rules them out: the script files and
  // the inline scripts together must account for each one.
  EXPECT_EQ(static_cast<std::size_t>(hashes), table.global_script_hashes().size() + inline_hashes.size());
  EXPECT_EQ(response.headers[0].second.find("'nonce-"), std::string::npos);

  // Every same-origin file the page names is in the table.
  const std::regex reference(R"re((?:src|href)\s*=\s*"(/[^"]*)")re", std::regex::icase);
  for (std::sregex_iterator it(page.begin(), page.end(), reference), end; it != end; ++it) {
    EXPECT_TRUE(table.contains((*it)[1].str())) << (*it)[1].str();
  }
}

}  // namespace
}  // namespace zuvor::context
