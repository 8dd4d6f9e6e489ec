// Commands whose subsystems have not landed. Each owner moves its commands
// into its own file and removes them here.

#include "app/command_handlers.hpp"

namespace kavix::app::commands {

namespace {
CommandResult missing(std::string_view name, std::string_view piece) {
  return command_error(std::string(name) + " is not available yet: " + std::string(piece) + " has not landed");
}
constexpr std::string_view kPacks = "pack export and import";
constexpr std::string_view kLocalViewer = "the local image viewer";
}  // namespace

CommandResult export_pack(const CommandContext&, Args&) { return missing("export_pack", kPacks); }
CommandResult import_pack(const CommandContext&, Args&) { return missing("import_pack", kPacks); }
CommandResult collect_local_image(const CommandContext&, Args&) {
  return missing("collect_local_image", kLocalViewer);
}
CommandResult get_local_image(const CommandContext&, Args&) { return missing("get_local_image", kLocalViewer); }
CommandResult list_local_images(const CommandContext&, Args&) { return missing("list_local_images", kLocalViewer); }

}  // namespace kavix::app::commands
