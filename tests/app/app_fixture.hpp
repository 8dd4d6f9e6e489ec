#pragma once

// An application state with no window: a profile in a temporary folder and
// services that record what the commands ask of the shell.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/dispatch.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"
#include "fixtures/library_builder.hpp"

namespace kavix::app::testing {

class FakeWindows : public WindowService {
 public:
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return labels_.contains(std::string(label));
  }
  Result<void> focus_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    focused.emplace_back(label);
    changed_.notify_all();
    if (refuse_focus) return fail("focus refused");
    return {};
  }
  Result<void> create_window(const WindowSpec& spec) override {
    std::lock_guard lock(mutex_);
    if (!labels_.insert(spec.label).second) return fail("a window labelled " + spec.label + " already exists");
    created.push_back(spec);
    changed_.notify_all();
    return {};
  }
  Result<std::string> window_url(std::string_view) override { return std::string("app://localhost/index.html"); }

  void close(const std::string& label) {
    std::lock_guard lock(mutex_);
    labels_.erase(label);
  }
  // Waits until `done` holds (checked under the lock), at most a generous while.
  template <class F>
  bool wait_until(F done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), done);
  }

  // Guarded by the lock; read after wait_until.
  std::vector<WindowSpec> created;
  std::vector<std::string> focused;
  bool refuse_focus = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> labels_;
};

// Records what the desktop was asked to do; `refuse` makes it fail.
class FakeOpener : public Opener {
 public:
  Result<void> file_action(FileAction action, const std::string& path) override {
    std::lock_guard lock(mutex_);
    if (refuse) return fail("desktop refused");
    actions.emplace_back(action, path);
    return {};
  }
  std::vector<std::pair<FileAction, std::string>> actions;
  bool refuse = false;

 private:
  std::mutex mutex_;
};

class FakeServices : public Services {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), std::move(payload));
  }
  WindowService& windows() override { return windows_; }
  Opener& opener() override { return opener_; }
  std::optional<std::filesystem::path> resource_dir() override { return resource; }

  FakeWindows& fake_windows() { return windows_; }
  FakeOpener& fake_opener() { return opener_; }
  std::optional<std::filesystem::path> resource;
  std::vector<std::pair<std::string, std::string>> events;

 private:
  std::mutex mutex_;
  FakeWindows windows_;
  FakeOpener opener_;
};

inline Environment profile_env(const std::filesystem::path& profile) {
  Environment env;
  env.desktop_profile = profile.string();
  return env;
}

struct TestApp {
  fixtures::TempDir tmp;
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
  AppHandle app;

  explicit TestApp(std::vector<std::string> args = {}) : TestApp(SetupValues{std::move(args), std::nullopt, false}) {}
  // The viewer mode on `image`, as the program starts on one image file.
  TestApp(SetupValues values, SetupHooks hooks = {}) {
    auto made = setup_app(std::move(values), profile_env(tmp.path() / "profile"), services, std::move(hooks));
    if (!made) ADD_FAILURE() << made.error().display();
    else app = std::move(*made);
  }
  std::filesystem::path profile() const { return tmp.path() / "profile"; }
  // A job still finishing on one of the app's pools may hold the last
  // reference; the app would then end on that pool's own thread, which cannot
  // join itself and runs on past the test. Let the jobs go first, so the app
  // ends here and every pool thread is joined.
  ~TestApp() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app.use_count() > 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (app.use_count() > 1) ADD_FAILURE() << "the app is still held by " << app.use_count() - 1 << " owners";
  }
};

// Collects the one answer of a call.
class AnswerBox {
 public:
  Responder responder() {
    return [self = state_](CommandResult r) {
      std::lock_guard lock(self->mutex);
      ++self->answers;
      self->result = std::move(r);
      self->cv.notify_all();
    };
  }
  // The answer, once it has come; a test that never gets one fails instead of hanging.
  CommandResult wait() {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state_->result.has_value(); })) {
      ADD_FAILURE() << "no answer";
      return std::unexpected(std::string("<no answer>"));
    }
    return *state_->result;
  }
  int answers() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::optional<CommandResult> result;
    int answers = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Dispatches one call and waits for its answer.
inline CommandResult call(const AppHandle& app, std::string name, json::Value args, std::string window = "main") {
  AnswerBox box;
  const bool handled = dispatch_command(app, CommandCall{name, std::move(args), std::move(window), box.responder()});
  if (!handled) {
    ADD_FAILURE() << name << " not handled";
    return std::unexpected(std::string("<not handled>"));
  }
  return box.wait();
}

inline json::Value object(std::vector<json::Object::Member> members) {
  return json::Value(json::Object::from_members(std::move(members)));
}

}  // namespace kavix::app::testing
