#pragma once

// Dialogs and the opener: what the page asks of the desktop. The system's
// implementation lives in the shell; tests put their own in its place.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kavix::platform::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  enum class Mode { OpenFile, OpenFolder, Save } mode = Mode::OpenFile;
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
};

struct MessageDialog {
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning" or "error"
};

// Dialogs answer through their callback on the main thread; every call is
// made there too. A cancelled file dialog answers an empty list.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // `parent` is the label of the window the dialog belongs to.
  virtual void file_dialog(const std::string& parent, FileDialog dialog,
                           std::function<void(std::vector<std::string>)> done) = 0;
  // Yes/No question; true for Yes.
  virtual void confirm(const std::string& parent, MessageDialog dialog, std::function<void(bool)> done) = 0;
  virtual Result<void> open_url(const std::string& url) = 0;
  virtual Result<void> open_path(const std::string& path) = 0;
  virtual Result<void> reveal(const std::vector<std::string>& paths) = 0;
  // Puts the text on the clipboard, where it stays while the program runs.
  virtual Result<void> copy_text(const std::string& text) = 0;
};

// The system's dialogs (GTK) and opener (GIO, the file manager over D-Bus).
std::shared_ptr<Desktop> system_desktop();

// Sets what the engine's page processes should inherit; programs opened for
// the user still get the environment the program started with. Call before
// any other thread runs.
void prepare_page_process_environment();

// For real-program tests, which cannot drive a system dialog: every file
// dialog answers the text of `answers` read when it opens (one path; empty
// or missing means cancelled). A text of several lines answers with its first
// line, which it then loses, so one file can answer dialogs asked in a row.
// Everything else goes to `rest`.
std::shared_ptr<Desktop> answer_file_desktop(std::filesystem::path answers, std::shared_ptr<Desktop> rest);

}  // namespace kavix::platform::shell
