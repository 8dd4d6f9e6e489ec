/*
 * Maps each command name to a run mode and a handler in a fixed table, and routes the page's calls
 * through it. dispatch_command looks the name up with find_command, then either runs the command
 * at once or queues a job on the task or blocking pool. Both paths go through run_command, which
 * turns anything a handler throws into an error answer, so every call whose name is found gets
 * answered.
 */
#include "app/dispatch.hpp"

#include <array>
#include <exception>
#include <memory>

#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/command_handlers.hpp"
#include "app/preview_windows.hpp"
#include "app/sync_commands.hpp"

namespace kavix::app {

namespace {

using M = CommandMode;
namespace c = commands;

// Names must be unique and between kShortest and kLongest characters long, because find_command
// rejects other lengths before it scans the table.
constexpr std::array<CommandEntry, 24> kCommands{{
    {"get_item", M::Task, c::get_item},
    {"list_items", M::Task, c::list_items},
    {"export_pack", M::Task, c::export_pack},
    {"import_pack", M::Blocking, c::import_pack},
    {"plugin_base", M::Sync, c::plugin_base},
    {"open_library", M::Blocking, c::open_library},
    {"update_items", M::Task, c::update_items},
    {"list_plugins", M::Sync, c::list_plugins},
    {"capture_info", M::Sync, c::capture_info},
    {"open_item_file", M::Task, c::open_item_file},
    {"create_folder", M::Blocking, c::create_folder},
    {"mutate_folder", M::Blocking, c::mutate_folder},
    {"protocol_base", M::Sync, c::protocol_base},
    {"install_plugin", M::Sync, c::install_plugin},
    {"library_summary", M::Task, c::library_summary},
    {"initial_library", M::Sync, c::initial_library},
    {"get_local_image", M::Blocking, c::get_local_image},
    {"uninstall_plugin", M::Sync, c::uninstall_plugin},
    {"list_local_images", M::Blocking, c::list_local_images},
    {"create_smart_folder", M::Blocking, c::create_smart_folder},
    {"mutate_smart_folder", M::Blocking, c::mutate_smart_folder},
    // Answers at once after starting its own thread.
    {"open_preview_window", M::Task, open_preview_window},
    {"collect_local_image", M::Blocking, c::collect_local_image},
    {"regenerate_capture_token", M::Sync, c::regenerate_capture_token},
}};

// These are the lengths of get_item and regenerate_capture_token, the shortest and longest names
// in the table.
constexpr size_t kShortest = 8;
constexpr size_t kLongest = 24;

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  // A 4-byte name such as "open" returns here without the table being touched.
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  for (const auto& entry : kCommands) {
    // Comparing sizes first skips the byte comparison for entries of another length.
    if (entry.name.size() != name.size()) continue;
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

CommandResult run_command(const CommandEntry& entry, const AppHandle& app, std::string window, json::Value args) {
  try {
    const CommandContext ctx{app, std::move(window)};
    Args reader(std::string(entry.name), std::move(args));
    return entry.handler(ctx, reader);
  } catch (const std::exception& e) {
    return command_error(std::string("command ") + std::string(entry.name) + " failed unexpectedly: " + e.what());
  } catch (...) {
    return command_error(std::string("command ") + std::string(entry.name) + " failed unexpectedly");
  }
}

bool dispatch_command(const AppHandle& app, CommandCall call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;
  if (entry->mode == CommandMode::Sync) {
    call.respond(run_command(*entry, app, std::move(call.window), std::move(call.args)));
    return true;
  }
  // Task entries go to the task pool and Blocking entries to the blocking pool; Sync entries have
  // already returned above.
  platform::ThreadPool& pool = entry->mode == CommandMode::Task ? *app->task_pool : *app->blocking_pool;
  // The responder stays outside the job so that a refused job can still answer.
  auto respond = std::make_shared<Responder>(std::move(call.respond));
  // The job moves window and args out of its captures, so it is meant to run once.
  const bool queued = pool.submit([entry, app, respond, window = std::move(call.window),
                                   args = std::move(call.args)]() mutable {
    (*respond)(run_command(*entry, app, std::move(window), std::move(args)));
  });
  if (!queued) (*respond)(command_error("the command runtime has stopped"));
  // Returns true even when the pool refused the job, since the call was answered with an error
  // just above.
  return true;
}

}  // namespace kavix::app
