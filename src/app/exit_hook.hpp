#pragma once

#include <chrono>

#include "app/app_state.hpp"

namespace kavix::app {

// The shell's run events, as far as the exit hook cares.
enum class RunEvent { Ready, Exit, Other };

// How long the exit waits for index files that background jobs are writing.
inline constexpr std::chrono::milliseconds kExitIndexWriteWait{3000};

// On the exit event: saves the index of the open library when it changed in
// memory (revision above 0) or its index was never written, holding the
// library lock for reading throughout; failures are logged by the save. Then,
// as the process ends without waiting for background jobs, waits up to
// `write_wait` for index writes in flight and deletes what they would leave
// behind.
void save_index_on_exit(AppState& state, RunEvent event,
                        std::chrono::milliseconds write_wait = kExitIndexWriteWait);

}  // namespace kavix::app
