// The safe start of a child: clean signal state, no inherited descriptors, the
// environment as it is at the start.
#include "native/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/env.h"

namespace vemo {
namespace {

struct Finished {
  int code;
  std::string out;
};

Finished run_to_end(ChildProcess c) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(c.out_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close_fd(c.out_fd);
  close_fd(c.err_fd);
  close_fd(c.pidfd);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  return {exit_code_of(status), out};
}

Finished run(const std::string& script) {
  auto c = start_child("sh", {"-c", script}, {});
  if (!c) {
    ADD_FAILURE() << c.error();
    return {-1, ""};
  }
  return run_to_end(*c);
}

TEST(ChildProcess, StartsWithNoSignalBlockedOrIgnored) {
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &before), 0);

  // The shell's own view, before any command of its own could change it. Bits 31 and
  // up belong to the C library's threads.
  Finished f = run("for k in SigBlk SigIgn; do m=$(grep \"^$k\" /proc/self/status | cut -f2); "
                   "echo $k $((0x$m & 0x7fffffff)); done");
  ::sigaction(SIGUSR2, &before, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(f.out, "SigBlk 0\nSigIgn 0\n");
}

TEST(ChildProcess, InheritsNoDescriptorOfAnotherChild) {
  auto first = start_child("sleep", {"5"}, {});
  ASSERT_TRUE(bool(first)) << first.error();
  auto second = start_child("sleep", {"5"}, {});
  ASSERT_TRUE(bool(second)) << second.error();
  // Once the program has started, it holds its three standard descriptors and nothing
  // else (it may open a file of its own for a moment while it starts).
  std::string dir = "/proc/" + std::to_string(second->pid) + "/fd";
  const std::set<std::string> standard = {"0", "1", "2"};
  std::set<std::string> fds;
  for (int attempt = 0; attempt < 200 && fds != standard; ++attempt) {
    ::usleep(5000);
    fds.clear();
    for (const auto& entry : std::filesystem::directory_iterator(dir)) fds.insert(entry.path().filename().string());
  }
  EXPECT_EQ(fds, standard);
  for (ChildProcess* c : {&*first, &*second}) {
    ::kill(c->pid, SIGKILL);
    run_to_end(*c);
  }
}

TEST(ChildProcess, SeesTheEnvironmentAndPathOfTheMoment) {
  ASSERT_TRUE(env_set("VEMO_CHILD_PROBE", "one") );
  EXPECT_EQ(run("echo $VEMO_CHILD_PROBE").out, "one\n");
  ASSERT_TRUE(env_set("VEMO_CHILD_PROBE", "two") );
  EXPECT_EQ(run("echo $VEMO_CHILD_PROBE").out, "two\n");
  (void)env_unset("VEMO_CHILD_PROBE");

  auto path = env_get("PATH");
  ASSERT_TRUE(bool(path));
  ASSERT_TRUE(env_set("PATH", "/nonexistent") );
  auto missing = start_child("sh", {"-c", "true"}, {});
  (void)env_set("PATH", path->value_or("/usr/bin:/bin"));
  ASSERT_FALSE(bool(missing));
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, OwnGroupLeadsItsGroup) {
  auto c = start_child("sh", {"-c", "cut -d' ' -f5 /proc/$$/stat"}, ChildOptions{.own_group = true});
  ASSERT_TRUE(bool(c)) << c.error();
  pid_t pid = c->pid;
  Finished f = run_to_end(*c);
  EXPECT_EQ(std::stol(f.out), pid);
}

}  // namespace
}  // namespace vemo
