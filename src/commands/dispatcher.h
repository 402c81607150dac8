// The application's invoke handler: selects one of the 105 commands by its
// name, decodes its arguments from the call, runs it on the calling (main)
// thread or as a task on the worker pool (or, for commands that only wait on
// the network, on the blocking pool), and answers the page with JSON, raw
// bytes or an error text, exactly once.
//
// The application hands it its handle (commands/app_handle.h) once and
// installs it before the shell's run loop starts:
//
//   zuvor::commands::Dispatcher dispatcher(app_handle);
//   shell.set_invoke_handler(dispatcher.handler());
//
// or, when the handler itself should own the dispatcher,
//
//   shell.set_invoke_handler(zuvor::commands::make_invoke_handler(app_handle));
//
// The dispatcher keeps no state between calls; it owns the thread pools on
// which its tasks run, and its destructor waits for the tasks it started.
// Those tasks use the application through its handle until they end, so the
// dispatcher must be destroyed while the application's windows, main-thread
// queue and event sink still exist.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/events.h"
#include "commands/runtime.h"
#include "platform/shell/invoke.h"
#include "transfer/transcript_chunks.h"

namespace zuvor::commands {

enum class CommandKind {
  sync,           // decoded, run and answered within the call
  async,          // a task on the worker pool decodes, runs and answers
  async_no_args,  // a task that never reads the payload or the headers
  // A task on the blocking pool decodes, runs and answers: for commands
  // whose whole work waits (on the network), where a first hop through a
  // worker would only add a thread wake-up to every call.
  async_blocking,
};

enum class AnswerKind { json, bytes };

struct Call;
using CommandHandler = void (*)(Call& call);

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  AnswerKind answer;
  // Where the command's body comes from; null while it is not available
  // yet, and the command then answers "<name>: not available yet".
  CommandHandler handler;
};

// All 105 commands, in the order of their families.
std::span<const CommandInfo> command_table();
// The entry whose name equals `name` byte for byte, or null.
const CommandInfo* find_command(std::string_view name);
// The names whose bodies have not landed yet.
std::vector<std::string_view> commands_not_available_yet();

// "Command <name> not found": the answer to a name that is none of the 105.
std::string command_not_found_text(std::string_view name);

class Dispatcher {
 public:
  // `app` must outlive the dispatcher.
  explicit Dispatcher(AppHandle& app, RuntimeOptions options = {});
  // Without a shell: events go to `events`, which must outlive the
  // dispatcher; there are no windows and no managed state.
  explicit Dispatcher(shell::EventSink& events, RuntimeOptions options = {});
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when the name is one of the 105: the command has answered, or its
  // task has started and will answer. False otherwise: nothing was answered
  // and the responder is left untouched.
  bool dispatch_command(shell::InvokeRequest& request, shell::InvokeResponder& responder);

  // The invoke handler: dispatch_command, and "Command <name> not found"
  // when the name selects nothing.
  void invoke(shell::InvokeRequest request, shell::InvokeResponder responder);

  // invoke() as the shell's hook; the dispatcher must outlive the hook.
  shell::InvokeHandler handler();

  AppHandle& app() const { return app_; }
  const Events& events() const { return events_; }
  Runtime& runtime() { return runtime_; }
  // The senders of background transcript chunks, made on the first chunk;
  // their results go to every page.
  transfer::TranscriptChunkSender& transcript_chunks();
  // Stopped when the dispatcher starts to go away: network work still
  // waiting on it ends at once instead of holding the exit for its
  // timeouts.
  std::stop_token stopping() const { return stopping_.get_token(); }

 private:
  std::stop_source stopping_;
  std::unique_ptr<WindowlessAppHandle> windowless_;  // set when made without a shell
  AppHandle& app_;
  Events events_;
  // Before the runtime: its tasks may still queue chunks while it winds down.
  std::once_flag chunks_once_;
  std::unique_ptr<transfer::TranscriptChunkSender> chunks_;
  // Last: destroyed first, so the tasks it waits for still find the rest.
  Runtime runtime_;
};

// A handler that owns its dispatcher, which lives until the last copy of the
// handler is destroyed (and then waits for its tasks). `app` must outlive
// it.
shell::InvokeHandler make_invoke_handler(AppHandle& app, RuntimeOptions options = {});
shell::InvokeHandler make_invoke_handler(shell::EventSink& events, RuntimeOptions options = {});

}  // namespace zuvor::commands
