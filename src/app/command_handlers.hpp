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

#include <optional>
#include <string>
#include <vector>

#include "app/args.hpp"
#include "app/command.hpp"
#include "library/listing.hpp"

namespace kavix::app::commands {

// worker
CommandResult library_summary(const CommandContext& ctx, Args& args);
// Reads its arguments and the open root here, then waits for its job on the
// blocking pool.
CommandResult export_pack(const CommandContext& ctx, Args& args);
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
CommandResult import_pack(const CommandContext& ctx, Args& args);
CommandResult collect_local_image(const CommandContext& ctx, Args& args);
CommandResult get_local_image(const CommandContext& ctx, Args& args);
CommandResult list_local_images(const CommandContext& ctx, Args& args);

// The arguments of `export_pack` and the root it saw open when called.
struct ExportRequest {
  std::string output;
  library::ListParams params;
  bool include_deleted = false;
  std::optional<std::vector<std::string>> ids;
  std::string seen_root;
};

// The blocking half of `export_pack`: fails with "素材库已切换，请重新选择要导出的素材"
// when another library than the one seen is open by now.
CommandResult export_pack_job(AppState& state, const ExportRequest& request);

}  // namespace kavix::app::commands
