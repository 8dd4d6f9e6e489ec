// Commands whose subsystems have not landed. Each owner moves its commands
// into its own file and removes them here.

#include "app/command_handlers.hpp"

namespace kavix::app::commands {

namespace {
// Builds the shared error text, e.g. missing("create_folder", kFolderEdits) gives "create_folder
// is not available yet: folder editing has not landed"; the command name is passed in as text, not
// taken from the function.
CommandResult missing(std::string_view name, std::string_view piece) {
  return command_error(std::string(name) + " is not available yet: " + std::string(piece) + " has not landed");
}
// One subsystem name per group, so every command of a group reports the same piece.
constexpr std::string_view kFolderEdits = "folder editing";
constexpr std::string_view kSmartFolderEdits = "smart-folder editing";
constexpr std::string_view kLocalViewer = "the local image viewer";
}  // namespace

// Each handler ignores its context and arguments and always answers the error.
CommandResult create_folder(const CommandContext&, Args&) { return missing("create_folder", kFolderEdits); }
CommandResult mutate_folder(const CommandContext&, Args&) { return missing("mutate_folder", kFolderEdits); }
CommandResult create_smart_folder(const CommandContext&, Args&) {
  return missing("create_smart_folder", kSmartFolderEdits);
}
CommandResult mutate_smart_folder(const CommandContext&, Args&) {
  return missing("mutate_smart_folder", kSmartFolderEdits);
}
CommandResult collect_local_image(const CommandContext&, Args&) {
  return missing("collect_local_image", kLocalViewer);
}
CommandResult get_local_image(const CommandContext&, Args&) { return missing("get_local_image", kLocalViewer); }
CommandResult list_local_images(const CommandContext&, Args&) { return missing("list_local_images", kLocalViewer); }

}  // namespace kavix::app::commands
