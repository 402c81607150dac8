/*
 * Moves a breadcrumb from its fixed name to a numbered one, and lists, identifies and deletes
 * breadcrumbs afterwards. pending_name writes the names that order_of later parses, so the two
 * must change together: a name order_of refuses is not listed. The file system holds all the
 * state. A caller that deletes should take file_identity before it reads a breadcrumb and hand
 * that to remove_if_unchanged afterwards.
 */
#include "video/pending_breadcrumbs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <system_error>
#include <tuple>

#include "support/file_io.h"

namespace zuvor::video {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJsonExtension = ".json";

std::string_view stem_of(std::string_view file_name) {
  if (file_name.ends_with(kJsonExtension)) file_name.remove_suffix(kJsonExtension.size());
  return file_name;
}

// For the stem "recording-state", number 1700 and taken 2 this gives
// "recording-state-1700-2.json"; taken 0 adds no suffix.
std::string pending_name(std::string_view stem, u128 number, unsigned taken) {
  std::string name = std::string(stem) + "-" + to_decimal(number);
  if (taken > 0) name += "-" + std::to_string(taken);
  name += kJsonExtension;
  return name;
}

// Empty text is refused, which rules out names such as "recording-state-.json" or one ending in
// "-5-.json".
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The order of a pending breadcrumb's name: its start, then the suffix that
// made the name free. None for names that are not one of ours.
struct PendingOrder {
  u128 number = 0;
  unsigned taken = 0;
  std::string name;
  // Numbers compare by value, so 999 sorts before 1000, which text order would reverse. The name
  // settles ties such as "07" and "7". The tuple holds references and must not outlive this
  // object.
  auto key() const { return std::tie(number, taken, name); }
};

std::optional<PendingOrder> order_of(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || name.size() <= stem.size() || name[stem.size()] != '-') return std::nullopt;
  if (!name.ends_with(kJsonExtension)) return std::nullopt;
  // The subtraction cannot wrap: the dash after the stem is not part of ".json", so the extension
  // starts behind it. "recording-state-1700-2.json" leaves "1700-2", split below into 1700 and 2;
  // a further dash would land in `taken` and fail the digit check.
  std::string_view middle = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - kJsonExtension.size());
  std::string_view number = middle;
  std::string_view taken;
  if (auto dash = middle.find('-'); dash != std::string_view::npos) {
    number = middle.substr(0, dash);
    taken = middle.substr(dash + 1);
    if (!all_digits(taken)) return std::nullopt;
  }
  if (!all_digits(number)) return std::nullopt;
  PendingOrder order;
  order.name = std::string(name);
  for (char c : number) order.number = order.number * 10 + static_cast<u128>(c - '0');
  if (!taken.empty()) std::from_chars(taken.data(), taken.data() + taken.size(), order.taken);
  return order;
}

// A clock set before 1970 gives 0, as a negative count would turn into a huge unsigned number.
u128 now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<u128>(ms);
}

// lstat does not follow links, so a dangling link also counts as a taken name.
bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

Status keep_breadcrumb_pending(const fs::path& app_data_dir, std::string_view file_name,
                               const std::function<std::optional<u128>(std::string_view bytes)>& started_at_ms) {
  const fs::path breadcrumb = app_data_dir / file_name;
  struct stat info {};
  // Only a file holds a breadcrumb; anything else under the name is left to
  // recovery, which reports it.
  if (::lstat(breadcrumb.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};

  std::optional<u128> number;
  // The number stays empty both when the read fails and when the callback finds no start; the
  // clock then stands in, so an unreadable breadcrumb is still moved.
  if (auto bytes = read_file(breadcrumb)) number = started_at_ms(*bytes);
  if (!number) number = now_ms();

  const fs::path folder = app_data_dir / kPendingBreadcrumbsFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("create pending recordings dir", error.message());

  // Recordings of one kind never start in the same millisecond, so a name is
  // taken only by a breadcrumb put back by hand or two unreadable ones moved
  // at once: both are kept.
  const std::string_view stem = stem_of(file_name);
  fs::path target;
  // rename silently replaces an existing file, so a free name has to be found before the move.
  for (unsigned taken = 0;; ++taken) {
    target = folder / pending_name(stem, *number, taken);
    if (!exists_no_follow(target)) break;
  }
  if (::rename(breadcrumb.c_str(), target.c_str()) != 0) {
    return fail("move breadcrumb " + breadcrumb.string() + " to " + target.string(), errno_text(errno));
  }
  return {};
}

std::vector<fs::path> breadcrumbs_of_kind(const fs::path& app_data_dir, std::string_view file_name) {
  std::vector<fs::path> found;
  const fs::path fixed = app_data_dir / file_name;
  struct stat info {};
  if (::stat(fixed.c_str(), &info) == 0) found.push_back(fixed);

  const std::string_view stem = stem_of(file_name);
  std::vector<PendingOrder> pending;
  std::error_code error;
  fs::directory_iterator entries(app_data_dir / kPendingBreadcrumbsFolder, error);
  // A folder that cannot be opened, such as one not created yet, means no pending breadcrumbs, not
  // a failure.
  if (error) return found;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) break;
    if (auto order = order_of(it->path().filename().string(), stem)) pending.push_back(std::move(*order));
  }
  // Directory iteration has no defined order, so oldest first comes from this sort alone.
  std::ranges::sort(pending, [](const PendingOrder& a, const PendingOrder& b) { return a.key() < b.key(); });
  for (const auto& entry : pending) found.push_back(app_data_dir / kPendingBreadcrumbsFolder / entry.name);
  return found;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// A path that is gone has no identity and so compares unequal. False therefore means replaced,
// gone or not removable.
bool remove_if_unchanged(const fs::path& path, const FileIdentity& identity) {
  if (file_identity(path) != identity) return false;
  std::error_code error;
  return fs::remove(path, error);
}

bool same_file_path(const fs::path& a, const fs::path& b) {
  std::error_code error_a;
  std::error_code error_b;
  const fs::path resolved_a = fs::weakly_canonical(a, error_a);
  const fs::path resolved_b = fs::weakly_canonical(b, error_b);
  // Both must resolve: a resolved path set against an unresolved one could differ for the same
  // file reached through a link. The fallback compares text only, so "a/./b" equals "a/b" but
  // links are not followed.
  if (!error_a && !error_b) return resolved_a == resolved_b;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace zuvor::video
