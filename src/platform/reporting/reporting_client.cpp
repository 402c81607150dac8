/*
 * Cleans texts before a backend stores or sends them, keeps the scope that reports draw on, and
 * holds the process's active client. The public ReportingClient methods redact their input and
 * then call the virtual store_ and send_ methods, so a backend need not repeat that step. Scope
 * guards its state with its own lock and hands out copies. The hub has a separate mutex around one
 * shared pointer, and callers keep the client alive through the copy they receive.
 */
#include "platform/reporting/reporting_client.h"

#include <algorithm>
#include <mutex>

#include "platform/reporting/redact.h"

namespace zuvor::platform::reporting {

std::string_view level_text(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
    case Level::fatal:
      return "fatal";
  }
  // Reached only by a value outside the enumerators, for instance one made by a cast.
  return "error";
}

// A poisoned scope (a holder ran out of memory halfway) stops taking entries;
// reports go on with what it held before.

void Scope::set_tag(std::string key, std::string value) {
  auto state = state_.lock();
  if (!state) return;
  Tags& tags = (*state)->tags;
  // A linear search keeps tags in first-set order; a repeated key changes the value in place.
  auto same = std::find_if(tags.begin(), tags.end(), [&](const auto& tag) { return tag.first == key; });
  if (same != tags.end()) {
    same->second = std::move(value);
  } else {
    tags.emplace_back(std::move(key), std::move(value));
  }
}

void Scope::set_user(std::optional<std::string> user_id) {
  auto state = state_.lock();
  if (!state) return;
  (*state)->user_id = std::move(user_id);
}

void Scope::add_breadcrumb(Breadcrumb crumb) {
  // With a limit of zero the loop below would call pop_front() on an empty deque.
  if (max_breadcrumbs_ == 0) return;
  auto state = state_.lock();
  if (!state) return;
  auto& trail = (*state)->breadcrumbs;
  while (trail.size() >= max_breadcrumbs_) trail.pop_front();
  trail.push_back(std::move(crumb));
}

ScopeSnapshot Scope::snapshot() {
  auto state = state_.lock();
  if (!state) return {};
  // Copies everything under the lock, so the caller can read the result without holding it.
  return ScopeSnapshot{(*state)->tags, (*state)->user_id, {(*state)->breadcrumbs.begin(), (*state)->breadcrumbs.end()}};
}

void ReportingClient::set_tag(std::string_view key, std::string_view value) {
  store_tag(redact_secrets(key), redact_secrets(value));
}

void ReportingClient::set_user(std::optional<std::string> user_id) {
  // An empty id is turned into a missing one, so backends see a single form of "no user".
  if (user_id && user_id->empty()) user_id.reset();
  store_user(std::move(user_id));
}

void ReportingClient::add_breadcrumb(Breadcrumb crumb) {
  crumb.category = redact_secrets(crumb.category);
  crumb.message = redact_secrets(crumb.message);
  store_breadcrumb(std::move(crumb));
}

// Works on its own copy of the event and passes it on only after the redaction steps.
void ReportingClient::capture_event(Event event) {
  event.message = redact_secrets(event.message);
  for (auto& [key, value] : event.tags) {
    key = redact_secrets(key);
    value = redact_secrets(value);
  }
  event.extra = redact_secrets_in_json(event.extra);
  if (event.exception) event.exception->value = redact_secrets(event.exception->value);
  send_event(std::move(event));
}

namespace {

// The hub: a plain mutex around one pointer, held only to copy or swap it.
struct Hub {
  std::mutex mutex;
  std::shared_ptr<ReportingClient> client;  // guarded by mutex
};

Hub& hub() {
  static Hub instance;
  return instance;
}

}  // namespace

std::shared_ptr<ReportingClient> active_client() {
  std::lock_guard<std::mutex> lock(hub().mutex);
  return hub().client;
}

std::shared_ptr<ReportingClient> bind_client(std::shared_ptr<ReportingClient> client) {
  std::lock_guard<std::mutex> lock(hub().mutex);
  std::swap(hub().client, client);
  return client;
}

void unbind_client(const ReportingClient* client) {
  // Declared before the lock, so it is destroyed after the unlock. Dropping the last reference may
  // run a client's destructor, which can wait for queued reports, and the hub must not stay locked
  // meanwhile.
  std::shared_ptr<ReportingClient> released;
  std::lock_guard<std::mutex> lock(hub().mutex);
  if (hub().client.get() == client) released = std::exchange(hub().client, nullptr);
}

// `bound_` must be read before `client` is moved from; the members' declaration order ensures
// that.
ScopedClientBinding::ScopedClientBinding(std::shared_ptr<ReportingClient> client)
    : bound_(client.get()), previous_(bind_client(std::move(client))) {}

ScopedClientBinding::~ScopedClientBinding() {
  std::shared_ptr<ReportingClient> released;
  std::lock_guard<std::mutex> lock(hub().mutex);
  // Restores the previous client only if this binding is still the active one, so a client bound
  // later stays in place.
  if (hub().client.get() == bound_) released = std::exchange(hub().client, std::move(previous_));
}

}  // namespace zuvor::platform::reporting
