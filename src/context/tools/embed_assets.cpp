// Build tool: turns a folder of web files into a C++ asset table.
//
//   zuvor_embed_assets <input dir> <output .cpp> <output .bin> <namespace> <function> <symbol>
//
// Every file becomes one entry keyed by its absolute URL path ("/assets/x.js"),
// compressed with Brotli; files with identical bytes share one compressed
// blob. The blobs go into the .bin file, which the .cpp includes into the
// program's read-only data with .incbin, so a large web build costs the
// compiler nothing. The .cpp also lists a script hash for every ".js" file
// and, for every ".html" page, the hashes of its inline scripts: the
// content-security-policy sources "'sha256-<Base64>'".
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Highest quality and the largest window: compressed once at build time,
// decompressed on every request, so only the decoder's speed matters.
constexpr int kBrotliQuality = BROTLI_MAX_QUALITY;
constexpr int kBrotliWindowBits = BROTLI_MAX_WINDOW_BITS;

[[noreturn]] void die(const std::string& text) {
  std::cerr << "[embed_assets] " << text << "\n";
  std::exit(1);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("read " + path.string() + ": cannot open");
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) die("read " + path.string() + ": read error");
  return bytes;
}

void write_file(const fs::path& path, std::string_view data) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) die("write " + temp.string() + ": cannot open");
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) die("write " + temp.string() + ": write error");
  }
  std::error_code error;
  fs::rename(temp, path, error);
  if (error) die("rename " + temp.string() + ": " + error.message());
}

Bytes compress(const Bytes& input, bool text) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             input.size(), input.data(), &size, out.data())) {
    die("brotli: compression failed");
  }
  out.resize(size);
  return out;
}

std::string csp_sha256(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < needle.size() && same; ++j) same = lower(text[i + j]) == needle[j];
    if (same) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the attribute text of a tag has an attribute of this name.
bool has_attribute(std::string_view attributes, std::string_view name) {
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && (is_space(attributes[i]) || attributes[i] == '/')) ++i;
    std::size_t start = i;
    while (i < attributes.size() && !is_space(attributes[i]) && attributes[i] != '=' && attributes[i] != '/') ++i;
    std::string attribute(attributes.substr(start, i - start));
    for (auto& c : attribute) c = lower(c);
    if (attribute == name) return true;
    while (i < attributes.size() && is_space(attributes[i])) ++i;
    if (i < attributes.size() && attributes[i] == '=') {
      ++i;
      while (i < attributes.size() && is_space(attributes[i])) ++i;
      if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
        char quote = attributes[i++];
        while (i < attributes.size() && attributes[i] != quote) ++i;
        ++i;
      } else {
        while (i < attributes.size() && !is_space(attributes[i])) ++i;
      }
    }
    if (i == start) ++i;
  }
  return false;
}

// The text of every inline script of a page (the bytes between the opening
// and the closing tag of each script element without a src attribute).
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = find_ci(html, "<script", at)) != std::string_view::npos) {
    std::size_t after = at + 7;
    if (after < html.size() && !is_space(html[after]) && html[after] != '>' && html[after] != '/') {
      at = after;
      continue;
    }
    // The end of the opening tag, skipping quoted attribute values.
    std::size_t end = after;
    char quote = 0;
    for (; end < html.size(); ++end) {
      if (quote) {
        if (html[end] == quote) quote = 0;
      } else if (html[end] == '"' || html[end] == '\'') {
        quote = html[end];
      } else if (html[end] == '>') {
        break;
      }
    }
    if (end >= html.size()) die("html: unterminated <script> tag");
    std::string_view attributes = html.substr(after, end - after);
    std::size_t close = find_ci(html, "</script", end + 1);
    if (close == std::string_view::npos) die("html: <script> without </script>");
    if (!has_attribute(attributes, "src")) scripts.emplace_back(html.substr(end + 1, close - end - 1));
    at = close + 8;
  }
  return scripts;
}

// A C++ string literal for any bytes.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

// An assembler string: the path of the blob file.
std::string asm_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += "\\\\\\";
    out += c;
  }
  return out;
}

bool is_text_key(std::string_view key) {
  for (auto ext : {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

struct Asset {
  std::string key;
  Bytes bytes;
  std::size_t blob = 0;  // index of its compressed blob
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    die("usage: zuvor_embed_assets <input dir> <output .cpp> <output .bin> <namespace> <function> <symbol>");
  }
  const fs::path input = argv[1];
  const fs::path out_cpp = argv[2];
  const fs::path out_bin = argv[3];
  const std::string ns = argv[4];
  const std::string function = argv[5];
  const std::string symbol = argv[6];
  if (sodium_init() < 0) die("libsodium: initialisation failed");

  std::error_code error;
  if (!fs::is_directory(input, error)) die("input " + input.string() + ": not a folder");

  std::vector<Asset> assets;
  for (auto it = fs::recursive_directory_iterator(input, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::string key = "/" + it->path().lexically_relative(input).generic_string();
    assets.push_back({key, read_file(it->path()), 0});
  }
  if (error) die("list " + input.string() + ": " + error.message());
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

  // One blob per distinct content.
  std::map<Bytes, std::size_t> blob_of;
  std::vector<const Asset*> blob_source;
  for (auto& asset : assets) {
    auto [found, added] = blob_of.emplace(asset.bytes, blob_source.size());
    if (added) blob_source.push_back(&asset);
    asset.blob = found->second;
  }

  // Brotli at its highest quality is slow; the blobs are independent.
  std::vector<Bytes> blobs(blob_source.size());
  {
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(std::thread::hardware_concurrency(), 8));
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        for (std::size_t i = w; i < blobs.size(); i += workers) {
          blobs[i] = compress(blob_source[i]->bytes, is_text_key(blob_source[i]->key));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }

  std::string bin;
  std::vector<std::size_t> blob_offset;
  for (const auto& blob : blobs) {
    blob_offset.push_back(bin.size());
    bin.append(reinterpret_cast<const char*>(blob.data()), blob.size());
  }
  if (bin.empty()) bin.push_back('\0');  // .incbin of an empty file gives no symbol space

  std::ostringstream cpp;
  cpp << "// Generated by zuvor_embed_assets from " << input.generic_string() << "; do not edit.\n"
      << "#include <cstdint>\n#include <string_view>\n#include <vector>\n\n#include \"context/assets.h\"\n\n";
  cpp << "__asm__(\".section .rodata." << symbol << ",\\\"a\\\",@progbits\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".globl " << symbol << "\\n\"\n"
      << "        \".hidden " << symbol << "\\n\"\n"
      << "        \"" << symbol << ":\\n\"\n"
      << "        \".incbin \\\"" << asm_string(fs::absolute(out_bin).generic_string()) << "\\\"\\n\"\n"
      << "        \".previous\\n\");\n\n";
  cpp << "extern \"C\" const std::uint8_t " << symbol << "[];\n\n";
  cpp << "namespace {\n\nstruct Row {\n  std::string_view key;\n  std::size_t offset;\n  std::size_t compressed;\n"
      << "  std::size_t size;\n};\n\n";
  cpp << "constexpr Row kRows[] = {\n";
  for (const auto& asset : assets) {
    cpp << "    {" << literal(asset.key) << ", " << blob_offset[asset.blob] << ", " << blobs[asset.blob].size() << ", "
        << asset.bytes.size() << "},\n";
  }
  if (assets.empty()) cpp << "    {\"\", 0, 0, 0},\n";
  cpp << "};\n";
  cpp << "constexpr std::size_t kRowCount = " << assets.size() << ";\n\n";

  cpp << "constexpr std::string_view kScriptHashes[] = {\n";
  std::size_t script_count = 0;
  for (const auto& asset : assets) {
    if (!asset.key.ends_with(".js")) continue;
    cpp << "    " << literal(csp_sha256({reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()}))
        << ",  // " << asset.key << "\n";
    ++script_count;
  }
  if (script_count == 0) cpp << "    \"\",\n";
  cpp << "};\nconstexpr std::size_t kScriptHashCount = " << script_count << ";\n\n}  // namespace\n\n";

  cpp << "namespace " << ns << " {\n\nEmbeddedAssetTable " << function << "() {\n"
      << "  std::vector<EmbeddedAsset> entries;\n  entries.reserve(kRowCount);\n"
      << "  for (std::size_t i = 0; i < kRowCount; ++i) {\n"
      << "    const auto& row = kRows[i];\n"
      << "    entries.push_back({row.key, {" << symbol << " + row.offset, row.compressed}, row.size});\n  }\n"
      << "  std::vector<CspHash> hashes;\n"
      << "  for (std::size_t i = 0; i < kScriptHashCount; ++i) hashes.push_back({\"script\", kScriptHashes[i]});\n"
      << "  std::vector<PageHashes> pages;\n";
  for (const auto& asset : assets) {
    if (!asset.key.ends_with(".html")) continue;
    auto scripts = inline_scripts({reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()});
    if (scripts.empty()) continue;
    cpp << "  pages.push_back({" << literal(asset.key) << ", {\n";
    for (const auto& script : scripts) cpp << "      {\"script\", " << literal(csp_sha256(script)) << "},\n";
    cpp << "  }});\n";
  }
  cpp << "  return EmbeddedAssetTable(std::move(entries), std::move(hashes), std::move(pages));\n}\n\n}  // namespace "
      << ns << "\n";

  write_file(out_bin, bin);
  write_file(out_cpp, cpp.str());
  std::size_t total = 0;
  for (const auto& asset : assets) total += asset.bytes.size();
  std::cerr << "[embed_assets] " << assets.size() << " assets (" << blobs.size() << " blobs), " << total << " bytes -> "
            << bin.size() << " compressed, " << script_count << " script hashes\n";
  return 0;
}
