#pragma once

// What the commands need of the desktop shell, as an interface: the shell
// implements it over its windows, tests and the command-line runner replace it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavix::app {

// A window built at run time.
struct WindowSpec {
  std::string label;
  // The application's own page, relative to the app origin.
  std::string page;
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  // Runs in the window's web view before the page's own scripts.
  std::string init_script;
  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

// Windows by label. Called from any thread; the shell does its GTK work on
// the main thread and waits for it. Errors carry the shell's own text.
class WindowService {
 public:
  virtual ~WindowService() = default;
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  // Fails when the label is taken.
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  // The current address of the window's web view.
  virtual Result<std::string> window_url(std::string_view label) = 0;
};

// What the desktop does with one of the library's files.
enum class FileAction {
  OpenWithDefault,  // the desktop's default program for the file
  Reveal,           // the file manager, showing the file
  CopyPath,         // the path as text on the clipboard
};

// Called from any thread; the shell does the desktop's work on its main
// thread and waits for it.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> file_action(FileAction action, const std::string& path) = 0;
};

class Services {
 public:
  virtual ~Services() = default;
  // Sends an event with a JSON payload to every window; callable from any
  // thread, and failures are the shell's to ignore.
  virtual void emit(std::string_view event, std::string payload) = 0;
  virtual WindowService& windows() = 0;
  virtual Opener& opener() = 0;
  // The shell's resource directory, when it has one.
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
};

}  // namespace kavix::app
