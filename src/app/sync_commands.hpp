#pragma once

// The eight commands answered at once on the dispatching thread; the four
// plug-in commands are defined in plugin_commands.cpp.

#include "app/args.hpp"
#include "app/command.hpp"

namespace kavix::app::commands {

CommandResult capture_info(const CommandContext& ctx, Args& args);
CommandResult plugin_base(const CommandContext& ctx, Args& args);
CommandResult list_plugins(const CommandContext& ctx, Args& args);
CommandResult initial_library(const CommandContext& ctx, Args& args);
CommandResult protocol_base(const CommandContext& ctx, Args& args);
CommandResult install_plugin(const CommandContext& ctx, Args& args);
CommandResult uninstall_plugin(const CommandContext& ctx, Args& args);
CommandResult regenerate_capture_token(const CommandContext& ctx, Args& args);

}  // namespace kavix::app::commands
