// The pack commands: export of the open library's view to a pack file, and
// import of a pack as a new library folder. Both run on the blocking pool.

#include <future>
#include <memory>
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
  ExportRequest request;
  request.output = KAVIX_TRY_WITH(args.text("output"), command_message);
  request.params = KAVIX_TRY_WITH(read_list_params_arg(args, "params"), command_message);
  request.include_deleted = KAVIX_TRY_WITH(args.optional_bool("includeDeleted"), command_message).value_or(false);
  request.ids = KAVIX_TRY_WITH(args.optional_text_list("ids"), command_message);
  {
    library::LibrarySlot& slot = ctx.state().library();
    std::shared_lock lock(slot.lock);
    request.seen_root = KAVIX_TRY_WITH(require_open_library(slot), command_message)->root;
  }
  // The export itself is long: it runs on the blocking pool, and this task
  // waits for its answer. A library opened meanwhile is caught by the job.
  auto job = std::make_shared<std::packaged_task<CommandResult()>>(
      [app = ctx.app, request = std::move(request)] { return export_pack_job(*app, request); });
  auto answer = job->get_future();
  if (!ctx.state().blocking_pool->submit([job] { (*job)(); })) return command_error("the command runtime has stopped");
  return answer.get();
}

CommandResult export_pack_job(AppState& state, const ExportRequest& request) {
  library::LibrarySlot& slot = state.library();
  // Held for the whole export: no edit or switch changes what is written.
  std::shared_lock lock(slot.lock);
  auto open = KAVIX_TRY_WITH(require_open_library(slot), command_message);
  if (!same_path(open->root, request.seen_root)) return command_error(std::string(kExportLibrarySwitched));
  auto result = KAVIX_TRY_WITH(
      packs::export_pack_to_file(*open, request.output, request.params, request.include_deleted, request.ids),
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
