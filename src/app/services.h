// The shell services the start-up adds, in their order. The window-state
// service is the shell's own, single instance and deep links are in
// deep_links.h; the others stand in with a service that starts and does
// nothing until their own code lands, each under its name.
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

}  // namespace zuvor::app
