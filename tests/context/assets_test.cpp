// The page scheme over a table generated from tests/context/fixtures, plus
// hand-made tables for the faults a build could produce.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "context/assets.h"
#include "context/csp_support.h"
#include "context/security.h"

namespace zuvor::context::testing {
// Checks which embedded asset a request path picks, which bytes and type come back, and which
// policy travels with a page. Requests go through serve_page_asset over the fixture table, while
// the expected bytes are read from the fixture files on disk, so the table is checked against its
// source. Expected script hashes are likewise worked out from the uncompressed files. The later
// tests build small tables with HandMadeTable, which can hold nonce markers, a damaged stream or
// no page at all.
EmbeddedAssetTable fixture_assets();
}

namespace zuvor::context {
namespace {

using testing::as_text;
using testing::expected_csp_hash;
using testing::fixture_assets;
using testing::parse_policy;
using testing::read_text_file;

// Keys start with a slash, so a key can be appended to this directory as it stands to name its
// file.
const std::string kFixtures = ZUVOR_CONTEXT_FIXTURES;

std::string fixture(std::string_view key) { return read_text_file(kFixtures + std::string(key)); }

// Names are matched with exact case and the first match wins. A missing header gives an empty
// string, so has_header is the one to use when absence matters.
std::string header(const shell::SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

bool has_header(const shell::SchemeResponse& response, std::string_view name) {
  return std::any_of(response.headers.begin(), response.headers.end(),
                     [&](const auto& entry) { return entry.first == name; });
}

struct ServeCase {
  std::string path;
  std::string served;  // the fixture file whose bytes come back
  std::string content_type;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ServeCase. Failures then name the request path.
void PrintTo(const ServeCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }

class ServeTable : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeTable, AnswersTheAssetTheRulesPick) {
  const auto& c = GetParam();
  const auto table = fixture_assets();
  const auto response = serve_page_asset(table, content_security_policy(), c.path);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, c.content_type);
  EXPECT_EQ(as_text(response.body), fixture(c.served)) << "expected the bytes of " << c.served;
  // Pages, and only pages, carry their policy.
  EXPECT_EQ(has_header(response, "Content-Security-Policy"), c.served.ends_with(".html"));
}

// Each row gives the request path, the fixture file expected back and its type. In /%61ssets the
// escape decodes to the letter a, and %2F and %5C decode to separators, so these rows all reach
// the same script. A path that matches nothing gets the page with status 200, not a 404.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServeTable,
    ::testing::Values(
        // The page and the client-side routes that fall back to it.
        ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
        ServeCase{"/index.html", "/index.html", "text/html"}, ServeCase{"/settings", "/index.html", "text/html"},
        ServeCase{"/settings/", "/index.html", "text/html"}, ServeCase{"/settings?tab=ai", "/index.html", "text/html"},
        ServeCase{"/index.html?validation=blank#/camera-overlay", "/index.html", "text/html"},
        // The other two fallbacks: key + ".html", key + "/index.html".
        ServeCase{"/about", "/about.html", "text/html"}, ServeCase{"/guide", "/guide/index.html", "text/html"},
        ServeCase{"/guide/", "/guide/index.html", "text/html"},
        // Content types by extension.
        ServeCase{"/assets/index-Fx7kQ2aB.js", "/assets/index-Fx7kQ2aB.js", "text/javascript"},
        ServeCase{"/bootstrap-guard.js", "/bootstrap-guard.js", "text/javascript"},
        ServeCase{"/assets/index-Rt5pL0cD.css", "/assets/index-Rt5pL0cD.css", "text/css"},
        ServeCase{"/brand/glyph.svg", "/brand/glyph.svg", "image/svg+xml"},
        // By signature, and the fallback type when neither decides.
        ServeCase{"/brand/icon-dark.png", "/brand/icon-dark.png", "image/png"},
        ServeCase{"/brand/icon-light.webp", "/brand/icon-light.webp", "image/webp"},
        ServeCase{"/data.bin", "/data.bin", "text/html"},
        // Percent-decoding, backslash separators, empty and "." components.
        ServeCase{"/assets%2Findex-Fx7kQ2aB.js", "/assets/index-Fx7kQ2aB.js", "text/javascript"},
        ServeCase{"/%61ssets/index-Fx7kQ2aB.js", "/assets/index-Fx7kQ2aB.js", "text/javascript"},
        ServeCase{"/assets\\index-Fx7kQ2aB.js", "/assets/index-Fx7kQ2aB.js", "text/javascript"},
        ServeCase{"/assets%5Cindex-Fx7kQ2aB.js", "/assets/index-Fx7kQ2aB.js", "text/javascript"},
        ServeCase{"//assets/./index-Fx7kQ2aB.js", "/assets/index-Fx7kQ2aB.js", "text/javascript"},
        // Keys are case-sensitive; unknown, climbing or undecodable paths
        // name no asset and get the page.
        ServeCase{"/Assets/index-Fx7kQ2aB.js", "/index.html", "text/html"},
        ServeCase{"/assets/missing.js", "/index.html", "text/html"},
        ServeCase{"/../../etc/passwd", "/index.html", "text/html"},
        ServeCase{"/assets/..%2F..%2Fetc%2Fpasswd", "/index.html", "text/html"},
        ServeCase{"/%FF%FE", "/index.html", "text/html"}, ServeCase{"/%zz", "/index.html", "text/html"}));

TEST(AssetKey, FollowsThePathRules) {
  EXPECT_EQ(asset_key_for_path("/"), "/index.html");
  EXPECT_EQ(asset_key_for_path("/settings/"), "/settings");
  EXPECT_EQ(asset_key_for_path("/a\\b/c"), "/a/b/c");
  EXPECT_EQ(asset_key_for_path("/a%20b"), "/a b");
  // Only one trailing "/" goes; the percent sign without two hex digits stays.
  EXPECT_EQ(asset_key_for_path("/100%"), "/100%");
  // The three escapes are the UTF-8 bytes of one character, so decoding has to join the bytes
  // before reading them as text.
  EXPECT_EQ(asset_key_for_path("/%E2%82%AC"), "/\u20ac");
  // The byte FF cannot occur in UTF-8 and becomes the replacement character, which leaves a key
  // that matches no fixture.
  EXPECT_EQ(asset_key_for_path("/%FF"), "/\ufffd");
  // The two dots are kept and not resolved, so such a path fails the lookup instead of naming /b.
  EXPECT_EQ(asset_key_for_path("/a/../b"), "/a/../b");
}

TEST(AssetContentType, ExtensionFirstThenSignature) {
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  const std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P', 'V', 'P', '8'};
  // Shares the first four bytes with WebP but differs at offset 8, which shows that the RIFF
  // prefix alone must not be taken for an image.
  const std::vector<std::uint8_t> riff_wave = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'};
  EXPECT_EQ(asset_content_type("/x.bin", png), "image/png");
  EXPECT_EQ(asset_content_type("/x", webp), "image/webp");
  // The image extensions here do not settle the type by themselves: without a matching signature,
  // both .webp and .png end at the fallback.
  EXPECT_EQ(asset_content_type("/x.webp", riff_wave), "text/html");
  EXPECT_EQ(asset_content_type("/x.png", {}), "text/html");
  // The extension decides before the bytes do.
  EXPECT_EQ(asset_content_type("/x.js", png), "text/javascript");
  EXPECT_EQ(asset_content_type("/data.json", {}), "application/json");
}

TEST(FixtureTable, DuplicatedFilesShareOneBlobAndAnswerTheSameBytes) {
  const auto table = fixture_assets();
  for (auto [a, b] : {std::pair{"/brand/icon-dark.png", "/brand/icon-light.png"},
                      std::pair{"/brand/icon-dark.webp", "/brand/icon-light.webp"}}) {
    const auto first = serve_page_asset(table, content_security_policy(), a);
    const auto second = serve_page_asset(table, content_security_policy(), b);
    EXPECT_EQ(first.body, second.body);
    EXPECT_EQ(as_text(first.body), fixture(a));
    const EmbeddedAsset* x = nullptr;
    const EmbeddedAsset* y = nullptr;
    for (const auto& entry : table.entries()) {
      if (entry.key == a) x = &entry;
      if (entry.key == b) y = &entry;
    }
    ASSERT_TRUE(x && y);
    // Compares addresses, not contents: equal bytes were checked above, and this proves that the
    // compressed data is stored once for both keys.
    EXPECT_EQ(x->compressed.data(), y->compressed.data()) << a << " and " << b << " should share one blob";
  }
}

TEST(FixtureTable, IteratesEveryFileOnceInKeyOrder) {
  const auto table = fixture_assets();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kFixtures)) {
    if (entry.is_regular_file()) {
      files.push_back("/" + entry.path().lexically_relative(kFixtures).generic_string());
    }
  }
  // Directory iteration has no fixed order, so the list is sorted before it can be compared with
  // the table's key order.
  std::sort(files.begin(), files.end());
  std::vector<std::string> keys;
  for (const auto& entry : table.entries()) keys.emplace_back(entry.key);
  // One comparison catches a missing file, an extra key, a duplicate and a wrong order.
  EXPECT_EQ(keys, files);
  for (const auto& key : keys) {
    // The result has two layers: the outer one holds an error when the lookup fails, the inner one
    // is empty when the key is unknown. An unknown key is therefore not an error, as /nope shows
    // below.
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    ASSERT_TRUE(bytes->has_value()) << key;
    EXPECT_EQ(as_text(**bytes), fixture(key)) << key;
  }
  auto missing = table.get("/nope");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST(PagePolicy, ListsOneHashPerScriptAssetAndTheInlineScriptWithoutNonces) {
  const auto table = fixture_assets();
  const auto response = serve_page_asset(table, content_security_policy(), "/index.html");
  const auto served = parse_policy(header(response, "Content-Security-Policy"));
  const auto base = parse_policy(csp_header_value(content_security_policy()));

  std::vector<std::string> expected = base.at("script-src");
  for (const auto& entry : table.entries()) {
    // The hash is taken over the file as the browser would receive it, not over the compressed
    // blob.
    if (entry.key.ends_with(".js")) expected.push_back(expected_csp_hash(fixture(entry.key)));
  }
  expected.push_back(expected_csp_hash(testing::first_bare_inline_script(fixture("/index.html"))));
  auto actual = served.at("script-src");
  // The base sources first, in order; the hashes in any order.
  ASSERT_GE(actual.size(), base.at("script-src").size());
  EXPECT_TRUE(std::equal(base.at("script-src").begin(), base.at("script-src").end(), actual.begin()));
  // Sorting comes after the prefix check, since it destroys the order that check relies on.
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(std::count_if(actual.begin(), actual.end(), [](const auto& s) { return s.starts_with("'sha256-"); }), 4)
      << "three script files and the inline script";

  const std::string text = header(response, "Content-Security-Policy");
  EXPECT_EQ(text.find("'nonce-"), std::string::npos);
  EXPECT_EQ(text.find("'unsafe-eval'"), std::string::npos);
  // Every other directive is served as configured; style-src keeps its
  // 'unsafe-inline' in force (no style nonce or hash joins it).
  for (const auto& [name, sources] : base) {
    if (name != "script-src") {
      EXPECT_EQ(served.at(name), sources) << name;
    }
  }
  EXPECT_EQ(served.at("style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(served.size(), 13u);
}

TEST(PagePolicy, PagesWithoutInlineScriptsGetOnlyTheScriptAssetHashes) {
  const auto table = fixture_assets();
  // The fixture has three script files; only "/index.html" has an inline script.
  EXPECT_EQ(table.script_hashes("/about.html").size(), 3u);
  EXPECT_EQ(table.script_hashes("/index.html").size(), 4u);
  // The short path reaches /about.html by fallback, and the hashes follow the page that was found.
  const auto about =
      parse_policy(header(serve_page_asset(table, content_security_policy(), "/about"), "Content-Security-Policy"));
  EXPECT_EQ(about.at("script-src").size(),
            parse_policy(csp_header_value(content_security_policy())).at("script-src").size() + 3);
}

// A table made in the test from page texts.
struct HandMadeTable {
  // The three lists run in parallel: index i in each describes one asset, so they must grow
  // together.
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> blobs;
  std::vector<std::size_t> sizes;

  void add(std::string key, std::string_view text) {
    // The buffer starts at the encoder's upper bound plus some slack. size goes into the call as
    // the capacity and comes back as the length written, which is why the buffer is cut to it
    // afterwards.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    add_raw(std::move(key), std::move(out), text.size());
  }
  // Stores the blob and size without checking that they agree, which lets a test put in a stream
  // that cannot be decoded.
  void add_raw(std::string key, std::vector<std::uint8_t> blob, std::size_t size) {
    keys.push_back(std::move(key));
    blobs.push_back(std::move(blob));
    sizes.push_back(size);
  }
  EmbeddedAssetTable table(std::vector<CspHash> hashes = {}) const {
    std::vector<EmbeddedAsset> entries;
    for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], blobs[i], sizes[i]});
    return EmbeddedAssetTable(std::move(entries), std::move(hashes), {});
  }
};

TEST(PagePolicy, NonceMarkersGetFreshNoncesThatThePolicyAdmits) {
  HandMadeTable made;
  const std::string page = std::string("<script nonce=\"") + std::string(kScriptNonceMarker) +
                           "\">a()</script><script nonce=\"" + std::string(kScriptNonceMarker) + "\">b()</script>";
  made.add("/index.html", page);
  const auto table = made.table();
  const auto response = serve_page_asset(table, content_security_policy(), "/");
  ASSERT_EQ(response.status, 200);
  const std::string body = as_text(response.body);
  EXPECT_EQ(body.find(kScriptNonceMarker), std::string::npos);
  const auto script_src = parse_policy(header(response, "Content-Security-Policy")).at("script-src");
  std::vector<std::string> nonces;
  for (const auto& source : script_src) {
    // Strips the seven characters of the 'nonce- prefix and the closing quote. For 'nonce-abc', 11
    // characters long, that keeps 11 - 8 = 3 characters from position 7: abc.
    if (source.starts_with("'nonce-")) nonces.push_back(source.substr(7, source.size() - 8));
  }
  ASSERT_EQ(nonces.size(), 2u);
  // A nonce in the policy helps only if a script tag carries the same value, so each one is looked
  // up in the served body.
  for (const auto& nonce : nonces) EXPECT_NE(body.find("nonce=\"" + nonce + "\""), std::string::npos) << nonce;
  // A page without style markers or style hashes leaves style-src alone.
  EXPECT_EQ(parse_policy(header(response, "Content-Security-Policy")).at("style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

TEST(ServeFaults, ABrokenStreamOrAMissingPageFailsTheRequest) {
  {
    HandMadeTable made;
    // These bytes are not a valid Brotli stream. The request for /settings falls back to the page,
    // so the error names the key that failed to decode and not the path asked for.
    made.add_raw("/index.html", {0x1b, 0xff, 0x00, 0x42, 0x13}, 10);
    const auto response = serve_page_asset(made.table(), content_security_policy(), "/settings");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(as_text(response.body), "decompress asset: /index.html");
    EXPECT_FALSE(has_header(response, "Content-Security-Policy"));
  }
  {
    // A stream that decodes to another size than the table says is broken too.
    HandMadeTable made;
    made.add("/index.html", "<p>hi</p>");
    // The text is nine bytes long, so a recorded size of 4 contradicts a stream that is itself
    // intact.
    made.sizes[0] = 4;
    EXPECT_EQ(serve_page_asset(made.table(), content_security_policy(), "/").status, 500);
  }
  {
    HandMadeTable made;
    made.add("/app.js", "x()");
    // With no page to fall back to, the lookup runs out of candidates. That is reported as a 500,
    // and the message names the key that was asked for.
    const auto response = serve_page_asset(made.table(), content_security_policy(), "/settings");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(as_text(response.body), "serve asset: no asset for /settings and no /index.html");
    // The assets that exist are still served.
    EXPECT_EQ(serve_page_asset(made.table(), content_security_policy(), "/app.js").status, 200);
  }
}

}  // namespace
}  // namespace zuvor::context
