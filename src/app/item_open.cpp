// open_item_file: the item's own file opened, shown or copied by the desktop.
// The page names the item; the path comes from the open library, so a page
// can never make the desktop open a path of its choosing.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/command_handlers.hpp"
#include "app/library_commands.hpp"
#include "app/services.hpp"
#include "base/try.hpp"
#include "library/library_state.hpp"
#include "library/listing.hpp"

namespace kavix::app::commands {

namespace {

constexpr std::string_view kNoFile = "找不到这项素材的本地文件";

Result<FileAction> read_action(const std::string& text) {
  if (text == "system") return FileAction::OpenWithDefault;
  if (text == "reveal") return FileAction::Reveal;
  if (text == "copy") return FileAction::CopyPath;
  return fail("unknown file action " + text);
}

}  // namespace

CommandResult open_item_file(const CommandContext& ctx, Args& args) {
  auto id = KAVIX_TRY_WITH(args.text("id"), command_message);
  auto expected_root = KAVIX_TRY_WITH(args.optional_text("expectedRoot"), command_message);
  auto action_text = KAVIX_TRY_WITH(args.text("action"), command_message);
  auto action = KAVIX_TRY_WITH(read_action(action_text), command_message);

  const auto detail = KAVIX_TRY_WITH(read_item_detail(ctx.state().library(), id, expected_root), command_message);
  if (!detail.filePath) return command_error(std::string(kNoFile));
  KAVIX_TRY_WITH(ctx.services().opener().file_action(action, *detail.filePath), command_message);
  return std::string("null");
}

}  // namespace kavix::app::commands
