#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/log.hpp"

extern char** environ;

namespace kavix::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct SpawnAttrs {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttrs() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;
};

// Waits for `pid` until `deadline`; true when it ended (and was reaped).
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return true;  // nothing left to wait for
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (pidfd) {
      struct pollfd p{pidfd.get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
    }
  }
}

std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : spec.env) replaced = replaced || k == key;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : spec.env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

Result<ChildEnd> run_child(const ChildSpec& spec, std::chrono::milliseconds limit) {
  SpawnAttrs s;
  auto std_stream = [&](int fd, int target) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&s.actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  };
  std_stream(spec.stdin_fd, 0);
  std_stream(spec.stdout_fd, 1);
  std_stream(spec.stderr_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&s.actions, spec.cwd->c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);

  std::string program = spec.program.string();
  std::vector<std::string> args = spec.args;
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const Clock::time_point deadline = Clock::now() + limit;
  if (const int rc = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), envp.data()); rc != 0)
    return std::unexpected(errno_error(rc));

  ChildEnd end;
  const bool ended = wait_until(pid, deadline, end.status);
  // The whole group goes, whether the child ended or not.
  (void)::kill(-pid, SIGKILL);
  if (!ended) {
    end.timed_out = true;
    // Killed: it ends at once, but this wait too has a bound.
    if (!wait_until(pid, Clock::now() + std::chrono::seconds(5), end.status))
      log_line("子进程 " + std::to_string(pid) + " 在 SIGKILL 后仍未结束");
  }
  return end;
}

}  // namespace kavix::platform
