// The folder and smart-folder commands. Each reads its arguments, makes the
// checks every library command makes under the library write lock, and hands
// the edit to src/edits; the lock is released before the answer is written.

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/command_handlers.hpp"
#include "app/library_commands.hpp"
#include "base/try.hpp"
#include "edits/folder_edit.hpp"
#include "edits/smart_folder_edit.hpp"
#include "records/smart_folder.hpp"

namespace kavix::app::commands {

namespace {

// The refusal create_smart_folder returns when any rule's property is "rating".
constexpr std::string_view kRatingRefused = "请使用参考状态建立条件";

// Runs `edit` on the open library named by `expected_root`, under the write lock.
template <class Edit>
auto with_open_library(const CommandContext& ctx, std::string expected_root, Edit&& edit)
    -> std::expected<typename std::invoke_result_t<Edit, library::LibraryState&>::value_type, std::string> {
  // Takes the slot's lock exclusively, since the edits passed here change the library. The lock
  // covers both checks and the edit, and is dropped when this returns, so callers write their JSON
  // outside it. Each failure is turned into the page's message, so the result's error is already a
  // string.
  library::LibrarySlot& slot = ctx.state().library();
  std::unique_lock lock(slot.lock);
  auto open = KAVIX_TRY_WITH(require_open_library(slot), command_message);
  // Wrapping the root in an engaged optional makes this check run on every call, unlike the item
  // commands, whose expectedRoot may be absent.
  KAVIX_TRY_WITH(check_expected_root(*open, std::optional<std::string>(std::move(expected_root))), command_message);
  return KAVIX_TRY_WITH(edit(*open), command_message);
}

}  // namespace

// Arguments are read in parameter order, and any argument error returns before the lock is taken.
// An absent parentId reaches write_new_folder as nullopt.
CommandResult create_folder(const CommandContext& ctx, Args& args) {
  auto name = KAVIX_TRY_WITH(args.text("name"), command_message);
  auto expected_root = KAVIX_TRY_WITH(args.text("expectedRoot"), command_message);
  auto parent_id = KAVIX_TRY_WITH(args.optional_text("parentId"), command_message);
  // Plain KAVIX_TRY is enough here, because with_open_library's error is already the page message.
  auto ref = KAVIX_TRY(with_open_library(ctx, std::move(expected_root), [&](library::LibraryState& open) {
    return edits::write_new_folder(open, name, parent_id);
  }));
  return edits::write_folder_ref(ref);
}

CommandResult mutate_folder(const CommandContext& ctx, Args& args) {
  auto id = KAVIX_TRY_WITH(args.text("id"), command_message);
  auto expected_root = KAVIX_TRY_WITH(args.text("expectedRoot"), command_message);
  // The mutation is parsed in full first, so a malformed mutation fails before the write lock is
  // taken.
  auto mutation = KAVIX_TRY_WITH(args.record<edits::FolderMutation>("mutation", edits::read_folder_mutation),
                                 command_message);
  auto result = KAVIX_TRY(with_open_library(ctx, std::move(expected_root), [&](library::LibraryState& open) {
    return edits::apply_folder_mutation(open, id, std::move(mutation));
  }));
  return edits::write_folder_mutation_result(result);
}

CommandResult create_smart_folder(const CommandContext& ctx, Args& args) {
  auto name = KAVIX_TRY_WITH(args.text("name"), command_message);
  auto match_mode = KAVIX_TRY_WITH(args.text("matchMode"), command_message);
  auto rules = KAVIX_TRY_WITH(args.record<std::vector<records::Rule>>("rules", edits::read_rule_list),
                              command_message);
  auto expected_root = KAVIX_TRY_WITH(args.text("expectedRoot"), command_message);
  // Star ratings are gone from the page: refused before the library is looked at.
  for (const records::Rule& rule : rules) {
    if (rule.property == "rating") return command_error(std::string(kRatingRefused));
  }
  auto ref = KAVIX_TRY(with_open_library(ctx, std::move(expected_root), [&](library::LibraryState& open) {
    return edits::write_new_smart_folder(open, name, match_mode, std::move(rules));
  }));
  return edits::write_folder_ref(ref);
}

CommandResult mutate_smart_folder(const CommandContext& ctx, Args& args) {
  auto id = KAVIX_TRY_WITH(args.text("id"), command_message);
  // expectedModified is handed unchanged to apply_smart_folder_mutation, together with the id.
  auto expected_modified = KAVIX_TRY_WITH(args.integer("expectedModified"), command_message);
  auto expected_root = KAVIX_TRY_WITH(args.text("expectedRoot"), command_message);
  auto mutation = KAVIX_TRY_WITH(
      args.record<edits::SmartFolderMutation>("mutation", edits::read_smart_folder_mutation), command_message);
  auto ref = KAVIX_TRY(with_open_library(ctx, std::move(expected_root), [&](library::LibraryState& open) {
    return edits::apply_smart_folder_mutation(open, id, expected_modified, std::move(mutation));
  }));
  // Answers with a folder reference, written the same way as the answers of the create commands.
  return edits::write_folder_ref(ref);
}

}  // namespace kavix::app::commands
