#include "app/deep_links.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "app/main_visibility.h"
#include "support/dirs.h"
#include "support/file_io.h"

namespace zuvor::app {
namespace {

bool has_registered_scheme(std::string_view url, const std::vector<std::string>& schemes) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& known : schemes)
    if (known == scheme) return true;
  return false;
}

// Runs a program with its arguments as a list, no shell, stdin from the
// null device; its exit status, or -1.
int run_program(std::vector<std::string> args, const HelperWatch& watch) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (watch) watch(child);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (watch) watch(0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A desktop entry's Exec value; "%u" is the link. The path is quoted only
// when it holds a character that the entry format reserves: the generic
// link opener of desktops without their own (xdg-open's) takes the first
// word of Exec as it stands, quotes and all, and finds no program.
std::string exec_quoted(const std::string& path) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (path.find_first_of(kReserved) == std::string::npos) {
    std::string out;
    for (char c : path) {
      if (c == '%') out += '%';
      out += c;
    }
    return out;
  }
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string link_for_log(std::string_view url) {
  const std::size_t secret = url.find_first_of("?#");
  if (secret == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, secret + 1)) + "[redacted]";
}

void dispatch_deep_link(shell::App& app, std::string_view url) {
  if (!url.starts_with(kDeepLinkPrefix)) {
    std::cerr << "[deeplink] ignoring non-zuvor URL: " << link_for_log(url) << "\n";
    return;
  }
  std::cerr << "[deeplink] dispatching url=" << link_for_log(url) << "\n";
  try {
    app.events().emit(kDeepLinkPageEvent, Json{{"url", std::string(url)}});
  } catch (const std::exception& e) {
    std::cerr << "[deeplink] emit failed: " << e.what() << "\n";
  }
  if (auto shown = show_main_window(app, true); !shown)
    std::cerr << "[deeplink] show main failed: " << shown.error() << "\n";
}

void second_instance_handler(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  if (auto* links = app.service<DeepLinkService>()) links->handle_arguments(app, args);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(kDeepLinkPrefix)) {
      dispatch_deep_link(app, args[i]);
      break;
    }
  }
  if (auto shown = show_main_window(app, true); !shown)
    std::cerr << "[window] second-launch show failed: " << shown.error() << "\n";
}

void on_deep_link_event(shell::App& app, const Json& payload) {
  if (!payload.is_array()) return;
  for (const Json& url : payload) {
    if (!url.is_string()) return;
  }
  for (const Json& url : payload) dispatch_deep_link(app, url.get<std::string>());
}

Status DeepLinkService::start(shell::App&) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path applications;
  if (data_home != nullptr && *data_home == '/') {
    applications = std::filesystem::path(data_home) / "applications";
  } else if (home != nullptr && *home == '/') {
    applications = std::filesystem::path(home) / ".local/share/applications";
  } else {
    std::cerr << "[deeplink] register: no data folder\n";
    return {};
  }
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::cerr << "[deeplink] register: " << error.message() << "\n";
    return {};
  }
  // A failed registration only means links do not open the program; it
  // runs on.
  registration_ = OwnedThread<>([this, applications = std::move(applications), program = std::move(program)] {
    HelperWatch watch = [this](pid_t child) {
      std::lock_guard lock(registration_mutex_);
      registration_child_ = child;
      if (stopping_ && child > 0) ::kill(child, SIGTERM);
    };
    {
      std::lock_guard lock(registration_mutex_);
      if (stopping_) return;
    }
    if (auto registered = register_link_handler(applications, program, watch); !registered)
      std::cerr << "[deeplink] register: " << registered.error() << "\n";
  });
  return {};
}

void DeepLinkService::stop(shell::App&) { end_registration(); }

void DeepLinkService::wait_registered() {
  if (registration_.joinable()) (void)registration_.join();
}

DeepLinkService::~DeepLinkService() { end_registration(); }

void DeepLinkService::end_registration() {
  {
    std::lock_guard lock(registration_mutex_);
    stopping_ = true;
    if (registration_child_ > 0) ::kill(registration_child_, SIGTERM);
  }
  wait_registered();
}

void DeepLinkService::handle_arguments(shell::App& app, const std::vector<std::string>& args) {
  Json urls = Json::array();
  for (std::size_t i = 1; i < args.size(); ++i)
    if (has_registered_scheme(args[i], schemes_)) urls.push_back(args[i]);
  if (urls.empty()) return;
  app.events().emit(kDeepLinkServiceEvent, urls);
  on_deep_link_event(app, urls);
}

Status register_link_handler(const std::filesystem::path& applications, const std::filesystem::path& program,
                             const HelperWatch& watch) {
  std::error_code error;
  std::filesystem::create_directories(applications, error);
  if (error) return fail("create " + applications.string(), error.message());
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zuvor\n"
      "Exec=" +
      exec_quoted(program.string()) +
      " %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/zuvor;\n";
  if (auto written = write_file_atomically(applications / kDeepLinkDesktopFile, entry); !written)
    return fail(written.error());
  if (int status =
          run_program({"xdg-mime", "default", std::string(kDeepLinkDesktopFile), "x-scheme-handler/zuvor"}, watch);
      status != 0) {
    return fail("xdg-mime default", "exit status " + std::to_string(status));
  }
  return {};
}

Status InstanceService::start(shell::App& app) {
  if (!primary_) return {};
  return primary_->serve([&app](platform::instance::Launch launch) {
    auto posted = app.main_thread().post(
        [&app, launch = std::move(launch)] { second_instance_handler(app, launch.args, launch.cwd); });
    if (!posted) std::cerr << "[instance] second launch dropped: " << posted.error() << "\n";
  });
}

void InstanceService::stop(shell::App&) {
  if (primary_) primary_->release();
}

}  // namespace zuvor::app
