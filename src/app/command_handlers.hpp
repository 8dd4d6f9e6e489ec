#pragma once

// The task commands whose logic lives outside the dispatcher. dispatch.cpp
// refers to these declarations; each is defined in the file of its owner:
//   library_commands.cpp  open_library, library_summary
//   item_commands.cpp     list_items, get_item, update_items
//   item_open.cpp         open_item_file
//   folder_commands.cpp   create_folder, mutate_folder, create_smart_folder,
//                         mutate_smart_folder
//   local_image_commands.cpp  get_local_image, list_local_images, collect_local_image
//   pack_commands.cpp     export_pack, import_pack
// The dispatcher runs "worker" handlers on the task pool and "blocking" ones
// on the blocking pool (see dispatch.cpp's table); a handler simply does its
// work and returns.

#include "app/args.hpp"
#include "app/command.hpp"

namespace kavix::app::commands {

// worker
CommandResult library_summary(const CommandContext& ctx, Args& args);
CommandResult list_items(const CommandContext& ctx, Args& args);
CommandResult get_item(const CommandContext& ctx, Args& args);
CommandResult update_items(const CommandContext& ctx, Args& args);
CommandResult open_item_file(const CommandContext& ctx, Args& args);

// blocking
CommandResult open_library(const CommandContext& ctx, Args& args);
CommandResult create_folder(const CommandContext& ctx, Args& args);
CommandResult mutate_folder(const CommandContext& ctx, Args& args);
CommandResult create_smart_folder(const CommandContext& ctx, Args& args);
CommandResult mutate_smart_folder(const CommandContext& ctx, Args& args);
CommandResult export_pack(const CommandContext& ctx, Args& args);
CommandResult import_pack(const CommandContext& ctx, Args& args);
CommandResult collect_local_image(const CommandContext& ctx, Args& args);
CommandResult get_local_image(const CommandContext& ctx, Args& args);
CommandResult list_local_images(const CommandContext& ctx, Args& args);

}  // namespace kavix::app::commands
