#pragma once

// The shell's handler of the media scheme; included by the program's main
// only, since it needs the desktop shell.

#include <utility>

#include "app/media_host.hpp"
#include "platform/shell/shell.hpp"

namespace kavix::app {

inline platform::shell::SchemeResponse to_shell_response(media::MediaResponse r) {
  return {.status = r.status,
          .content_type = std::move(r.content_type),
          .headers = std::move(r.headers),
          .body = std::move(r.body),
          .file = std::move(r.file)};
}

// `app` is read when a request arrives: it is set once setup has run.
inline platform::shell::SchemeHandler media_protocol_handler(const AppHandle& app) {
  return [&app](platform::shell::SchemeRequest request, platform::shell::SchemeResponder responder) {
    route_media_request(app, request.uri, std::move(request.window),
                        [responder](media::MediaResponse r) { responder.respond(to_shell_response(std::move(r))); });
  };
}

}  // namespace kavix::app
