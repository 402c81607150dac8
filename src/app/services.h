// The shell services the start-up adds, in their order. The window-state
// service is the shell's own; the others stand in with a service that starts
// and does nothing until their own code lands (single instance, deep links,
// signed updates, global shortcuts and the rest), each under its name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

namespace zuvor::app {

// A service whose real code comes later. Its name is the one the shell
// logs and that tests look for.
class PlannedService final : public shell::Service {
 public:
  explicit PlannedService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Status start(shell::App&) override { return {}; }

 private:
  std::string name_;
};

// A second launch of the program hands its arguments and working folder to
// the running one.
using SecondInstanceHandler =
    std::function<void(shell::App&, const std::vector<std::string>& args, const std::string& cwd)>;

class SingleInstanceService final : public shell::Service {
 public:
  explicit SingleInstanceService(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "single-instance"; }
  // Until the instance socket lands, every launch runs on its own.
  Status start(shell::App&) override { return {}; }

 private:
  SecondInstanceHandler handler_;
};

}  // namespace zuvor::app
