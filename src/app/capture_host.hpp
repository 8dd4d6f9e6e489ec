#pragma once

// The capture module's view of the application, and the start-up hooks that
// run the capture server and resolve the local viewer's image.

#include <memory>

#include "app/command.hpp"
#include "app/setup.hpp"
#include "capture/host.hpp"

namespace kavix::app {

std::unique_ptr<capture::CaptureHost> make_capture_host(AppHandle app);

// The hooks the program starts with.
SetupHooks program_setup_hooks();

}  // namespace kavix::app
