#pragma once

// The shell's handler of the plug-in scheme; included by the program's main
// only, since it needs the desktop shell.

#include "app/app_state.hpp"
#include "packs/plugins.hpp"
#include "platform/shell/shell.hpp"

namespace kavix::app {

// `app` is read when a request arrives: it is set once setup has run. The
// path is taken from the URI as sent: the shell's decoded path would turn
// "%2e%2e" into "..".
inline platform::shell::SchemeHandler plugin_protocol_handler(const AppHandle& app) {
  return [&app](platform::shell::SchemeRequest request, platform::shell::SchemeResponder responder) {
    packs::PluginResponse r =
        app ? packs::serve_plugin_asset(app->plugins_dir, packs::raw_uri_path(request.uri))
            : packs::plugin_error_response("plugin asset not found");
    platform::shell::SchemeResponse out{
        .status = r.status, .content_type = {}, .headers = {}, .body = std::move(r.body), .file = {}};
    for (auto& [name, value] : r.headers) {
      if (name == "Content-Type") {
        out.content_type = std::move(value);
      } else {
        out.headers.emplace_back(std::move(name), std::move(value));
      }
    }
    responder.respond(std::move(out));
  };
}

}  // namespace kavix::app
