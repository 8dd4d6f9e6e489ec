/*
 * Answers four synchronous commands from AppState or fixed values as JSON text; each string passes
 * through the JSON writer, which does the quoting and escaping, and a token renewal failure is
 * rewrapped by command_message.
 */
#include "app/sync_commands.hpp"

#include "app/app_state.hpp"
#include "app/capture_config.hpp"
#include "app/setup.hpp"
#include "base/try.hpp"
#include "json/writer.hpp"

namespace kavix::app::commands {

namespace {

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

CommandResult protocol_base(const CommandContext&, Args&) { return json_string(kMediaOrigin); }

CommandResult initial_library(const CommandContext& ctx, Args&) {
  const auto& library = ctx.state().startup_library;
  // An unset start-up library answers the JSON literal null, not an empty string.
  return library ? json_string(*library) : std::string("null");
}

CommandResult regenerate_capture_token(const CommandContext& ctx, Args&) {
  return json_string(KAVIX_TRY_WITH(renew_capture_token(ctx.state()), command_message));
}

}  // namespace kavix::app::commands
