#include "app/exit_hook.hpp"

#include <shared_mutex>

namespace kavix::app {

void save_index_on_exit(AppState& state, RunEvent event) {
  if (event != RunEvent::Exit) return;
  auto& slot = state.library();
  std::shared_lock lock(slot.lock);
  if (!slot.state) return;
  if (slot.state->revision != 0 || slot.state->indexDirty) library::save_library_index(state.cache_dir(), *slot.state);
}

}  // namespace kavix::app
