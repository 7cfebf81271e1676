// Starting a child program the one safe way, shared by std.proc and os.exec: no shell, a
// clean signal state, close-on-exec pipes and no other inherited descriptor, and the
// environment as one snapshot taken under the environment lock (PATH is searched in that
// snapshot, so a concurrent os.set_env never shows the child half of a change).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/expected.h"

namespace vemo {

struct ChildProcess {
  pid_t pid = -1;
  int pidfd = -1;  // -1 when the kernel gives none
  int out_fd = -1;  // read ends of the child's stdout and stderr
  int err_fd = -1;
};

struct ChildOptions {
  // The child leads a process group of its own, so a signal to the group reaches its
  // children too.
  bool own_group = false;
};

// The child runs `command` (searched in PATH when it has no slash) with `args` after it;
// stdin is the null device, stdout and stderr are pipes. The error is the system's text.
Expected<ChildProcess> start_child(const std::string& command, const std::vector<std::string>& args,
                                   ChildOptions options);

// A wait status as a script sees it: the exit code, or -1 when a signal ended the child.
int exit_code_of(int wait_status);

void close_fd(int& fd);

}  // namespace vemo
