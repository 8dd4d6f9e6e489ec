#include "app/sync_commands.hpp"

#include "app/app_state.hpp"
#include "app/capture_config.hpp"
#include "app/setup.hpp"
#include "json/writer.hpp"

namespace kavix::app::commands {

namespace {

// Until the plug-in host lands; the argument is still read first.
constexpr std::string_view kPluginsUnavailable = "plug-in host is not available yet";

std::string json_string(std::string_view s) {
  std::string out;
  json::StringOut w{out};
  json::write_string(w, s);
  return out;
}

}  // namespace

CommandResult capture_info(const CommandContext& ctx, Args&) {
  return capture_info_json(locate_capture_extension(ctx.state()));
}

CommandResult plugin_base(const CommandContext&, Args&) { return json_string(kPluginOrigin); }

CommandResult protocol_base(const CommandContext&, Args&) { return json_string(kMediaOrigin); }

CommandResult list_plugins(const CommandContext&, Args&) { return command_error(std::string(kPluginsUnavailable)); }

CommandResult initial_library(const CommandContext& ctx, Args&) {
  const auto& library = ctx.state().startup_library;
  return library ? json_string(*library) : std::string("null");
}

CommandResult install_plugin(const CommandContext&, Args& args) {
  auto path = args.text("path");
  if (!path) return command_error(path.error());
  return command_error(std::string(kPluginsUnavailable));
}

CommandResult uninstall_plugin(const CommandContext&, Args& args) {
  auto id = args.text("id");
  if (!id) return command_error(id.error());
  return command_error(std::string(kPluginsUnavailable));
}

CommandResult regenerate_capture_token(const CommandContext& ctx, Args&) {
  auto token = renew_capture_token(ctx.state());
  if (!token) return command_error(token.error());
  return json_string(*token);
}

}  // namespace kavix::app::commands
