/*
 * Turns a request path into a key, finds the matching asset or a fallback page, decompresses it
 * and builds the response. For HTML, nonce markers in the body are replaced first, and the
 * resulting numbers, together with the page's recorded hashes, are added to a copy of the policy
 * that becomes the response header. The table is only read after construction, and failures along
 * the way become a logged response with status 500.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <cstdio>
#include <memory>
#include <random>

#include "support/json.h"

namespace zuvor::context {

namespace {

// Lets unique_ptr free the decoder on every return path of decompress, including the failing ones.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

Result<AssetBytes> decompress(const EmbeddedAsset& asset) {
  auto failed = [&] { return fail("decompress asset", asset.key); };
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return failed();
  AssetBytes out;
  // The table records the decompressed size; a stream that decodes to
  // another size is as broken as one that does not decode.
  out.resize(asset.size);
  std::size_t available_in = asset.compressed.size();
  const std::uint8_t* next_in = asset.compressed.data();
  std::size_t total = 0;
  for (;;) {
    // Makes room whenever the buffer is full, since the decoder cannot advance without output
    // space. The constant matters for a recorded size of 0, which grows to 4096; a full buffer of
    // 10000 grows to 19096.
    if (total == out.size()) out.resize(out.size() + out.size() / 2 + 4096);
    std::size_t available_out = out.size() - total;
    std::uint8_t* next_out = out.data() + total;
    auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder lowers available_out by what it wrote, so this is the total so far. The input
    // pointer and count are advanced the same way and must keep their values between passes.
    total = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return failed();  // an error, or input ended before the stream did
  }
  // Bytes left over after the end of the stream also count as a broken asset.
  if (available_in != 0 || total != asset.size) return failed();
  out.resize(total);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters, so "%4" at the end and "%zz" are copied unchanged.
    // Decoding happens once only: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Only the text is lowered, and only in A to Z, so the suffix must be given in lower case.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = tail[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

bool is_html_key(std::string_view key) { return key.ends_with(".html"); }

// Replaces every marker by a fresh random number and returns the numbers.
std::vector<std::string> replace_nonce_markers(AssetBytes& body, std::string_view marker) {
  std::vector<std::string> nonces;
  std::string text(body.begin(), body.end());
  // Without a marker the body is left untouched and no random source is opened.
  if (text.find(marker) == std::string::npos) return nonces;
  std::random_device random;
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
    out.append(text, from, at - from);
    // Two 32-bit draws form one 64-bit number, and each marker gets its own.
    std::uint64_t number = (static_cast<std::uint64_t>(random()) << 32) | random();
    nonces.push_back(std::to_string(number));
    out += nonces.back();
    // The search resumes behind the marker in the original text, so inserted numbers are never
    // scanned.
    from = at + marker.size();
  }
  out.append(text, from, std::string::npos);
  body.assign(out.begin(), out.end());
  return nonces;
}

shell::SchemeResponse error_response(std::string text) {
  std::fprintf(stderr, "[assets] %s\n", text.c_str());
  shell::SchemeResponse response;
  response.status = 500;
  response.content_type = "text/plain;charset=utf-8";
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(std::vector<EmbeddedAsset> entries, std::vector<CspHash> global_hashes,
                                       std::vector<PageHashes> page_hashes)
    : entries_(std::move(entries)), global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {
  index_.reserve(entries_.size());
  // The index keys are views of the same constant text as the entries' keys, not of the entries_
  // vector, so they stay valid when the table is moved or copied. On a duplicate key emplace keeps
  // the first entry.
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
}

bool EmbeddedAssetTable::contains(std::string_view key) const { return index_.contains(key); }

// An unknown key is an empty optional and not an error; an error means the asset exists but did
// not decode.
Result<std::optional<AssetBytes>> EmbeddedAssetTable::get(std::string_view key) const {
  auto found = index_.find(key);
  if (found == index_.end()) return std::optional<AssetBytes>();
  auto bytes = decompress(entries_[found->second]);
  if (!bytes) return fail(bytes.error());
  return std::optional<AssetBytes>(std::move(*bytes));
}

std::vector<CspHash> EmbeddedAssetTable::script_hashes(std::string_view page_key) const {
  std::vector<CspHash> hashes = global_hashes_;
  for (const auto& page : page_hashes_) {
    if (page.page == page_key) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

std::string asset_key_for_path(std::string_view url_path) {
  // The query and the fragment are not part of the path.
  if (auto cut = url_path.find_first_of("?#"); cut != std::string_view::npos) url_path = url_path.substr(0, cut);
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  // Decoding comes after the query is cut, so an encoded "%3F" stays part of the path, and before
  // the split, so an encoded "%2F" separates components. For example, "/settings/?tab=1" is cut to
  // "/settings/", loses its last slash and ends as the key "/settings".
  std::string path = lossy_utf8(percent_decode(url_path));
  if (path.empty()) path = "index.html";
  if (path.starts_with('/')) path.erase(0, 1);
  std::string key;
  std::size_t from = 0;
  // The bound includes the size so that the final component is handled; from then becomes size + 1
  // and the loop ends.
  while (from <= path.size()) {
    auto end = path.find_first_of("/\\", from);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + from, end - from);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    from = end + 1;
  }
  // Reached when no component is left, as for "//": one slash is removed as trailing, the other as
  // leading.
  if (key.empty()) key = "/";
  return key;
}

std::string asset_content_type(std::string_view key, std::span<const std::uint8_t> bytes) {
  struct ByExtension {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr ByExtension kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},   {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".json", "application/json"}, {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},    {".ttf", "font/ttf"},          {".ico", "image/x-icon"},      {".txt", "text/plain"},
  };
  // The extension wins over the content, so the signatures below matter only for keys with none of
  // these endings.
  for (const auto& entry : kTypes) {
    if (ends_with_ci(key, entry.extension)) return std::string(entry.type);
  }
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), bytes.begin())) return "image/png";
  auto at = [&](std::size_t offset, std::string_view tag) {
    return bytes.size() >= offset + tag.size() &&
           std::equal(tag.begin(), tag.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  // A WebP file starts with "RIFF", four bytes of length and then "WEBP", so at least 12 bytes are
  // needed; at() checks the size before it compares.
  if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
  return "text/html";
}

shell::SchemeResponse serve_page_asset(const EmbeddedAssetTable& assets, const CspPolicy& policy,
                                       std::string_view url_path) {
  const std::string key = asset_key_for_path(url_path);
  std::string served;
  // The order is the precedence. "/settings" tries itself, "/settings.html" and
  // "/settings/index.html" before it falls back to "/index.html".
  for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (assets.contains(candidate)) {
      served = candidate;
      break;
    }
  }
  if (served.empty()) return error_response("serve asset: no asset for " + key + " and no /index.html");
  // Client-side routes ("/settings") land here by design.
  if (served != key) std::fprintf(stderr, "[assets] debug: %s answered with %s\n", key.c_str(), served.c_str());

  auto bytes = assets.get(served);
  if (!bytes) return error_response(bytes.error());

  shell::SchemeResponse response;
  response.status = 200;
  // The outer value is the Result and the inner one the optional, which is filled because
  // contains() has just found this key.
  response.body = std::move(**bytes);
  // Has to follow the move, since the signature check reads the bytes from their new place.
  response.content_type = asset_content_type(served, response.body);
  if (is_html_key(served)) {
    // A copy, so that one response's nonces never enter the shared policy.
    CspPolicy page_policy = policy;
    auto script_nonces = replace_nonce_markers(response.body, kScriptNonceMarker);
    auto style_nonces = replace_nonce_markers(response.body, kStyleNonceMarker);
    auto extend = [&](std::string_view name, const std::vector<std::string>& nonces,
                      const std::vector<CspHash>& hashes) {
      if (nonces.empty() && hashes.empty()) return;
      // Only directives already in the policy are extended; a missing one is not created. Sources
      // "'self'" with nonce 123 become "'self' 'nonce-123'".
      for (auto& directive : page_policy) {
        if (directive.name != name) continue;
        for (const auto& nonce : nonces) directive.sources += " 'nonce-" + nonce + "'";
        for (const auto& hash : hashes) {
          directive.sources += ' ';
          directive.sources += hash.source;
        }
      }
    };
    std::vector<CspHash> script_hashes;
    std::vector<CspHash> style_hashes;
    // Any kind other than "style" is treated as a script hash.
    for (const auto& hash : assets.script_hashes(served)) {
      (hash.kind == "style" ? style_hashes : script_hashes).push_back(hash);
    }
    extend("script-src", script_nonces, script_hashes);
    extend("style-src", style_nonces, style_hashes);
    response.headers.emplace_back("Content-Security-Policy", csp_header_value(page_policy));
  }
  return response;
}

}  // namespace zuvor::context
