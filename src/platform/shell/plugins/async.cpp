/*
 * Runs bus calls and program launches as asynchronous GIO operations. Each one carries a heap
 * record through GIO's user data, and the callback takes it back into a unique_ptr. A bus call has
 * two stages sharing one record: on_bus gets the connection, on_reply the answer. Records hold
 * State weakly, so waiting work does not keep it alive, and `done` is skipped once it is gone.
 */
#include "platform/shell/plugins/async.h"

namespace zuvor::shell::plugins {
namespace {

// A notification service or a file manager answers in milliseconds; one
// that the bus starts on demand may take a few seconds. Past this the page
// gets the bus's timeout error instead of waiting for ever.
constexpr int kBusCallTimeout_ms = 10000;

struct PendingBusCall {
  std::weak_ptr<State> state;
  BusCall call;
  BusDone done;
};

struct PendingLaunch {
  std::weak_ptr<State> state;
  LaunchDone done;
};

std::string error_text(GError* error) { return error != nullptr ? error->message : "unknown error"; }

// g_error_matches accepts a null error and returns false, so callers need no test of their own.
bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingBusCall> pending(static_cast<PendingBusCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A reply can arrive after State has gone, so both the error and the reply are released here
  // without calling `done`.
  if (cancelled(error) || pending->state.expired()) {
    if (error != nullptr) g_error_free(error);
    if (reply != nullptr) g_variant_unref(reply);
    return;
  }
  if (reply == nullptr) {
    // The remote error's name is kept out of the text; the message says it.
    if (error != nullptr) g_dbus_error_strip_remote_error(error);
    pending->done(nullptr, error_text(error));
  } else {
    // The reply is only lent to `done`: it is released right after, so a callback that keeps it
    // must take its own reference.
    pending->done(reply, "");
    g_variant_unref(reply);
  }
  if (error != nullptr) g_error_free(error);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingBusCall> pending(static_cast<PendingBusCall*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  // The strong reference keeps State, and with it the cancellable, alive until the next stage has
  // been started.
  auto state = pending->state.lock();
  if (bus == nullptr || state == nullptr) {
    if (state != nullptr && !cancelled(error)) pending->done(nullptr, "session bus: " + error_text(error));
    if (pending->call.parameters != nullptr) g_variant_unref(pending->call.parameters);
    if (error != nullptr) g_error_free(error);
    return;
  }
  GCancellable* cancellable = state->cancellable;
  BusCall& c = pending->call;
  // The field is cleared because this function gives up the reference below; GIO holds its own for
  // the call. `c` stays valid after release(), which hands the record to on_reply without freeing
  // it.
  GVariant* parameters = std::exchange(c.parameters, nullptr);
  g_dbus_connection_call(bus, c.name.c_str(), c.path.c_str(), c.interface.c_str(), c.method.c_str(), parameters,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeout_ms, cancellable, on_reply, pending.release());
  g_variant_unref(parameters);
  g_object_unref(bus);
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingLaunch> pending(static_cast<PendingLaunch*>(data));
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri_finish(result, &error);
  if (!cancelled(error) && !pending->state.expired()) pending->done(ok ? "" : error_text(error));
  if (error != nullptr) g_error_free(error);
}

}  // namespace

void call_session_bus(const std::shared_ptr<State>& state, BusCall call, BusDone done) {
  // A floating variant becomes a held reference here, since it has to last until on_bus runs.
  if (call.parameters != nullptr) g_variant_ref_sink(call.parameters);
  auto* pending = new PendingBusCall{state, std::move(call), std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, state->cancellable, on_bus, pending);
}

void launch_default_for_uri(const std::shared_ptr<State>& state, GtkWindow* parent, const std::string& uri,
                            LaunchDone done) {
  // Without a parent window the default display is used; with no display at all the launch goes
  // ahead without a context.
  GdkDisplay* display = parent != nullptr ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  GdkAppLaunchContext* context = display != nullptr ? gdk_display_get_app_launch_context(display) : nullptr;
  auto* pending = new PendingLaunch{state, std::move(done)};
  g_app_info_launch_default_for_uri_async(uri.c_str(), context != nullptr ? G_APP_LAUNCH_CONTEXT(context) : nullptr,
                                          state->cancellable, on_launched, pending);
  if (context != nullptr) g_object_unref(context);
}

}  // namespace zuvor::shell::plugins
