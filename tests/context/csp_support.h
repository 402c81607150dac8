// Helpers of the context tests: policy parsing and the hash of a script.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zuvor::context::testing {

// "'sha256-<Base64>'" of the bytes, computed independently of the table.
inline std::string expected_csp_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

// Directive name -> its sources, split at blanks.
inline std::map<std::string, std::vector<std::string>> parse_policy(std::string_view header) {
  std::map<std::string, std::vector<std::string>> directives;
  std::size_t from = 0;
  while (from < header.size()) {
    auto end = header.find(';', from);
    if (end == std::string_view::npos) end = header.size();
    std::istringstream words{std::string(header.substr(from, end - from))};
    std::string name;
    if (words >> name) {
      auto& sources = directives[name];
      for (std::string word; words >> word;) sources.push_back(word);
    }
    from = end + 1;
  }
  return directives;
}

inline std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The text of the first "<script>" element without attributes.
inline std::string first_bare_inline_script(std::string_view html) {
  auto open = html.find("<script>");
  if (open == std::string_view::npos) return {};
  open += 8;
  return std::string(html.substr(open, html.find("</script>", open) - open));
}

}  // namespace zuvor::context::testing
