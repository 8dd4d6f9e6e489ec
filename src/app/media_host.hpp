#pragma once

// The media scheme's view of the running program: the open library, the
// cache directory, the four media pools and the viewer selection of AppState.

#include <memory>
#include <string>

#include "app/command.hpp"
#include "media/media_scheme.hpp"

namespace kavix::app {

std::shared_ptr<media::MediaHost> media_host(AppHandle app);

// Routes one request of the media scheme, given its URI as the web view
// holds it and the label of the requesting web view.
void route_media_request(const AppHandle& app, std::string_view uri, std::string window,
                         media::MediaResponder responder);

}  // namespace kavix::app
