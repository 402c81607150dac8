/*
 * Finds secrets in text by trying four matchers at each position and replaces what they find with
 * a marker. Each matcher returns the span of the secret alone, so that the name, prefix or quotes
 * around it survive. redact_secrets() copies unmatched characters one by one and jumps past each
 * match. redact_secrets_in_json() walks a JSON tree, replaces members by key and sends other
 * strings through the text scan; both routes share is_secret_key().
 */
#include "platform/reporting/redact.h"

#include <array>
#include <cstddef>
#include <optional>

#include "support/text.h"

namespace zuvor::platform::reporting {
namespace {

// Header names whose values are secrets, lower case. Longer names first where
// one ends with another, though the word boundary check keeps them apart too.
constexpr std::array<std::string_view, 5> kSecretHeaders = {
    "proxy-authorization", "authorization", "set-cookie", "cookie", "x-zuvor-http-meta",
};

// Keys that name a secret, lower case with "_" and "-" removed.
constexpr std::array<std::string_view, 9> kSecretKeys = {
    "refreshtoken",       "sessiontoken", "token",     "ticket",         "authorization",
    "proxyauthorization", "cookie",       "setcookie", "xzuvorhttpmeta",
};

constexpr std::string_view kDeepLinkScheme = "zuvor://";

// Bearer tokens are long; a shorter word after "bearer" is plain English
// ("the bearer of bad news").
constexpr std::size_t kMinBearerTokenChars = 8;

// Underscore and hyphen count as part of a name, so "cookie" inside "set-cookie" or "my_cookie"
// does not start a word.
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether `word` (lower case) stands at `pos`, case ignored.
bool matches_at(std::string_view text, std::size_t pos, std::string_view word) {
  // `pos` must not exceed the text's size, or the unsigned subtraction would wrap around.
  if (text.size() - pos < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (ascii_lower(text[pos + k]) != word[k]) return false;
  }
  return true;
}

bool starts_word(std::string_view text, std::size_t pos) { return pos == 0 || !is_name_char(text[pos - 1]); }

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  return pos;
}

std::size_t skip_white(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (is_blank(text[pos]) || text[pos] == '\r' || text[pos] == '\n')) ++pos;
  return pos;
}

// A rule that matched at some position: copy text up to `keep_end`, write the
// marker, and go on scanning at `resume`.
struct Match {
  // The secret spans from `keep_end` to `resume`. `resume` has to lie beyond the position that was
  // tried, or the scan would not advance; the matchers ensure this by refusing empty values.
  std::size_t keep_end;
  std::size_t resume;
};

// "authorization: Bearer abc" -> the value runs to the end of the line.
std::optional<Match> header_value(std::string_view text, std::size_t pos) {
  if (!starts_word(text, pos)) return std::nullopt;
  for (std::string_view name : kSecretHeaders) {
    if (!matches_at(text, pos, name)) continue;
    std::size_t after = pos + name.size();
    // A longer name such as "cookie-policy" is not the header "cookie".
    if (after < text.size() && is_name_char(text[after])) continue;
    std::size_t colon = skip_blanks(text, after);
    if (colon >= text.size() || text[colon] != ':') continue;
    std::size_t value = skip_blanks(text, colon + 1);
    std::size_t end = value;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    // An empty value has nothing to hide, so the line stays as it is.
    if (end == value) return std::nullopt;
    return Match{value, end};
  }
  return std::nullopt;
}

bool is_token_char(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

// "Bearer eyJ..." -> the token.
std::optional<Match> bearer_token(std::string_view text, std::size_t pos) {
  constexpr std::string_view kWord = "bearer";
  if (!starts_word(text, pos) || !matches_at(text, pos, kWord)) return std::nullopt;
  std::size_t after = pos + kWord.size();
  std::size_t token = skip_blanks(text, after);
  // At least one blank must separate the word from the token, so "bearerabcdefgh" does not match.
  if (token == after) return std::nullopt;
  std::size_t end = token;
  while (end < text.size() && is_token_char(text[end])) ++end;
  // In "Bearer abc12345" the token runs from 7 to 15, which is 8 characters and just enough; the
  // "of" in "bearer of" is too short.
  if (end - token < kMinBearerTokenChars) return std::nullopt;
  return Match{token, end};
}

bool ends_link(char c) {
  return is_blank(c) || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// "zuvor://auth?ticket=abc#top" -> "ticket=abc".
std::optional<Match> deep_link_query(std::string_view text, std::size_t pos) {
  if (!matches_at(text, pos, kDeepLinkScheme)) return std::nullopt;
  if (pos > 0 && is_ascii_alnum(text[pos - 1])) return std::nullopt;
  std::size_t end = pos + kDeepLinkScheme.size();
  while (end < text.size() && !ends_link(text[end])) ++end;
  std::size_t question = text.find('?', pos);
  // The search for "?" runs through the whole text, so a question mark after the link's end has to
  // be ruled out.
  if (question == std::string_view::npos || question >= end) return std::nullopt;
  std::size_t query_end = text.find('#', question);
  if (query_end == std::string_view::npos || query_end > end) query_end = end;
  if (query_end == question + 1) return std::nullopt;
  return Match{question + 1, query_end};
}

// "\"refresh_token\": \"abc\"" -> abc (the string's contents, quotes kept).
std::optional<Match> json_secret_member(std::string_view text, std::size_t pos) {
  if (text[pos] != '"') return std::nullopt;
  std::size_t key_end = text.find('"', pos + 1);
  if (key_end == std::string_view::npos) return std::nullopt;
  if (!is_secret_key(text.substr(pos + 1, key_end - pos - 1))) return std::nullopt;
  std::size_t colon = skip_white(text, key_end + 1);
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  std::size_t open = skip_white(text, colon + 1);
  if (open >= text.size() || text[open] != '"') return std::nullopt;
  std::size_t end = open + 1;
  while (end < text.size() && text[end] != '"') end += (text[end] == '\\') ? 2 : 1;
  // A backslash skips the character after it, so an escaped quote does not end the value. If the
  // text breaks off right after a backslash, that step lands one past the end and is pulled back.
  // An unterminated string is thus covered up to the end of the text.
  if (end > text.size()) end = text.size();
  if (end == open + 1) return std::nullopt;
  return Match{open + 1, end};
}

}  // namespace

// Compares the whole normalised key, not a part of it: "Refresh-Token" becomes "refreshtoken" and
// matches, while "token_count" becomes "tokencount" and does not.
bool is_secret_key(std::string_view key) {
  std::string normal;
  normal.reserve(key.size());
  for (char c : key) {
    if (c != '_' && c != '-') normal.push_back(ascii_lower(c));
  }
  for (std::string_view secret : kSecretKeys) {
    if (normal == secret) return true;
  }
  return false;
}

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The order matters where rules overlap. In "Authorization: Bearer abc12345" the header rule
    // matches first and hides the whole value, the word "Bearer" included.
    std::optional<Match> match = json_secret_member(text, pos);
    if (!match) match = header_value(text, pos);
    if (!match) match = bearer_token(text, pos);
    if (!match) match = deep_link_query(text, pos);
    if (!match) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    out.append(text.substr(pos, match->keep_end - pos));
    out.append(kRedacted);
    pos = match->resume;
  }
  return out;
}

// Builds a redacted copy by recursion and leaves the input alone. {"token": 5, "note": "Bearer
// abc12345"} becomes {"token": "[redacted]", "note": "Bearer [redacted]"}: a secret key hides a
// value of any type, nested ones included. Numbers, booleans and null under other keys are
// returned unchanged.
Json redact_secrets_in_json(const Json& value) {
  if (value.is_string()) return Json(redact_secrets(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(redact_secrets_in_json(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) {
      out[key] = is_secret_key(key) ? Json(std::string(kRedacted)) : redact_secrets_in_json(item);
    }
    return out;
  }
  return value;
}

}  // namespace zuvor::platform::reporting
