/*
 * Opens one preview window per item. open_preview_window reads the id and library, then on a
 * detached thread calls build_preview_window. That function focuses an existing window labelled
 * "preview-" plus the id, or else creates one from preview_window_spec. The spec carries
 * preview_init_script, so the page learns its id and library before its own scripts run.
 */
#include "app/preview_windows.hpp"

#include <unistd.h>

#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "app/app_state.hpp"
#include "json/writer.hpp"

namespace kavix::app {

namespace {

}  // namespace

// Both values go through the JSON writer. For example, id 42 and library /lib give
// window.__KAVIX_PREVIEW__ = {"id":"42","library":"/lib"};.
std::string preview_init_script(std::string_view id, std::string_view library) {
  std::string out = "window.__KAVIX_PREVIEW__ = ";
  json::StringOut w{out};
  out += '{';
  json::write_key(w, "id");
  json::write_string(w, id);
  out += ',';
  json::write_key(w, "library");
  json::write_string(w, library);
  out += "};";
  return out;
}

WindowSpec preview_window_spec(std::string_view id, std::string_view library) {
  WindowSpec spec;
  spec.label = std::string(kPreviewLabelPrefix) + std::string(id);
  spec.page = "index.html";
  spec.title = std::string(kPreviewTitle);
  spec.width = 1280;
  spec.height = 860;
  spec.min_width = 720;
  spec.min_height = 480;
  spec.init_script = preview_init_script(id, library);
  return spec;
}

Result<void> build_preview_window(WindowService& windows, std::string_view id, std::string_view library) {
  // The label is built the same way as in preview_window_spec, so the existence check and the
  // created window agree.
  const std::string label = std::string(kPreviewLabelPrefix) + std::string(id);
  if (windows.has_window(label)) return windows.focus_window(label);
  if (auto r = windows.create_window(preview_window_spec(id, library)); !r) return r;
  // The URL lookup only feeds the log, and its failure is ignored.
  if (auto url = windows.window_url(label)) log_line("preview window url: " + *url);
  return {};
}

CommandResult open_preview_window(const CommandContext& ctx, Args& args) {
  auto id = args.text("id");
  if (!id) return command_error(id.error());
  auto library = args.text("library");
  if (!library) return command_error(library.error());
  try {
    // The thread keeps its own copy of the app handle, so the state outlives the command. The
    // command answers null before the window exists.
    std::thread([app = ctx.app, id = std::move(*id), library = std::move(*library)] {
      try {
        if (auto r = build_preview_window(app->services().windows(), id, library); !r) {
          log_line("preview window error: " + r.error().display());
        }
      } catch (const std::exception& e) {
        log_line(std::string("preview window error: ") + e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    return command_error(std::string("failed to spawn thread: ") + e.what());
  }
  return std::string("null");
}

}  // namespace kavix::app
