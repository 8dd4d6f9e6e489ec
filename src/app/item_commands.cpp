// The commands that read and edit the items of the open library. They work on
// the task pool under the library lock and write their JSON after releasing it.

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "app/app_state.hpp"
#include "app/arg_records.hpp"
#include "app/args.hpp"
#include "app/command_handlers.hpp"
#include "app/library_commands.hpp"
#include "base/try.hpp"
#include "edits/item_update.hpp"
#include "library/library_state.hpp"
#include "library/listing.hpp"
#include "records/result_writers.hpp"

namespace kavix::app::commands {

namespace {

constexpr std::string_view kStarRefused = "请使用参考状态标记素材";

}  // namespace

CommandResult list_items(const CommandContext& ctx, Args& args) {
  auto params = KAVIX_TRY_WITH(read_list_params_arg(args, "params"), command_message);
  auto expected_root = KAVIX_TRY_WITH(args.optional_text("expectedRoot"), command_message);

  library::LibrarySlot& slot = ctx.state().library();
  std::shared_lock lock(slot.lock);
  auto open = KAVIX_TRY_WITH(require_open_library(slot), command_message);
  KAVIX_TRY_WITH(check_expected_root(*open, expected_root), command_message);
  return library::list_items_json(*open, params);
}

CommandResult get_item(const CommandContext& ctx, Args& args) {
  auto id = KAVIX_TRY_WITH(args.text("id"), command_message);
  auto expected_root = KAVIX_TRY_WITH(args.optional_text("expectedRoot"), command_message);

  return library::write_item_detail(
      KAVIX_TRY_WITH(read_item_detail(ctx.state().library(), id, expected_root), command_message));
}

CommandResult update_items(const CommandContext& ctx, Args& args) {
  auto ids = KAVIX_TRY_WITH(args.text_list("ids"), command_message);
  auto patch = KAVIX_TRY_WITH(read_item_patch_arg(args, "patch"), command_message);
  auto expected_root = KAVIX_TRY_WITH(args.optional_text("expectedRoot"), command_message);
  // The page marks assets with reference-status tags; star ratings are
  // refused before the library is even looked at.
  if (patch.star) return command_error(std::string(kStarRefused));

  library::LibrarySlot& slot = ctx.state().library();
  records::UpdateItemsResult result;
  {
    std::unique_lock lock(slot.lock);
    auto open = KAVIX_TRY_WITH(require_open_library(slot), command_message);
    KAVIX_TRY_WITH(check_expected_root(*open, expected_root), command_message);
    result = edits::update_item_metadata(*open, ids, patch);
    if (!result.updated.empty()) library::refresh_smart_folder_counts(*open);
  }
  return records::write_update_items_result(result);
}

}  // namespace kavix::app::commands
