// Runs commands through the dispatcher with no window. Reads JSON lines
//   {"cmd": "<name>", "args": {...}, "window": "main"}
// from standard input and prints one line per call, {"ok": <answer>} or
// {"error": "<message>"}, in order; events emitted meanwhile print as
// {"event": "<name>", "payload": <payload>}. The profile comes from
// KAVIX_DESKTOP_PROFILE, as in the program.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatch.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"

namespace {

using namespace kavix;

std::mutex g_out;

void print_line(std::string line) {
  line.push_back('\n');
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string json_string(std::string_view s) {
  std::string out;
  json::StringOut w{out};
  json::write_string(w, s);
  return out;
}

// No windows here: every window request fails, which the preview command
// only logs.
class NoWindows : public app::WindowService {
 public:
  bool has_window(std::string_view) override { return false; }
  Result<void> focus_window(std::string_view) override { return fail("kavix_call has no windows"); }
  Result<void> create_window(const app::WindowSpec&) override { return fail("kavix_call has no windows"); }
  Result<std::string> window_url(std::string_view) override { return fail("kavix_call has no windows"); }
};

class NoDesktop : public app::Opener {
 public:
  Result<void> file_action(app::FileAction, const std::string&) override { return fail("kavix_call has no desktop"); }
};

class PrintingServices : public app::Services {
 public:
  void emit(std::string_view event, std::string payload) override {
    // A payload that is not JSON would break the line format: print it as a string.
    if (!json::parse_value_text(payload)) payload = json_string(payload);
    print_line("{\"event\":" + json_string(event) + ",\"payload\":" + payload + "}");
  }
  app::WindowService& windows() override { return windows_; }
  app::Opener& opener() override { return opener_; }
  std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }

 private:
  NoWindows windows_;
  NoDesktop opener_;
};

std::string answer_line(const app::CommandResult& r) {
  if (r) return "{\"ok\":" + *r + "}";
  return "{\"error\":" + json_string(r.error()) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  app::SetupValues values;
  for (int i = 1; i < argc; ++i) values.args.emplace_back(argv[i]);
  auto made = app::setup_app(std::move(values), app::Environment::from_process(),
                             std::make_shared<PrintingServices>());
  if (!made) {
    std::fprintf(stderr, "[kavix] setup failed: %s\n", made.error().display().c_str());
    return 1;
  }
  const app::AppHandle handle = std::move(*made);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = json::parse_value_bytes(line);
    if (!parsed || !parsed->is_object()) {
      print_line(answer_line(std::unexpected("kavix_call: not a JSON object: " +
                                             (parsed ? std::string("wrong type") : parsed.error().display()))));
      continue;
    }
    auto& obj = parsed->as_object();
    const json::Value* cmd = obj.find("cmd");
    if (cmd == nullptr || !cmd->is_string()) {
      print_line(answer_line(std::unexpected(std::string("kavix_call: \"cmd\" must be a string"))));
      continue;
    }
    json::Value args = obj.find("args") ? std::move(*obj.find("args")) : json::Value(json::Object());
    const json::Value* window = obj.find("window");
    std::string label = window && window->is_string() ? window->as_string() : "main";
    const std::string name = cmd->as_string();

    std::mutex m;
    std::condition_variable cv;
    std::optional<app::CommandResult> result;
    const bool handled = app::dispatch_command(
        handle, app::CommandCall{name, std::move(args), std::move(label), [&](app::CommandResult r) {
                                   std::lock_guard lock(m);
                                   result = std::move(r);
                                   cv.notify_all();
                                 }});
    if (!handled) {
      // What the shell answers for a name the dispatcher does not know.
      print_line(answer_line(std::unexpected("Command " + name + " not found")));
      continue;
    }
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return result.has_value(); });
    print_line(answer_line(*result));
  }
  // Detached jobs may still run: leave without static destructors, as the program does.
  std::fflush(stdout);
  _exit(0);
}
