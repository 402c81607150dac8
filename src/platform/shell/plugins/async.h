// Waiting work of the plugin sets on the main loop: session-bus calls and
// launches of the desktop's default programs. Each calls `done` once on the
// main thread, unless the application went first (then never).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {

// A session-bus method call with its reply, or the bus's error text.
struct BusCall {
  std::string name;  // "org.freedesktop.Notifications"
  std::string path;  // "/org/freedesktop/Notifications"
  std::string interface;
  std::string method;
  GVariant* parameters = nullptr;  // floating or owned; taken by the call
};
using BusDone = std::function<void(GVariant* reply, const std::string& error)>;
void call_session_bus(const std::shared_ptr<State>& state, BusCall call, BusDone done);

// The desktop's default program for a URI ("https://...", "file:///dir"),
// started through GIO; `done` gets the error text, empty on success.
using LaunchDone = std::function<void(const std::string& error)>;
void launch_default_for_uri(const std::shared_ptr<State>& state, GtkWindow* parent, const std::string& uri,
                            LaunchDone done);

}  // namespace zuvor::shell::plugins
