// Runs the real `vemo` binary in a directory of its own, with arguments, added
// environment and standard input, and collects what it printed.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace vemo::test {

struct BinaryRun {
  std::string out;
  std::string err;
  int status = -1;  // -1 when a signal ended the process
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment of the test, without the variables the driver itself sets, plus `extra`.
inline std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  // A variable the test sets replaces the one the test process inherited.
  auto overridden = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& e : extra)
      if (e.rfind(name, 0) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("VEMO_", 0) == 0 || overridden(entry)) continue;
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Any program: an executable that `vemo build` wrote runs the same way.
inline BinaryRun run_program_in(const std::string& program, const std::string& dir,
                                const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                const std::string& stdin_text = {}) {
  static int runs = 0;
  const std::string stem = ::testing::TempDir() + "vemo_cli_" + std::to_string(::getpid()) + "_" + std::to_string(++runs);
  const std::string in = stem + ".in", out = stem + ".out", err = stem + ".err";
  std::ofstream(in, std::ios::binary) << stdin_text;

  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(env);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    int fd_in = ::open(in.c_str(), O_RDONLY);
    int fd_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fd_err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(fd_in, 0);
    ::dup2(fd_out, 1);
    ::dup2(fd_err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  BinaryRun result;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = slurp(out);
  result.err = slurp(err);
  ::unlink(in.c_str());
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return result;
}

inline BinaryRun run_vemo_in(const std::string& dir, const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}, const std::string& stdin_text = {}) {
  return run_program_in(VEMO_BINARY, dir, args, env, stdin_text);
}

// The same with a time limit: a run that would wait for ever is killed after `seconds`
// and ends with a failing status, so the test fails instead of hanging.
inline BinaryRun run_vemo_within(int seconds, const std::string& dir, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env = {}) {
  std::vector<std::string> limited = {"-s", "KILL", std::to_string(seconds), VEMO_BINARY};
  limited.insert(limited.end(), args.begin(), args.end());
  return run_program_in("/usr/bin/timeout", dir, limited, env);
}

}  // namespace vemo::test
