// Runs the real `vemo` binary in a child process, for tests of what only a whole
// process shows: its exit status, its output and its peak resident memory.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace vemo::testing {

struct ChildRun {
  int status = -1;      // the exit status, or -1 when a signal ended the child
  int signal = 0;       // the signal that ended it, if one did
  std::string out;
  std::string err;
  long peak_kb = 0;     // the child's peak resident memory
};

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `source` to a file and runs `vemo run` on it with `extra_env` added to the
// environment. The sanitizer build keeps freed memory aside for a while, which would
// count as resident; the child is asked not to.
inline ChildRun run_vemo_source(const std::string& source, const std::vector<std::string>& extra_env = {}) {
  static int runs = 0;
  const std::string stem = ::testing::TempDir() + "vemo_child_" + std::to_string(::getpid()) + "_" + std::to_string(++runs);
  const std::string script = stem + ".vemo", out = stem + ".out", err = stem + ".err";
  std::ofstream(script, std::ios::binary) << source;

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
  env.emplace_back("ASAN_OPTIONS=quarantine_size_mb=0");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = VEMO_BINARY, run = "run";
  std::string script_arg = script;
  char* argv[] = {binary.data(), run.data(), script_arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ChildRun result;
  if (spawned != 0) {
    ADD_FAILURE() << "could not start " << binary;
    return result;
  }
  int wstatus = 0;
  struct rusage usage {};
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.peak_kb = usage.ru_maxrss;
  result.out = read_whole_file(out);
  result.err = read_whole_file(err);
  ::unlink(script.c_str());
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return result;
}

}  // namespace vemo::testing
