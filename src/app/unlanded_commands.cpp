// Commands whose subsystems have not landed. Each owner moves its commands
// into its own file and removes them here.

#include "app/command_handlers.hpp"

namespace kavix::app::commands {

namespace {
CommandResult missing(std::string_view name, std::string_view piece) {
  return command_error(std::string(name) + " is not available yet: " + std::string(piece) + " has not landed");
}
constexpr std::string_view kFolderEdits = "folder editing";
constexpr std::string_view kSmartFolderEdits = "smart-folder editing";
constexpr std::string_view kPacks = "pack export and import";
}  // namespace

CommandResult create_folder(const CommandContext&, Args&) { return missing("create_folder", kFolderEdits); }
CommandResult mutate_folder(const CommandContext&, Args&) { return missing("mutate_folder", kFolderEdits); }
CommandResult create_smart_folder(const CommandContext&, Args&) {
  return missing("create_smart_folder", kSmartFolderEdits);
}
CommandResult mutate_smart_folder(const CommandContext&, Args&) {
  return missing("mutate_smart_folder", kSmartFolderEdits);
}
CommandResult export_pack(const CommandContext&, Args&) { return missing("export_pack", kPacks); }
CommandResult import_pack(const CommandContext&, Args&) { return missing("import_pack", kPacks); }

}  // namespace kavix::app::commands
