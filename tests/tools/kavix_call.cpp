// Runs commands through the dispatcher with no window. Reads JSON lines
//   {"cmd": "<name>", "args": {...}, "window": "main"}
// from standard input and prints one line per call, {"ok": <answer>} or
// {"error": "<message>"}, in order; events emitted meanwhile print as
// {"event": "<name>", "payload": <payload>}. The profile comes from
// KAVIX_DESKTOP_PROFILE, as in the program.
//
// A line {"media": "/<kind>/<id>?library=<root>", "out": "<file>"} sends the
// request through the media scheme's handler as the program does, writes the
// body to the file and prints {"status": …, "contentType": …, "length": …}.

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatch.hpp"
#include "app/media_host.hpp"
#include "base/fd.hpp"
#include "base/fd_read.hpp"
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

// The answer of one media request, its body written to `out`.
std::string media_line(const app::AppHandle& handle, const std::string& request, const std::string& out,
                       std::string window) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<media::MediaResponse> answer;
  app::route_media_request(handle, "veduvazi://localhost" + request, std::move(window),
                           [&](media::MediaResponse r) {
                             std::lock_guard lock(m);
                             answer = std::move(r);
                             cv.notify_all();
                           });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return answer.has_value(); });
  std::string body = std::move(answer->body);
  if (answer->file) {
    // A streamed answer: read it as the shell would.
    (void)::lseek(answer->file.get(), 0, SEEK_SET);
    auto n = read_to_end(answer->file.get(), body, UINT64_MAX - 1);
    if (!n) return answer_line(std::unexpected("kavix_call: cannot read the streamed body: " + n.error().display()));
    body.resize(*n);
  }
  UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd || !write_all(fd.get(), body)) return answer_line(std::unexpected("kavix_call: cannot write " + out));
  return "{\"status\":" + std::to_string(answer->status) + ",\"contentType\":" + json_string(answer->content_type) +
         ",\"length\":" + std::to_string(body.size()) + "}";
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
    const json::Value* window = obj.find("window");
    std::string label = window && window->is_string() ? window->as_string() : "main";
    if (const json::Value* media = obj.find("media")) {
      const json::Value* out = obj.find("out");
      if (!media->is_string() || out == nullptr || !out->is_string()) {
        print_line(answer_line(std::unexpected(std::string("kavix_call: \"media\" and \"out\" must be strings"))));
        continue;
      }
      print_line(media_line(handle, media->as_string(), out->as_string(), std::move(label)));
      continue;
    }
    const json::Value* cmd = obj.find("cmd");
    if (cmd == nullptr || !cmd->is_string()) {
      print_line(answer_line(std::unexpected(std::string("kavix_call: \"cmd\" must be a string"))));
      continue;
    }
    json::Value args = obj.find("args") ? std::move(*obj.find("args")) : json::Value(json::Object());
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
