// The open-file dialog's request and answer, as code off the main thread
// and without GTK builds and reads them. The GTK chooser itself is in
// gtk_file_chooser.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace zuvor::shell {

struct FileChooserFilter {
  std::string name;
  // As given, without a dot: "png" matches "*.png".
  std::vector<std::string> extensions;
};

struct FileChooserRequest {
  // None: the toolkit's own title. An empty text is an empty title.
  std::optional<std::string> title;
  std::vector<FileChooserFilter> filters;
  bool multiple = false;
  bool directory = false;
  // A folder to start in, or a file to start on; empty for none.
  std::string start_path;
};

// One chosen item: a local path, or a URL for a file that has no local path.
struct ChosenItem {
  enum class Kind { path, url };
  Kind kind = Kind::path;
  std::string text;
};

// The choice, in the dialog's order; nothing when the user closed the
// dialog without one.
using FileChooserAnswer = std::function<void(std::optional<std::vector<ChosenItem>> chosen)>;

// The local path of a chosen item: a path as it is, a file URL's path, or
// "URL is not a valid path" for any other URL.
Result<std::string> local_path_of(const ChosenItem& item);

}  // namespace zuvor::shell
