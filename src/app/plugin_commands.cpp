// The plug-in commands, answered at once on the dispatching thread, so they
// never overlap one another.

#include "app/app_state.hpp"
#include "app/setup.hpp"
#include "app/sync_commands.hpp"
#include "base/try.hpp"
#include "json/writer.hpp"
#include "packs/plugins.hpp"

namespace kavix::app::commands {

// kPluginOrigin is written as a JSON string literal, so the writer supplies the quotes and
// escaping.
CommandResult plugin_base(const CommandContext&, Args&) {
  std::string out;
  json::StringOut w{out};
  json::write_string(w, kPluginOrigin);
  return out;
}

// The listing's failure becomes the command's error text; its success becomes a JSON list.
CommandResult list_plugins(const CommandContext& ctx, Args&) {
  return packs::plugin_list_json(
      KAVIX_TRY_WITH(packs::list_installed_plugins(ctx.state().plugins_dir), command_message));
}

CommandResult install_plugin(const CommandContext& ctx, Args& args) {
  auto path = KAVIX_TRY_WITH(args.text("path"), command_message);
  return packs::plugin_info_json(
      KAVIX_TRY_WITH(packs::install_plugin_package(ctx.state().plugins_dir, path), command_message));
}

// On success the answer is the JSON literal null.
CommandResult uninstall_plugin(const CommandContext& ctx, Args& args) {
  auto id = KAVIX_TRY_WITH(args.text("id"), command_message);
  KAVIX_TRY_WITH(packs::remove_plugin(ctx.state().plugins_dir, id), command_message);
  return std::string("null");
}

}  // namespace kavix::app::commands
