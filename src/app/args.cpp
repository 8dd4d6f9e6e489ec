/*
 * Implements the key-by-key argument reader. Every typed getter is record or optional_record with
 * a value reader, and all of them go through take, which removes the key's value and refuses a
 * repeated key. It also splits the program's command line into the automation flag, the help
 * request and the remaining arguments, and holds the usage text.
 */
#include "app/args.hpp"

#include "base/try.hpp"
#include "json/messages.hpp"
#include "json/tree.hpp"

namespace kavix::app {

Error invalid_args(std::string_view command, std::string_view key, Error reason) {
  // For command "list" and key "params" the context reads "invalid args `params` for command
  // `list`". It is set over the reason, which stays as its cause.
  std::string outer = "invalid args `";
  outer += key;
  outer += "` for command `";
  outer += command;
  outer += '`';
  return std::move(reason).context(std::move(outer));
}

Error missing_key(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason += command;
  reason += " missing required key ";
  reason += key;
  // A missing "path" for "open" gives the context for `path` over the reason "command open missing
  // required key path".
  return invalid_args(command, key, Error(std::move(reason)));
}

Args::Args(std::string command, json::Value args) : command_(std::move(command)), args_(std::move(args)) {}

Result<std::optional<json::Value>> Args::take(std::string_view key) {
  // Non-object arguments, such as null or an array, answer none for every key, so required keys
  // then fail as missing.
  if (!args_.is_object()) return std::nullopt;
  json::Object& object = args_.as_object();
  json::Value* v = object.find(key);
  if (v == nullptr) return std::nullopt;
  if (object.repeated(key))
    return std::unexpected(invalid_args(command_, key, Error(json::duplicate_field(key))));
  // The value is swapped for a default-constructed one rather than erased. The key stays in the
  // object, and a second read does not see the original value.
  return std::optional<json::Value>(std::exchange(*v, json::Value()));
}

namespace {

Result<std::vector<std::string>> read_text_list(json::Value&& v) {
  if (!v.is_array()) return std::unexpected(json::type_error(v, json::kExpectSeq));
  std::vector<std::string> out;
  out.reserve(v.as_array().size());
  for (auto& e : v.as_array()) {
    out.push_back(KAVIX_TRY(json::tree_string(std::move(e))));
  }
  return out;
}

}  // namespace

Result<std::string> Args::text(std::string_view key) {
  return record<std::string>(key, [](json::Value&& v) { return json::tree_string(std::move(v)); });
}

Result<int64_t> Args::integer(std::string_view key) {
  return record<int64_t>(key, [](json::Value&& v) { return json::tree_i64(v); });
}

Result<bool> Args::boolean(std::string_view key) {
  return record<bool>(key, [](json::Value&& v) { return json::tree_bool(v); });
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) {
  return record<std::vector<std::string>>(key, read_text_list);
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) {
  return optional_record<std::string>(key, [](json::Value&& v) { return json::tree_string(std::move(v)); });
}

Result<std::optional<bool>> Args::optional_bool(std::string_view key) {
  return optional_record<bool>(key, [](json::Value&& v) { return json::tree_bool(v); });
}

Result<std::optional<std::vector<std::string>>> Args::optional_text_list(std::string_view key) {
  return optional_record<std::vector<std::string>>(key, read_text_list);
}

namespace {

constexpr std::string_view kAutomationSwitch = "--automation";
constexpr std::string_view kHelpSwitch = "--help";

constexpr std::string_view kUsage =
    "Usage: kavix [--library <path>] [--view <image> | <image>] [--automation]\n"
    "\n"
    "Browses and edits asset libraries kept on disk.\n"
    "\n"
    "Options:\n"
    "  --library <path>  open this library at start\n"
    "  --view <image>    run as the image viewer on <image> and its folder\n"
    "  <image>           as the only argument, a supported image: the same as --view <image>\n"
    "  --automation      let a WebDriver session drive the main window\n"
    "  --help            print this text and exit\n"
    "\n"
    "Environment:\n"
    "  KAVIX_LIBRARY          the library to open at start when --library is not given\n"
    "  KAVIX_DESKTOP_PROFILE  an absolute folder that holds the program's data, cache and\n"
    "                         web view data instead of the XDG folders\n";

}  // namespace

ProgramArgs read_program_args(std::span<const std::string> args) {
  ProgramArgs out;
  bool value_next = false;
  for (const auto& a : args) {
    if (a == kAutomationSwitch) {
      out.automation = true;
      continue;
    }
    if (a == kHelpSwitch && !value_next) out.help = true;
    // value_next is true only right after a --view or --library that was not itself a value.
    // "--automation" skips this update, so in ["--view", "--automation", "--help"] the flag is
    // dropped, "--help" is still the value of --view, and help stays false.
    value_next = !value_next && (a == "--view" || a == "--library");
    out.rest.push_back(a);
  }
  return out;
}

std::string_view program_usage() { return kUsage; }

}  // namespace kavix::app
