/*
 * Gives scripts the process environment, their own path and arguments, the working directory,
 * command execution and process exit. Each function takes a NativeCall, checks its arguments
 * through os_string_arg where it needs strings, and returns a Value or an error text made by the
 * call. env and env_or both read through lookup, so they agree on what counts as unset. exec is
 * the one with several stages: it starts a child, drains both of its pipes to their end, and only
 * then reaps it. module_init_os binds the script-visible names to these functions.
 */
#include "os/os_module.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "runtime/builtins/stdout.h"
#include "runtime/setting_origin.h"
#include "runtime/value_text.h"
#include "native/child_process.h"
#include "native/exports.h"
#include "native/script_state.h"
#include "support/env.h"
#include "support/files.h"
#include "support/process_exit.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// The module's one text for a missing or other argument where a string belongs.
Expected<std::string> os_string_arg(const NativeCall& call, size_t i) {
  auto text = call.string(i, "");
  if (!text) return call.fail("expected a string argument");
  return std::string(*text);
}

// The variable's value, or none when it is unset or not UTF-8 text.
Expected<std::optional<std::string>> lookup(const std::string& name) {
  auto v = env_get(name);
  if (!v) return v;
  // Bytes that aren't UTF-8 count as unset, not as an error: env then gives null and env_or gives
  // its fallback.
  if (*v && !utf8_valid(**v)) return std::optional<std::string>();
  return v;
}

Expected<Value> env(NativeCall& call) {
  auto name = os_string_arg(call, 0);
  if (!name) return ErrorText{std::move(name).error()};
  auto v = lookup(*name);
  if (!v) return call.fail(v.error());
  if (!*v) return Value::null();
  return Value::string(std::move(**v));
}

Expected<Value> env_or(NativeCall& call) {
  auto name = os_string_arg(call, 0);
  if (!name) return ErrorText{std::move(name).error()};
  // The fallback is checked before the lookup, so a missing or non-string fallback fails even when
  // the variable is set.
  auto fallback = os_string_arg(call, 1);
  if (!fallback) return ErrorText{std::move(fallback).error()};
  auto v = lookup(*name);
  if (!v) return call.fail(v.error());
  if (!*v) return Value::string(std::move(*fallback));
  return Value::string(std::move(**v));
}

Expected<Value> set_env(NativeCall& call) {
  auto name = os_string_arg(call, 0);
  if (!name) return ErrorText{std::move(name).error()};
  auto value = os_string_arg(call, 1);
  if (!value) return error_text(std::move(value).error());
  // A package's choice of a place the runtime writes stays judged by its own grants.
  auto r = set_env_noting_origin(*name, *value);
  if (!r) return call.fail(r.error());
  return Value::null();
}

Expected<Value> args(NativeCall&) {
  std::vector<Value> out;
  // With no stored script the result is an empty list, where script() gives null.
  if (auto stored = script_args()) {
    out.reserve(stored->args.size());
    for (std::string& a : stored->args) out.push_back(Value::string(std::move(a)));
  }
  return Value::list(std::move(out));
}

Expected<Value> script(NativeCall&) {
  auto stored = script_args();
  if (!stored) return Value::null();
  return Value::string(std::move(stored->path));
}

Expected<Value> exit(NativeCall& call) {
  // Anything but an Int exits with 0; an Int keeps its low 32 bits, as the system does.
  const Value* code = call.optional(0);
  // The cast through uint32_t drops the high bits: 4294967298 (2^32 + 2) becomes 2, and -1 stays
  // -1.
  int status = code && code->is_int() ? static_cast<int>(static_cast<uint32_t>(code->as_int())) : 0;
  // Nothing follows exit_process in this function, so the flush has to come before it.
  flush_stdout();
  exit_process(status);
}

// Both pipes to their end at once, so a child filling one never waits on the other.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[8192];
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up with bytes left in the pipe is read until
      // read() returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        continue;
      }
      // End of file and a read error both end the stream. poll ignores a negative descriptor, so
      // the other pipe is still watched; the caller closes the real one.
      fds[i].fd = -1;
      --open;
    }
  }
}

Expected<Value> exec(NativeCall& call) {
  auto command = os_string_arg(call, 0);
  if (!command) return ErrorText{std::move(command).error()};
  std::vector<std::string> argv;
  if (call.optional(1)) {
    auto args = call.tagged(1, Tag::List, "(command, [args])");
    if (!args) return ErrorText{std::move(args).error()};
    // Items need not be strings: each is passed as its display text, so the integer 5 becomes the
    // argument "5".
    for (const Value& v : (*args)->as_list()) argv.push_back(display_value(v));
  }
  auto cant_run = [&](const std::string& why) { return call.fail("can't run '" + *command + "': " + why); };
  auto child = start_child(*command, argv, ChildOptions{});
  if (!child) return cant_run(child.error());
  std::string out;
  std::string err;
  // Draining comes before waitpid because a child blocked on a full pipe would never end. A pipe
  // ends only when every process holding its write end has closed it, so a background process that
  // inherited one keeps this call waiting.
  drain(child->out_fd, child->err_fd, out, err);
  close_fd(child->out_fd);
  close_fd(child->err_fd);
  close_fd(child->pidfd);
  int status = 0;
  pid_t r;
  // A signal handled during the wait interrupts waitpid without reaping the child, so the call is
  // repeated.
  do r = ::waitpid(child->pid, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return cant_run(os_error_text(errno));
  ValueMap m;
  m.set("code", Value::integer(exit_code_of(status)));
  m.set("stdout", Value::string(lossy_text(std::move(out))));
  m.set("stderr", Value::string(lossy_text(std::move(err))));
  return Value::map(std::move(m));
}

Expected<Value> cwd(NativeCall& call) {
  std::string buf(PATH_MAX, '\0');
  // ERRANGE means the path didn't fit: the buffer doubles, from 4096 to 8192 bytes and so on, and
  // any other error ends the call.
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) break;
    if (errno != ERANGE) return call.fail(os_error_text(errno));
    buf.resize(buf.size() * 2);
  }
  // The buffer is still full size here, so it is cut at the terminating NUL; otherwise the string
  // would carry the padding zeros.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return Value::string(lossy_text(std::move(buf)));
}

Expected<Value> platform(NativeCall&) { return Value::string("linux"); }
Expected<Value> arch(NativeCall&) { return Value::string("x86_64"); }
Expected<Value> family(NativeCall&) { return Value::string("unix"); }

}  // namespace

// os_policy.h lists env, env_or, set_env, exec and exit by these same names, so a rename here has
// to be made there too.
void module_init_os(ValueMap& exports) {
  ExportBuilder os(exports, "os");
  os.function("env", 1, env);
  os.function("env_or", 2, env_or);
  os.function("set_env", 2, set_env);
  os.function("args", 0, args);
  os.function("script", 0, script);
  os.function("exit", 1, exit);
  os.function("exec", 2, exec);
  os.function("cwd", 0, cwd);
  os.function("platform", 0, platform);
  os.function("arch", 0, arch);
  os.function("family", 0, family);
}

}  // namespace vemo
