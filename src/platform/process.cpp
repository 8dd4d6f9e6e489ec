#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/log.hpp"
#include "base/try.hpp"

extern char** environ;

namespace kavix::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Everything the child needs, made before it starts: between vfork and exec
// it makes only async-signal-safe calls, and allocates nothing.
struct ExecPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // nullptr: the parent's
  int streams[3] = {-1, -1, -1};
  pid_t parent = 0;
  unsigned open_max = 0;  // for closing descriptors where close_range is missing
  sigset_t no_signals;
};

[[noreturn]] void child_failed(volatile int* failed, int err) {
  *failed = err;
  ::_exit(127);
}

// The child until exec. It shares the parent's memory until then (vfork):
// the only thing it writes there is `failed`, the errno of a step that failed.
// Never inlined: its locals must not share stack slots with the parent's.
[[noreturn]] __attribute__((noinline)) void exec_child(const ExecPlan& plan, volatile int* failed) {
  // The child ends with the program, even one that crashed or was killed.
  // It fires when the starting thread ends; that thread waits for the child.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(failed, errno);
  if (::getppid() != plan.parent) ::_exit(127);  // the program ended before that took hold
  if (::setpgid(0, 0) != 0) child_failed(failed, errno);
  // No handler of the program runs here; the signals that cannot change refuse, harmlessly.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &default_action, nullptr);
  for (int target = 0; target < 3; ++target) {
    const int fd = plan.streams[target];
    if (fd == target) {
      // Kept as it is: only the close-on-exec mark goes.
      if (::fcntl(fd, F_SETFD, 0) != 0) child_failed(failed, errno);
    } else if (fd >= 0) {
      if (::dup2(fd, target) < 0) child_failed(failed, errno);
    } else {
      const int null = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (null < 0) child_failed(failed, errno);
      if (null != target) {
        if (::dup2(null, target) < 0) child_failed(failed, errno);
        ::close(null);
      }
    }
  }
  if (::close_range(3, ~0U, 0) != 0)
    for (unsigned fd = 3; fd < plan.open_max; ++fd) ::close(static_cast<int>(fd));
  if (plan.cwd && ::chdir(plan.cwd) != 0) child_failed(failed, errno);
  ::sigprocmask(SIG_SETMASK, &plan.no_signals, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  child_failed(failed, errno);
}

// Starts the child; the error is the errno of the step that failed.
Result<pid_t> start_child(const ExecPlan& plan) {
  // Blocked until the child has put every handler back to the default: a
  // handler of the program must never run in the child, which shares its
  // memory until exec.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  volatile int failed = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) exec_child(plan, &failed);
  const int vfork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return std::unexpected(errno_error(vfork_errno));
  if (const int err = failed; err != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errno_error(err));
  }
  return pid;
}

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
  std::string program = spec.program.string();
  std::vector<std::string> args = spec.args;
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

  ExecPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = spec.cwd ? cwd.c_str() : nullptr;
  plan.streams[0] = spec.stdin_fd;
  plan.streams[1] = spec.stdout_fd;
  plan.streams[2] = spec.stderr_fd;
  plan.parent = ::getpid();
  struct rlimit files = {1024, 1024};
  (void)::getrlimit(RLIMIT_NOFILE, &files);
  plan.open_max = static_cast<unsigned>(std::min<rlim_t>(files.rlim_cur, rlim_t{1} << 20));
  sigemptyset(&plan.no_signals);

  const Clock::time_point deadline = Clock::now() + limit;
  const pid_t pid = KAVIX_TRY(start_child(plan));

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
