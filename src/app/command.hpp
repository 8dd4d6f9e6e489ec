#pragma once

// One command call as the shell hands it over, its answer, and what a
// command handler gets to work with.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "json/value.hpp"

namespace kavix::app {

class AppState;
class Args;
class Services;

// Success: the answer as JSON text. Failure: the one message the page receives.
using CommandResult = std::expected<std::string, std::string>;

inline CommandResult command_error(const Error& e) { return std::unexpected(e.display()); }
inline CommandResult command_error(std::string message) { return std::unexpected(std::move(message)); }
// An error as the page receives it; the wrapper of KAVIX_TRY_WITH in handlers.
inline std::string command_message(const Error& e) { return e.display(); }

// Answers the page's pending call. Callable once, from any thread.
using Responder = std::move_only_function<void(CommandResult)>;

struct CommandCall {
  std::string name;
  json::Value args;
  // Label of the calling window.
  std::string window;
  Responder respond;
};

// The shared application state is the program's handle: cheap to copy into
// jobs and threads, and alive as long as any of them holds it.
using AppHandle = std::shared_ptr<AppState>;

struct CommandContext {
  AppHandle app;
  std::string window;

  AppState& state() const { return *app; }
  Services& services() const;
};

// Every handler reads its arguments through `args`, in parameter order, and
// returns its answer; it may throw only what the dispatcher catches (any
// std::exception), which then becomes an error answer.
using CommandHandler = CommandResult (*)(const CommandContext& ctx, Args& args);

}  // namespace kavix::app
