// The pack commands: export of the open library's view to a pack file, and
// import of a pack as a new library folder. Both run on the blocking pool.

#include <shared_mutex>

#include "app/app_state.hpp"
#include "app/arg_records.hpp"
#include "app/args.hpp"
#include "app/command_handlers.hpp"
#include "app/library_commands.hpp"
#include "base/paths.hpp"
#include "base/try.hpp"
#include "packs/pack_export.hpp"
#include "packs/pack_import.hpp"

namespace kavix::app::commands {

namespace {
constexpr std::string_view kExportLibrarySwitched = "素材库已切换，请重新选择要导出的素材";
}  // namespace

CommandResult export_pack(const CommandContext& ctx, Args& args) {
  auto output = KAVIX_TRY_WITH(args.text("output"), command_message);
  auto params = KAVIX_TRY_WITH(read_list_params_arg(args, "params"), command_message);
  auto include_deleted = KAVIX_TRY_WITH(args.optional_bool("includeDeleted"), command_message);
  auto ids = KAVIX_TRY_WITH(args.optional_text_list("ids"), command_message);

  library::LibrarySlot& slot = ctx.state().library();
  std::string seen_root;
  {
    std::shared_lock lock(slot.lock);
    seen_root = KAVIX_TRY_WITH(require_open_library(slot), command_message)->root;
  }
  // Held for the whole export: no edit or switch changes what is written.
  std::shared_lock lock(slot.lock);
  auto open = KAVIX_TRY_WITH(require_open_library(slot), command_message);
  if (!same_path(open->root, seen_root)) return command_error(std::string(kExportLibrarySwitched));
  auto result =
      KAVIX_TRY_WITH(packs::export_pack_to_file(*open, output, params, include_deleted.value_or(false), ids),
                     command_message);
  return packs::write_pack_export_result(result);
}

CommandResult import_pack(const CommandContext&, Args& args) {
  auto pack = KAVIX_TRY_WITH(args.text("pack"), command_message);
  auto parent = KAVIX_TRY_WITH(args.text("parent"), command_message);
  auto result = KAVIX_TRY_WITH(packs::import_pack_as_library(pack, parent), command_message);
  return packs::write_pack_import_result(result);
}

}  // namespace kavix::app::commands
