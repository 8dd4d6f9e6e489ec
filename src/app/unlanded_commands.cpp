// Commands whose subsystems have not landed. Each owner moves its commands
// into its own file and removes them here.

#include "app/command_handlers.hpp"

namespace kavix::app::commands {

namespace {
CommandResult missing(std::string_view name, std::string_view piece) {
  return command_error(std::string(name) + " is not available yet: " + std::string(piece) + " has not landed");
}
constexpr std::string_view kPacks = "pack export and import";
}  // namespace

CommandResult export_pack(const CommandContext&, Args&) { return missing("export_pack", kPacks); }
CommandResult import_pack(const CommandContext&, Args&) { return missing("import_pack", kPacks); }

}  // namespace kavix::app::commands
