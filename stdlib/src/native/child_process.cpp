/*
 * Starts a program with posix_spawn and returns its pid with the read ends of two pipes.
 * start_child checks the texts, takes the environment, searches for the program, and only then
 * opens the pipes, so earlier failures have no descriptor to close. On success the caller owns the
 * descriptors and the pid: it closes the former with close_fd, waits for the latter, and passes
 * the status to exit_code_of.
 */
#include "native/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/env.h"
#include "support/files.h"
#include "support/system_text.h"

namespace vemo {
namespace {

// Every C string the spawn needs, alive until it returns.
struct ExecTexts {
  // `envp` points into these strings, so they must all be in place before the first pointer is
  // taken; growth of the vector could move them. `argv` points at the caller's strings instead.
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Directories usually carry the execute permission too, hence the test for a regular file.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path as exec would find it through `path_list`; the error number of
// the failed search otherwise.
Expected<std::string> find_program(const std::string& command, const std::string& path_list, int& err) {
  // A command with a slash is returned unchecked; if it cannot run, the spawn reports it.
  if (command.find('/') != std::string::npos) return command;
  err = ENOENT;
  size_t start = 0;
  for (;;) {
    size_t end = path_list.find(':', start);
    std::string dir = path_list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + command;
    if (is_executable_file(candidate)) return candidate;
    // A file that exists but cannot be run changes the final error to "permission denied", yet the
    // search goes on and a later match still wins.
    if (::access(candidate.c_str(), F_OK) == 0) err = EACCES;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return error_text(os_error_text(err));
}

// A result of -1 is not treated as a failed start; the caller simply gets no pidfd.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Expected<ChildProcess> start_child(const std::string& command, const std::vector<std::string>& args,
                                   ChildOptions options) {
  // Only the verdict of these checks is used; argv is built from the original strings.
  auto c_command = system_text(command, "command");
  if (!c_command) return error_text(std::move(c_command).error());
  for (const std::string& a : args) {
    auto c_arg = system_text(a, "argument");
    if (!c_arg) return error_text(std::move(c_arg).error());
  }

  // One snapshot of the environment: the child's and the one PATH is read from.
  std::vector<std::pair<std::string, std::string>> env = env_all();
  // Used when the environment has no PATH. A PATH that is set but empty replaces it and means the
  // current directory.
  std::string path_list = "/bin:/usr/bin";
  ExecTexts texts;
  texts.storage.reserve(env.size());
  for (auto& [name, value] : env) {
    if (name == "PATH") path_list = value;
    texts.storage.push_back(name + "=" + value);
  }
  int search_err = 0;
  auto program = find_program(command, path_list, search_err);
  if (!program) return error_text(std::move(program).error());

  // The child sees the command as it was given, not the path that was found. The casts only
  // satisfy the parameter type of posix_spawn.
  texts.argv.push_back(const_cast<char*>(command.c_str()));
  for (const std::string& a : args) texts.argv.push_back(const_cast<char*>(a.c_str()));
  texts.argv.push_back(nullptr);
  for (std::string& e : texts.storage) texts.envp.push_back(e.data());
  texts.envp.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return error_text(os_error_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, because the closes below may overwrite errno.
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return error_text(os_error_text(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 leaves the new descriptors without close-on-exec; the originals all close.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // File actions run in the order they were added, so both dup2 steps must precede the closing
  // from 3 up, which drops the pipe's original descriptors.
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Nor does it get what this process inherited without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Handlers and blocked signals of this process (the signal module's, the runner's)
  // are no business of the child.
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and the default set have no effect without these flags.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 stands for the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  // The error number is the return value, not errno. This process's write ends are closed right
  // afterwards in either case; while one stayed open, a reader would never reach the end of the
  // stream.
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, texts.argv.data(), texts.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return error_text(os_error_text(rc));
  }
  ChildProcess child;
  child.pid = pid;
  child.pidfd = open_pidfd(pid);
  child.out_fd = out_pipe[0];
  child.err_fd = err_pipe[0];
  return child;
}

// Exit codes run from 0 to 255, so -1 cannot be mistaken for one.
int exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return -1;
}

}  // namespace vemo
