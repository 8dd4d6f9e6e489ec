#pragma once

// The one handler of the page's command channel.

#include <span>
#include <string_view>

#include "app/command.hpp"

namespace kavix::app {

enum class CommandMode {
  Sync,      // answered at once on the dispatching thread
  Task,      // on the task pool
  Blocking,  // on the blocking pool
};

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  CommandHandler handler;
};

// The 23 commands, by name length.
std::span<const CommandEntry> command_table();

// Exact match: length first, then bytes.
const CommandEntry* find_command(std::string_view name);

// Runs a handler with its arguments, turning anything it throws into an error answer.
CommandResult run_command(const CommandEntry& entry, const AppHandle& app, std::string window, json::Value args);

// False when the name is not one of the 23: the call is released unanswered
// and the shell answers "Command <name> not found". Otherwise the call has
// been answered (sync commands) or handed to a pool that will answer it,
// argument errors included.
bool dispatch_command(const AppHandle& app, CommandCall call);

}  // namespace kavix::app
