#pragma once

#include "app/app_state.hpp"

namespace kavix::app {

// The shell's run events, as far as the exit hook cares.
enum class RunEvent { Ready, Exit, Other };

// On the exit event: saves the index of the open library when it changed in
// memory (revision above 0) or its index was never written; holds the
// library lock for reading throughout. Failures are logged by the save.
void save_index_on_exit(AppState& state, RunEvent event);

}  // namespace kavix::app
