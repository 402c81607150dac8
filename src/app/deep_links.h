// zuvor:// links and later launches: a second launch's arguments reach the
// running program through the single-instance socket, links opened anywhere
// on the desktop start the program with the link as its argument (the
// desktop entry registered for x-scheme-handler/zuvor), and both end as the
// page event "zuvor:deeplink" with the main window brought forward.
//
// Links carry sign-in tickets and session tokens in their query: logs show
// a link without its query and fragment.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/instance/instance.h"
#include "platform/shell/shell.h"
#include "support/json.h"
#include "support/owned_thread.h"

namespace zuvor::app {

inline constexpr std::string_view kDeepLinkPrefix = "zuvor://";
inline constexpr std::string_view kDeepLinkPageEvent = "zuvor:deeplink";
inline constexpr std::string_view kDeepLinkServiceEvent = "deep-link://new-url";
// The desktop entry that makes the program the handler of zuvor:// links.
inline constexpr std::string_view kDeepLinkDesktopFile = "com.tarvelin.zuvor.desktop";

// "zuvor://sign-in?[redacted]" for "zuvor://sign-in?sign_in_token=T".
std::string link_for_log(std::string_view url);

void dispatch_deep_link(shell::App& app, std::string_view url);
void second_instance_handler(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
// The native listener of "deep-link://new-url": a JSON list of URLs.
void on_deep_link_event(shell::App& app, const Json& payload);

// The deep-link service: registers the program for zuvor:// links at start
// and announces every argument of a launch that is such a link.
//
// The registration runs xdg-mime, a shell script that starts several
// programs (40-60 ms here): it runs on a thread of the service's own, so the
// main window does not wait for it. A stop ends a registration still running
// and joins the thread.
class DeepLinkService final : public shell::Service {
 public:
  explicit DeepLinkService(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  ~DeepLinkService() override;
  std::string_view name() const override { return "deep-link"; }
  Status start(shell::App& app) override;
  void stop(shell::App& app) override;
  // "deep-link://new-url" with the arguments that are links of the
  // registered schemes, to the pages and to on_deep_link_event.
  void handle_arguments(shell::App& app, const std::vector<std::string>& args);
  // Waits for the registration begun at start to end on its own (for a
  // caller that registers another program after it).
  void wait_registered();

 private:
  void end_registration();

  std::vector<std::string> schemes_;
  std::mutex registration_mutex_;
  // The helper program of the registration while it runs, else 0.
  pid_t registration_child_ = 0;
  bool stopping_ = false;
  OwnedThread<> registration_;
};

// Told of the helper program's process when it has started, and 0 when it
// has ended: whoever may have to stop the registration keeps it.
using HelperWatch = std::function<void(pid_t)>;

// Writes the desktop entry into `applications` (the XDG data home's
// applications folder) with `program` as what it starts, and makes it the
// default handler of the scheme with xdg-mime.
Status register_link_handler(const std::filesystem::path& applications, const std::filesystem::path& program,
                             const HelperWatch& watch = {});

// The single-instance service on the claimed socket: later launches are
// handed to second_instance_handler on the main thread. Without a claim
// (validation mode refused it, or the runtime folder could not be used) it
// does nothing.
class InstanceService final : public shell::Service {
 public:
  explicit InstanceService(std::unique_ptr<platform::instance::Primary> primary) : primary_(std::move(primary)) {}
  std::string_view name() const override { return "single-instance"; }
  Status start(shell::App& app) override;
  void stop(shell::App&) override;

 private:
  std::unique_ptr<platform::instance::Primary> primary_;
};

}  // namespace zuvor::app
