// Child programs: what a child starts with, and that it ends with the program
// that started it, however that program ends.
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/forked_case.hpp"
#include "fixtures/library_builder.hpp"
#include "fixtures/processes.hpp"
#include "platform/imaging/decode_helper.hpp"
#include "platform/imaging/helper_protocol.hpp"

namespace kavix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildSpec plain_child(fs::path program, std::optional<fs::path> cwd = std::nullopt, int stdin_fd = -1) {
  return {.program = std::move(program),
          .args = {},
          .env = {},
          .cwd = std::move(cwd),
          .stdin_fd = stdin_fd,
          .stdout_fd = -1,
          .stderr_fd = -1};
}

// The ignored-signal mask of a /proc status line, less glibc's own two
// signals (32 and 33): no program can change them through the C library, and
// whether they arrive ignored depends on how this test itself was started.
std::string without_libc_signals(std::string text) {
  const std::string key = "SigIgn:\t";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return text;
  const std::size_t from = at + key.size();
  const std::size_t end = text.find('\n', from);
  const std::uint64_t mask = std::stoull(text.substr(from, end - from), nullptr, 16) & ~std::uint64_t{0x180000000};
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(mask));
  return text.replace(from, end - from, hex);
}

std::string memfd_text(int fd) {
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// The child sees its arguments, its environment and folder, the three
// streams it was given and nothing else, no blocked or ignored signal, and a
// process group of its own, whatever the starting thread had.
TEST(ChildProcess, StartsWithOnlyWhatItWasGiven) {
  fixtures::TempDir tmp;
  const fs::path input = tmp.path() / "input.txt";
  fixtures::write_file(input, "line from stdin\n");
  // All inheritable: only the three given ones may reach the child, as 0, 1 and 2.
  const int in = ::open(input.c_str(), O_RDONLY);
  const int out = ::memfd_create("kavix-test-out", 0);
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  ASSERT_GE(stray, 0);

  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  struct sigaction ignore {
  }, old_usr2{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_usr2), 0);

  // The masks are read first and by the shell itself, with builtins only: a
  // shell blocks every signal around each fork and wait, and clears its mask
  // after, which would hide a mask it was started with.
  const std::string script =
      "while read key value; do case $key in SigBlk:|SigIgn:) printf '%s\\t%s\\n' $key $value;; esac; "
      "done < /proc/$$/status; "
      "echo \"args=$*\"; echo \"env=$KAVIX_TEST_VALUE\"; echo \"cwd=$(pwd -P)\"; "
      "read line; echo \"stdin=$line\"; echo fds:; ls /proc/$$/fd; "
      "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\" ] && echo group=own; echo to-stderr >&2";
  const ChildSpec spec{.program = "/bin/sh",
                       .args = {"-c", script, "sh", "one", "two"},
                       .env = {{"KAVIX_TEST_VALUE", "given"}},
                       .cwd = tmp.path(),
                       .stdin_fd = in,
                       .stdout_fd = out,
                       .stderr_fd = -1};
  const auto end = run_child(spec, 20s);

  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  const std::string text = without_libc_signals(memfd_text(out));
  ::close(in);
  ::close(out);
  ::close(stray);

  ASSERT_TRUE(end) << end.error().display();
  ASSERT_FALSE(end->timed_out);
  EXPECT_TRUE(WIFEXITED(end->status) && WEXITSTATUS(end->status) == 0) << end->status;
  EXPECT_EQ(text,
            "SigBlk:\t0000000000000000\n"
            "SigIgn:\t0000000000000000\n"
            "args=one two\n"
            "env=given\n"
            "cwd=" +
                fs::canonical(tmp.path()).string() +
                "\n"
                "stdin=line from stdin\n"
                "fds:\n0\n1\n2\n"
                "group=own\n");
}

// The step that failed in the child is the answer; the child is reaped.
TEST(ChildProcess, AChildThatCannotStartIsTheSystemsError) {
  fixtures::TempDir tmp;
  struct Case {
    const char* name;
    ChildSpec spec;
    int err;
  };
  const Case cases[] = {
      {"no such program", plain_child(tmp.path() / "missing"), ENOENT},
      {"no such folder", plain_child("/bin/true", tmp.path() / "missing"), ENOENT},
      {"a folder for a program", plain_child(tmp.path()), EACCES},
  };
  // In a child of the test, which has no other children to reap.
  const std::string outcome = fixtures::run_in_child([&]() -> std::string {
    for (const Case& c : cases) {
      const auto end = run_child(c.spec, 20s);
      if (end) return std::string(c.name) + ": started";
      if (end.error().display() != std::strerror(c.err))
        return std::string(c.name) + ": " + end.error().display();
    }
    if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) return "a child was left to reap";
    return "";
  });
  EXPECT_EQ(outcome, "");
}

// What a test reads of another process: its name (which may hold ") "), its
// parent and state while it runs and once it ended, and nothing, never an
// exception, once it is reaped.
TEST(ProcessFixtures, ReadsAnotherProcessUntilItIsGone) {
  const std::string odd = "a) b (c";
  fixtures::OwnedProcess other(::fork());
  ASSERT_GE(other.pid(), 0);
  if (other.pid() == 0) {
    ::prctl(PR_SET_NAME, odd.c_str());
    for (;;) ::pause();
  }
  std::optional<fixtures::ProcStat> running;
  for (int i = 0; i < 250 && !(running && running->name == odd); ++i) {
    std::this_thread::sleep_for(20ms);
    running = fixtures::proc_stat(other.pid());
  }
  ASSERT_TRUE(running);
  EXPECT_EQ(running->name, odd);
  EXPECT_EQ(running->ppid, ::getpid());
  EXPECT_NE(running->state, 'Z');

  const pid_t pid = other.pid();
  ::kill(pid, SIGKILL);
  std::optional<fixtures::ProcStat> ended;
  for (int i = 0; i < 250 && !(ended && ended->state == 'Z'); ++i) {
    std::this_thread::sleep_for(20ms);
    ended = fixtures::proc_stat(pid);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, 'Z');

  other.kill_and_reap();
  EXPECT_FALSE(fixtures::proc_stat(pid));
  EXPECT_FALSE(fixtures::read_proc_file(pid, "status"));
  const auto listed = fixtures::process_ids();
  EXPECT_EQ(std::find(listed.begin(), listed.end(), pid), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), ::getpid()), listed.end());
}

// The pid of the child `parent` has started, once it runs `name`; 0 if none
// does within a few seconds.
pid_t started_child(pid_t parent, const std::string& name) {
  for (int i = 0; i < 250; ++i) {
    for (const pid_t pid : fixtures::process_ids()) {
      const auto stat = fixtures::proc_stat(pid);
      if (stat && stat->ppid == parent && stat->name == name) return pid;
    }
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

// In a child of the test: a "program" starts a child that blocks reading a
// pipe nobody closes, and is killed with SIGKILL while it waits for it. This
// process takes in the orphans (a subreaper), so it sees when the child ends
// and can end one that does not. Both are ended on every way out: the program
// holds the outcome pipe, so one left running would hold back the answer.
std::string child_outlives_killed_program(const std::function<void(int)>& start, const std::string& name) {
  return fixtures::run_in_child(
      [&]() -> std::string {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return "cannot take in orphans";
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return "no pipe";
        fixtures::OwnedProcess program(::fork());
        if (program.pid() < 0) return "no fork";
        if (program.pid() == 0) {
          start(pipe_fds[0]);
          ::_exit(0);
        }
        fixtures::OwnedProcess child(started_child(program.pid(), name));
        program.kill_and_reap();
        if (child.pid() == 0) return name + " never started";
        const auto status = child.reap_within(5000);
        if (!status) return name + " still ran 5 s after its program was killed";
        return WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL ? "" : name + " ended on its own";
      },
      {.wall = 30s});
}

TEST(ChildProcess, EndsWhenTheProgramThatStartedItIsKilled) {
  struct Case {
    std::string name;  // as the kernel shows it: at most 15 bytes
    std::function<void(int)> start;
  };
  const Case cases[] = {
      {"kavix-imaging-h",
       [](int fd) { (void)helper_decode(fd, {.mode = helper_protocol::kHeifDecode, .wall = 60s}); }},
      {"cat", [](int fd) { (void)run_child(plain_child("/bin/cat", std::nullopt, fd), 60s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(child_outlives_killed_program(c.start, c.name), "");
  }
}

}  // namespace
}  // namespace kavix::platform
