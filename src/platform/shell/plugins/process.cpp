// The process set (exit, restart), the deep-link set's start URLs, and the
// restart itself.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/shell/plugins/state.h"
#include "support/file_io.h"
#include "support/program_file.h"

namespace zuvor::shell::plugins {

std::vector<std::string> own_command_line() {
  std::vector<std::string> words;
  auto text = read_file("/proc/self/cmdline");
  if (!text) return words;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    words.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return words;
}

namespace {

bool has_scheme(std::string_view url, const std::vector<std::string>& schemes) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

}  // namespace

std::vector<std::string> program_arguments(const AppSettings& settings) {
  if (settings.arguments) return *settings.arguments;
  std::vector<std::string> words = own_command_line();
  if (!words.empty()) words.erase(words.begin());
  return words;
}

void process_set(const std::shared_ptr<State>& state, PluginCall& call) {
  if (call.command == "exit") {
    std::int32_t code = 0;
    if (optional_arg(call, "code") != nullptr) {
      auto given = i32_arg(call, "code");
      if (!given) return call.error(given.error());
      code = *given;
    }
    // Answered first: the page may be gone by the time the exit goes ahead,
    // and the program's own rules may refuse it (a recording is running).
    call.null();
    return state->host.app().request_exit(code);
  }
  if (call.command == "restart") {
    call.null();
    return state->host.request_restart();
  }
  call.error(not_supported_text(call));
}

void deep_link_set(const std::shared_ptr<State>& state, PluginCall& call) {
  if (call.command != "get_current") return call.error(not_supported_text(call));
  const AppSettings& settings = state->host.settings();
  Json urls = Json::array();
  for (const std::string& argument : program_arguments(settings)) {
    if (has_scheme(argument, settings.deep_link_schemes)) urls.push_back(argument);
  }
  if (urls.empty()) return call.null();
  call.json(std::move(urls));
}

}  // namespace zuvor::shell::plugins

namespace zuvor::shell {

Status restart_program() {
  std::vector<std::string> words = plugins::own_command_line();
  if (words.empty()) return fail("restart", "the program's command line cannot be read");
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The program's own path, not /proc/self/exe: after an update that names
  // the replaced file, and the old program would start again.
  const std::filesystem::path& program = program_file();
  execv(program.empty() ? "/proc/self/exe" : program.c_str(), argv.data());
  return fail("restart", errno_text(errno));
}

}  // namespace zuvor::shell
