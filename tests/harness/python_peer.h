// The distribution's python3 as a reference tool in a unit test: a program run as a real
// child process, its standard output and exit status returned.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "native/child_process.h"

namespace vemo::test {

struct PythonRun {
  int code = -1;
  std::string out;
};

// `/usr/bin/python3 args...`; the test fails when it cannot start.
inline PythonRun run_python(const std::vector<std::string>& args) {
  auto c = start_child("/usr/bin/python3", args, {});
  if (!c) {
    ADD_FAILURE() << c.error();
    return {};
  }
  PythonRun r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(c->out_fd, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close_fd(c->out_fd);
  close_fd(c->err_fd);
  close_fd(c->pidfd);
  int status = 0;
  ::waitpid(c->pid, &status, 0);
  r.code = exit_code_of(status);
  return r;
}

}  // namespace vemo::test
