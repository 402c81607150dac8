// The WebKit helper processes a test's own process runs, read from /proc:
// every descendant (WebKit may start them through a sandbox launcher) whose
// command name is the web process's.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zuvor::testing {

// The kernel keeps 15 characters of a command name: "WebKitWebProcess"
// reads "WebKitWebProces".
inline constexpr const char* kWebProcessCommand = "WebKitWebProces";

// The pids of this process's live descendants whose command name is `command`.
inline std::vector<pid_t> descendants_named(const std::string& command) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // gone meanwhile
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses,
    // so it ends at the last ')'.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    const char state = line[close + 2];
    if (state == 'Z' || state == 'X') continue;  // ended, not yet reaped
    const pid_t pid = std::stoi(name);
    const pid_t parent = std::stoi(line.substr(close + 4));
    names[pid] = line.substr(open + 1, close - open - 1);
    children[parent].push_back(pid);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> pending{getpid()};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    for (pid_t child : children[pid]) {
      if (names[child] == command) out.push_back(child);
      pending.push_back(child);
    }
  }
  return out;
}

inline std::size_t web_process_count() { return descendants_named(kWebProcessCommand).size(); }

}  // namespace zuvor::testing
