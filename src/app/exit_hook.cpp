#include "app/exit_hook.hpp"

#include <shared_mutex>
#include <string>

#include "base/log.hpp"
#include "library/index_file.hpp"

namespace kavix::app {

void save_index_on_exit(AppState& state, RunEvent event, std::chrono::milliseconds write_wait) {
  if (event != RunEvent::Exit) return;
  {
    auto& slot = state.library();
    std::shared_lock lock(slot.lock);
    if (slot.state && (slot.state->revision != 0 || slot.state->indexDirty))
      library::save_library_index(state.cache_dir(), *slot.state);
  }
  // After the lock is released: a job in flight commits under the write lock.
  if (const size_t removed = library::close_index_writes(state.cache_dir(), write_wait); removed > 0)
    log_line("退出时删除了未写完的素材索引临时文件 " + std::to_string(removed) + " 个");
}

}  // namespace kavix::app
