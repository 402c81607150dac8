// The opener set: links go to the desktop's default program for their
// scheme, once the opener's scope allows them; files are shown in the file
// manager through its org.freedesktop.FileManager1 interface, or, when no
// file manager answers there, their folder is opened.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/shell/plugins/async.h"
#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {
namespace {

// `paths` wins when both keys are given, and a null `paths` counts as absent. A missing `path` is
// then the error the page sees.
Result<std::vector<std::string>> reveal_paths(const PluginCall& call) {
  if (optional_arg(call, "paths") != nullptr) return string_list_arg(call, "paths");
  auto one = string_arg(call, "path");
  if (!one) return fail(one.error());
  return std::vector<std::string>{*one};
}

std::string file_uri(const std::filesystem::path& path) {
  // g_filename_to_uri percent-encodes the path and returns null for one it cannot convert, such as
  // a relative path; that gives an empty text here, and g_free accepts null.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

// Checks come before any launch: the arguments, then the scope, then the request for a chosen
// program. The page gets its answer from the launch callback, which owns copies of the responder
// and name because `call` is only a reference.
void open_url(const std::shared_ptr<State>& state, PluginCall& call) {
  auto url = string_arg(call, "url");
  if (!url) return call.error(url.error());
  auto with = optional_string_arg(call, "with");
  if (!with) return call.error(with.error());
  const auto& gate = state->host.settings().open_url_gate;
  // Without a configured gate every URL is refused, so a program has to set one before its pages
  // can open links.
  if (!gate) return call.error("Not allowed to open url " + *url);
  // The gate returns a value only to refuse, and that value is the error text for the page.
  if (auto refused = gate(*url)) return call.error(*refused);
  if (*with && !(*with)->empty()) return call.fail_with("opening with a chosen program is not supported here");
  auto responder = std::make_shared<InvokeResponder>(std::move(call.responder));
  const std::string name = call.full_name();
  launch_default_for_uri(state, state->host.gtk_window(call.caller()), *url,
                         [responder, name](const std::string& error) {
                           if (error.empty()) return responder->json(nullptr);
                           responder->error(step_error(name, error));
                         });
}

// Opens the folders of the items when the file manager could not show them.
void open_folders(const std::shared_ptr<State>& state, const std::string& label, std::vector<std::string> folders,
                  std::string show_error, std::shared_ptr<InvokeResponder> responder, std::string name) {
  // Each successful launch calls this again with one folder fewer, so folders open one after
  // another, last in the list first. Reaching the empty list is the success answer; a failure ends
  // the chain and leaves the remaining folders unopened.
  if (folders.empty()) return responder->json(nullptr);
  std::string folder = folders.back();
  folders.pop_back();
  std::weak_ptr<State> weak = state;
  // The window is looked up by label for each launch instead of keeping its pointer, since it may
  // have closed between two steps.
  launch_default_for_uri(
      state, state->host.gtk_window(label), file_uri(folder),
      [weak, label, folders = std::move(folders), show_error, responder, name](const std::string& error) mutable {
        auto state = weak.lock();
        if (state == nullptr) return;
        if (!error.empty()) {
          return responder->error(step_error(name, "the file manager did not answer (" + show_error +
                                                       ") and the folder could not be opened: " + error));
        }
        open_folders(state, label, std::move(folders), show_error, responder, name);
      });
}

// Resolves every path first, then makes one ShowItems call for all of them. The folders gathered
// on the way are used only if that call fails.
void reveal_item_in_dir(const std::shared_ptr<State>& state, PluginCall& call) {
  auto paths = reveal_paths(call);
  if (!paths) return call.error(paths.error());
  if (paths->empty()) return call.fail_with("no path given");
  std::vector<std::string> uris;
  std::vector<std::string> folders;
  for (const std::string& given : *paths) {
    std::error_code error;
    // canonical needs the item to exist and follows symbolic links, so a link is shown where its
    // target lies. One path that fails ends the whole call before the file manager is asked.
    std::filesystem::path path = std::filesystem::canonical(given, error);
    if (error) return call.fail_with(given + ": " + error.message());
    uris.push_back(file_uri(path));
    std::string folder = path.parent_path().string();
    // Each folder is kept once: /a/x and /a/y give two URIs but a single /a, so the fallback does
    // not open the same folder twice.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  // The URIs go as a string array, followed by an empty startup id. g_variant_new uses up the list
  // builder.
  BusCall show{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
               "ShowItems", g_variant_new("(ass)", &list, "")};
  auto responder = std::make_shared<InvokeResponder>(std::move(call.responder));
  const std::string label = call.caller();
  const std::string name = call.full_name();
  std::weak_ptr<State> weak = state;
  call_session_bus(
      state, std::move(show),
      [weak, label, folders = std::move(folders), responder, name](GVariant*, const std::string& error) mutable {
        auto state = weak.lock();
        if (state == nullptr) return;
        if (error.empty()) return responder->json(nullptr);
        // Any bus error leads here, and its text travels along so that a failed fallback can
        // report both causes.
        open_folders(state, label, std::move(folders), error, responder, name);
      });
}

}  // namespace

void opener_set(const std::shared_ptr<State>& state, PluginCall& call) {
  if (call.command == "open_url") return open_url(state, call);
  if (call.command == "reveal_item_in_dir") return reveal_item_in_dir(state, call);
  call.error(not_supported_text(call));
}

}  // namespace zuvor::shell::plugins
