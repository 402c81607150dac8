// The web interface, built into the program as a table of Brotli-compressed
// assets, and the way the page scheme serves it.
//
// The table is generated at build time from the web build (see
// context/web_assets.h); every window's web view loads its page from the
// page scheme, and the shell answers each request with serve_page_asset().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "context/security.h"
#include "platform/shell/scheme.h"
#include "support/result.h"

namespace zuvor::context {

using AssetBytes = std::vector<std::uint8_t>;

// One asset: its absolute URL path ("/assets/index-abc.js", case-sensitive)
// and its Brotli-compressed bytes (constant data of the program).
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  std::size_t size = 0;  // decompressed
};

// A content-security-policy source for a script: kind "script" and the
// source text "'sha256-<Base64 of the digest>'".
struct CspHash {
  std::string_view kind;
  std::string_view source;
};

// The script hashes of one HTML page (its inline scripts).
struct PageHashes {
  std::string_view page;  // "/index.html"
  std::vector<CspHash> hashes;
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable() = default;
  // entries in table order; keys must be unique.
  EmbeddedAssetTable(std::vector<EmbeddedAsset> entries, std::vector<CspHash> global_hashes,
                     std::vector<PageHashes> page_hashes);

  // Whether an asset with exactly this key exists.
  bool contains(std::string_view key) const;
  // The decompressed bytes of the asset with exactly this key; nothing when
  // there is none. Error "decompress asset: <key>" when its stream does not
  // decode (a build fault). Nothing is cached: every call decompresses.
  Result<std::optional<AssetBytes>> get(std::string_view key) const;
  // Every entry, in table order.
  std::span<const EmbeddedAsset> entries() const { return entries_; }
  // The hashes of every script asset (one per key ending ".js").
  std::span<const CspHash> global_script_hashes() const { return global_hashes_; }
  // The script hashes of a page: the global ones followed by the page's own
  // (only HTML pages with inline scripts have their own).
  std::vector<CspHash> script_hashes(std::string_view page_key) const;

 private:
  std::vector<EmbeddedAsset> entries_;
  std::vector<CspHash> global_hashes_;
  std::vector<PageHashes> page_hashes_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The key a request path names: percent-decoded (bytes that are not UTF-8
// become U+FFFD), one trailing "/" removed, "index.html" for an empty path,
// components split at "/" and "\" and joined behind a leading "/". Empty and
// "." components are dropped; ".." stays a component (it names no asset).
std::string asset_key_for_path(std::string_view url_path);

// The content type of an asset: by the key's extension (".html", ".js",
// ".css", ".svg", ".json" and a few more), then by the bytes' signature
// (PNG, WebP), else "text/html".
std::string asset_content_type(std::string_view key, std::span<const std::uint8_t> bytes);

// Markers a page may carry where a fresh nonce goes; the page's policy then
// admits that nonce. The embedded pages carry none.
inline constexpr std::string_view kScriptNonceMarker = "__ZUVOR_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceMarker = "__ZUVOR_STYLE_NONCE__";

// The answer of the page scheme to a request for `url_path` (the path of
// "zuvor://localhost/<path>"; a query or fragment after it is ignored):
//   - the asset of the path's key, else of key + ".html", else of
//     key + "/index.html", else "/index.html" (each fallback logged);
//   - status 200, its content type, its decompressed bytes;
//   - for an HTML asset, the header "Content-Security-Policy": `policy`
//     with script-src extended by the page's script hashes (and nonces for
//     any nonce markers, which are replaced in the body);
//   - status 500 (text/plain, the error text) when even "/index.html" is
//     missing or an asset does not decompress.
shell::SchemeResponse serve_page_asset(const EmbeddedAssetTable& assets, const CspPolicy& policy,
                                       std::string_view url_path);

}  // namespace zuvor::context
