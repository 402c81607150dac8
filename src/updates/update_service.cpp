/*
 * Turns a feed's release document into a verified replacement of the installed program.
 * check_for_update fills the endpoint templates, asks the endpoints in order and lets
 * parse_release and compare_versions decide whether the answer is an offer. download_update
 * streams the offered package into a temporary file and checks its signature; install_package then
 * takes the program out of the archive and swaps it in through replace_program.
 * download_and_install runs those two in that order. No state is kept between calls apart from one
 * compiled pattern: settings, offer and package are handed along, and failures come back as Result
 * or Status values.
 */
#include "updates/update_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <regex>

#include "support/endpoints.h"
#include "support/file_io.h"
#include "support/unique_fd.h"
#include "updates/minisign.h"

namespace zuvor::updates {
namespace {

namespace http = platform::http;

constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
// A release document is a few kilobytes; anything near this is not one.
constexpr std::size_t kReleaseLimit_bytes = 1 << 20;
// tar archives are made of 512-byte blocks.
constexpr std::size_t kTarBlock_bytes = 512;

// The three numbers of the core and the dot-separated pre-release identifiers; an empty `pre`
// means a full release, which compare_versions ranks above its pre-releases.
struct Version {
  std::uint64_t core[3]{};
  std::vector<std::string> pre;
};

// Build metadata is cut off at the first '+' before the '-' is looked for, so a hyphen inside it
// opens no pre-release: "v1.2.3+a-b" gives core 1.2.3 and an empty `pre`.
Result<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version version;
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view core = text;
  if (auto minus = text.find('-'); minus != std::string_view::npos) {
    core = text.substr(0, minus);
    std::string_view pre = text.substr(minus + 1);
    if (pre.empty()) return fail("invalid version", text);
    // Splits "rc.1" into "rc" and "1". An empty identifier, as in "rc..1" or "rc.", fails the
    // whole version.
    while (true) {
      auto dot = pre.find('.');
      std::string_view part = pre.substr(0, dot);
      if (part.empty()) return fail("invalid version", text);
      version.pre.emplace_back(part);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    std::string_view part = core.substr(0, dot);
    if ((i < 2) == (dot == std::string_view::npos) || part.empty() || (part.size() > 1 && part[0] == '0'))
      return fail("invalid version", text);
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), version.core[i]);
    // from_chars stops at the first character that is no digit and reports a number too large for
    // 64 bits, so both "2x" and an overflow end here.
    if (error != std::errc() || end != part.data() + part.size()) return fail("invalid version", text);
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

bool numeric(const std::string& part) {
  return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int compare_part(const std::string& a, const std::string& b) {
  const bool an = numeric(a);
  const bool bn = numeric(b);
  if (an && bn) {
    // Digit strings are compared as text, without conversion, so their length cannot overflow
    // anything. The shorter one is the smaller number: "9" sorts before "10", which plain text
    // order would reverse.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
  return a == b ? 0 : (a < b ? -1 : 1);
}

bool allowed_url(std::string_view url, const UpdateSettings& settings) {
  if (url.starts_with("https://")) return true;
  constexpr std::string_view kHttp = "http://";
  if (!settings.allow_http || !url.starts_with(kHttp)) return false;
  const std::string_view rest = url.substr(kHttp.size());
  return endpoints::loopback_host(rest.substr(0, rest.find('/')));
}

// A null date counts as no date. The pattern is built on the first call and reused, and it bounds
// each field by itself, so month 13 or hour 24 is refused.
Status check_pub_date(const Json& value) {
  if (value.is_null()) return {};
  if (!value.is_string()) return fail("invalid value for `pub_date`: " + describe_json(value) + ", expected a string");
  // RFC 3339: a date, "T", a time with optional fraction and an offset.
  static const std::regex rfc3339(
      R"(^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])[Tt ]([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)(\.\d+)?([Zz]|[+-]([01]\d|2[0-3]):[0-5]\d)$)");
  const auto& text = value.get_ref<const std::string&>();
  if (!std::regex_match(text, rfc3339))
    return fail("invalid value for `pub_date`: " + text + " is not an RFC 3339 date");
  return {};
}

// A missing field and one that is not a string both give an empty text, so a `version` of 2 is
// reported by parse_release as not set.
std::string text_field(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

// Values go in as they are, without percent-encoding. With the default settings
// "{{target}}-{{arch}}" becomes "linux-x86_64".
std::string substitute_endpoint(std::string_view pattern, const UpdateSettings& settings) {
  std::string out(pattern);
  const std::pair<std::string_view, const std::string*> names[] = {{"current_version", &settings.current_version},
                                                                   {"target", &settings.target},
                                                                   {"arch", &settings.arch},
                                                                   {"bundle_type", &settings.bundle_type}};
  for (const auto& [name, value] : names) {
    for (const std::string& placeholder : {"{{" + std::string(name) + "}}", "%7B%7B" + std::string(name) + "%7D%7D",
                                           "%7b%7b" + std::string(name) + "%7d%7d"}) {
      // The search resumes behind the inserted value. Starting over from the front would never end
      // for a value that holds its own placeholder.
      for (std::size_t at = out.find(placeholder); at != std::string::npos;
           at = out.find(placeholder, at + value->size()))
        out.replace(at, placeholder.size(), *value);
    }
  }
  return out;
}

// Both texts must parse before anything is compared. The core decides first, then whether there is
// a pre-release, then its identifiers: 1.2.0-rc.2 < 1.2.0-rc.10 < 1.2.0.
Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto left = parse_version(a);
  if (!left) return fail(left.error());
  auto right = parse_version(b);
  if (!right) return fail(right.error());
  for (int i = 0; i < 3; ++i)
    if (left->core[i] != right->core[i]) return left->core[i] < right->core[i] ? -1 : 1;
  // A pre-release sorts before its release.
  if (left->pre.empty() != right->pre.empty()) return left->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(left->pre.size(), right->pre.size()); ++i)
    if (int c = compare_part(left->pre[i], right->pre[i]); c != 0) return c;
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-rc sorts before
  // 1.0.0-rc.1.
  if (left->pre.size() != right->pre.size()) return left->pre.size() < right->pre.size() ? -1 : 1;
  return 0;
}

Result<OfferedUpdate> parse_release(const Json& document, const UpdateSettings& settings) {
  if (!document.is_object()) return fail("invalid type: " + describe_json(document) + ", expected a release object");
  OfferedUpdate update;
  update.raw = document;
  update.current_version = settings.current_version;
  update.version = text_field(document, "version");
  if (update.version.empty()) return fail("the `version` field was not set on the updater response");
  // Stored without the leading 'v', so that "v1.2.0" and "1.2.0" give the same offered version.
  if (update.version.starts_with('v')) update.version.erase(0, 1);
  // Comparing the version with itself serves as the syntax test; the order is thrown away and only
  // an error matters.
  if (auto valid = compare_versions(update.version, update.version); !valid)
    return fail("invalid value for `version`: " + valid.error());
  update.notes = text_field(document, "notes");
  if (auto date = document.find("pub_date"); date != document.end()) {
    if (auto checked = check_pub_date(*date); !checked) return fail(checked.error());
    if (date->is_string()) update.pub_date = date->get<std::string>();
  }
  // Where `url` and `signature` are read from: the document itself, or the entry such as
  // "linux-x86_64" once a `platforms` object exists. With that object present, a missing entry is
  // an error and the top-level fields are not used instead. The pointer refers into `document`,
  // which outlives it.
  const Json* source = &document;
  if (auto platforms = document.find("platforms"); platforms != document.end() && platforms->is_object()) {
    auto entry = platforms->find(settings.target + "-" + settings.arch);
    if (entry == platforms->end() || !entry->is_object())
      return fail("the platform `" + settings.target + "-" + settings.arch +
                  "` was not found on the response `platforms` object");
    source = &*entry;
  }
  update.url = text_field(*source, "url");
  if (update.url.empty()) return fail("the `url` field was not set on the updater response");
  update.signature = text_field(*source, "signature");
  if (update.signature.empty()) return fail("the `signature` field was not set on the updater response");
  return update;
}

// A refused URL, a failed request, a status outside 2xx, a broken body or unreadable JSON moves on
// to the next endpoint. The first endpoint that delivers readable JSON, or answers 204, settles
// the result, even when its release turns out to be invalid.
Result<std::optional<OfferedUpdate>> check_for_update(http::Client& client, const UpdateSettings& settings,
                                                      std::stop_token cancel) {
  if (settings.endpoints.empty()) return fail(std::string(kNoEndpoints));
  for (const std::string& pattern : settings.endpoints) {
    const std::string url = substitute_endpoint(pattern, settings);
    if (!allowed_url(url, settings)) {
      std::cerr << "[update] endpoint refused, https is required\n";
      continue;
    }
    http::Request request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"accept", "application/json"}};
    request.body_limit = kReleaseLimit_bytes;
    request.cancel = cancel;
    auto outcome = client.send(std::move(request));
    if (!outcome) {
      std::cerr << "[update] release request failed: " << outcome.error().description << "\n";
      continue;
    }
    // Must come before the 2xx test: 204 lies in that range but carries no body, so it would
    // otherwise fail as JSON and send the loop to the next endpoint.
    if (outcome->status == 204) return std::optional<OfferedUpdate>();
    if (outcome->status < 200 || outcome->status >= 300 || outcome->body_error) continue;
    auto document =
        parse_json(std::string_view(reinterpret_cast<const char*>(outcome->body.data()), outcome->body.size()));
    if (!document) continue;
    auto release = parse_release(*document, settings);
    if (!release) return fail(release.error());
    auto order = compare_versions(release->version, settings.current_version);
    if (!order) return fail(order.error());
    // An equal version is no update, and neither is an older one, so the feed cannot offer a
    // downgrade through here.
    if (*order <= 0) return std::optional<OfferedUpdate>();
    return std::optional<OfferedUpdate>(std::move(*release));
  }
  return fail(std::string(kNoValidRelease));
}

// Walks the archive header by header, with the whole file in memory, until the program's member is
// found. The result is a copy, since `rest` only views `bytes`, which goes when this returns.
Result<std::string> extract_program(const std::filesystem::path& archive) {
  auto bytes = read_file(archive, 1ull << 30);
  if (!bytes) return fail("read update package", bytes.error());
  std::string_view rest(*bytes);
  while (rest.size() >= kTarBlock_bytes) {
    std::string_view header = rest.substr(0, kTarBlock_bytes);
    if (header.find_first_not_of('\0') == std::string_view::npos) break;  // the end-of-archive blocks
    std::string_view name = header.substr(0, 100);
    name = name.substr(0, name.find('\0'));
    // The size is octal text in 12 bytes at offset 124, with blanks and NULs skipped:
    // "00000001750" is 1000 bytes.
    std::string_view size_field = header.substr(124, 12);
    std::uint64_t size = 0;
    for (char c : size_field) {
      if (c == '\0' || c == ' ') continue;
      if (c < '0' || c > '7') return fail("update package", "not a tar archive");
      size = size * 8 + static_cast<std::uint64_t>(c - '0');
    }
    const char type = header[156];
    rest.remove_prefix(kTarBlock_bytes);
    // Must precede the substr below, which would quietly shorten the member and return a partial
    // program.
    if (size > rest.size()) return fail("update package", "the archive is cut short");
    // Type '0' or NUL marks a regular file; a folder or link of the same name is passed over.
    if ((type == '0' || type == '\0') && (name == "zuvor" || name == "./zuvor"))
      return std::string(rest.substr(0, size));
    // Contents are padded to whole blocks: 1000 bytes take (1000 + 511) / 512 = 2 blocks, so 1024
    // bytes are skipped. The minimum below covers an archive that ends without its last padding.
    const std::uint64_t padded = (size + kTarBlock_bytes - 1) / kTarBlock_bytes * kTarBlock_bytes;
    rest.remove_prefix(std::min<std::uint64_t>(padded, rest.size()));
  }
  return fail("update package", "the archive holds no program file \"zuvor\"");
}

Status replace_program(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path folder = target.parent_path();
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // mkostemp writes the chosen name back into `pattern`, so `temp` may be built only after it.
  std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return fail("install update", "create " + pattern + ": " + errno_text(errno));
  const std::filesystem::path temp(pattern);
  // The detail text, errno included, is built before the call, so the unlink inside cannot change
  // the error that is reported.
  auto give_up = [&](std::string detail) {
    ::unlink(temp.c_str());
    return fail("install update", detail);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up("write: " + errno_text(errno));
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    written += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file readable and writable by its owner alone; without this the new
  // program could not be executed.
  if (::fchmod(fd.get(), 0755) != 0) return give_up("chmod: " + errno_text(errno));
  // The data must reach the disk before the rename, or a crash could leave the program's name on a
  // file with missing contents.
  if (::fsync(fd.get()) != 0) return give_up("fsync: " + errno_text(errno));
  if (fd.close() != 0) return give_up("close: " + errno_text(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up("rename: " + errno_text(errno));
  // Makes the rename itself durable. The program is already replaced by now, so a failure here is
  // not reported.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
  return {};
}

// A moved-from package has an empty path, so the file is removed once, by the last owner.
VerifiedPackage::~VerifiedPackage() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

// Permission, key, signature text, URL and install path are all checked before a file is created
// or a request sent, so a bad offer costs no download.
Result<VerifiedPackage> download_update(http::Client& client, const UpdateSettings& settings,
                                        const OfferedUpdate& update, const DownloadProgress& progress,
                                        const InstallAllowed& allowed, std::stop_token cancel) {
  if (allowed && !allowed()) return fail(std::string(kRecordingInProgress));
  auto key = parse_public_key(settings.pubkey);
  if (!key) return fail(key.error());
  auto signature = parse_signature(update.signature);
  if (!signature) return fail(signature.error());
  if (!allowed_url(update.url, settings)) return fail("download update", "https is required: refused the package URL");
  if (settings.install_path.empty()) return fail("install update", "the installed program is not known");

  // The package lands beside the program so that the rename stays on one
  // file system; it goes again whatever happens.
  const std::filesystem::path folder = settings.install_path.parent_path();
  std::string pattern = (folder / ".zuvor-package-XXXXXX").string();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return fail("download update", "create " + pattern + ": " + errno_text(errno));
  // Takes ownership of the file at once, so every later return removes it. Until verify_file has
  // accepted it, the type's name is a promise not yet kept; do not hand it out earlier.
  VerifiedPackage package{std::filesystem::path(pattern)};

  bool write_failed = false;
  http::Request request;
  request.method = "GET";
  request.url = update.url;
  request.headers = {{"accept", "application/octet-stream"}};
  request.cancel = cancel;
  // Runs during send and captures locals by reference, so they must stay alive until send returns.
  // Returning false reports that the chunk could not be stored; progress is told about a chunk
  // only after all of it is written.
  request.on_body = [&](std::span<const std::uint8_t> chunk) {
    std::size_t done = 0;
    while (done < chunk.size()) {
      ssize_t n = ::write(fd.get(), chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_failed = true;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    if (progress.chunk) progress.chunk(chunk.size());
    return true;
  };
  // The http layer hands over the body only, not the head before it, so the
  // total size is not known here.
  if (progress.started) progress.started(std::nullopt);
  auto outcome = client.send(std::move(request));
  if (!outcome) return fail("download update", outcome.error().description);
  if (outcome->status < 200 || outcome->status >= 300)
    return fail("Download request failed with status: " + std::to_string(outcome->status));
  // Asked before body_error, so that a failed write is named as the cause and not as a fault of
  // the transfer.
  if (write_failed) return fail("download update", "write: the package could not be stored");
  if (outcome->body_error) return fail("download update", outcome->body_error->description);
  if (progress.finished) progress.finished();
  if (fd.close() != 0) return fail("download update", "close: " + errno_text(errno));

  // Reads the package back by its path after the close, so the signature is checked against what
  // was stored, not against the chunks as they arrived.
  if (auto verified = verify_file(*key, *signature, package.path()); !verified) return fail(verified.error());
  return package;
}

// The program is held in memory once extracted, so nothing on disk has changed if `allowed` says
// no at the second question.
Status install_package(const UpdateSettings& settings, const VerifiedPackage& package, const InstallAllowed& allowed) {
  if (allowed && !allowed()) return fail(std::string(kRecordingInProgress));
  if (settings.install_path.empty()) return fail("install update", "the installed program is not known");
  auto program = extract_program(package.path());
  if (!program) return fail(program.error());
  // Checked again right before the program is replaced: a recording may
  // have started while the package was unpacked.
  if (allowed && !allowed()) return fail(std::string(kRecordingInProgress));
  return replace_program(settings.install_path, *program);
}

Status download_and_install(http::Client& client, const UpdateSettings& settings, const OfferedUpdate& update,
                            const DownloadProgress& progress, const InstallAllowed& allowed, std::stop_token cancel) {
  // The token goes to the download alone; install_package takes none and runs to its end.
  // `package` lives until this returns, so its file is removed after the install, whether that
  // worked or not.
  auto package = download_update(client, settings, update, progress, allowed, std::move(cancel));
  if (!package) return fail(package.error());
  return install_package(settings, *package, allowed);
}

}  // namespace zuvor::updates
