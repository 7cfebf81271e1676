/*
 * Runs child processes for scripts in two ways. run starts a child and both drains and awaits it
 * on the calling thread, without a handle. spawn gives each pipe to a detached reader thread and
 * puts a ProcessEntry in a shared table; pid, wait and kill find it there by its integer handle.
 * wait and kill take the entry out under the table's lock and do their long waiting outside it.
 * Every child gets its own process group, so a signal to the negated pid also reaches its
 * descendants in that group. Once a child is reaped its code is kept in the entry, and no later
 * step waits for that pid again.
 */
#include "proc/proc_module.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/outcome.h"
#include "runtime/value_text.h"
#include "native/child_process.h"
#include "native/exports.h"
#include "native/handles.h"
#include "support/files.h"
#include "support/utf8.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace vemo {
namespace {

using Clock = std::chrono::steady_clock;

// What a reader thread has drained from one pipe so far.
struct PipeCapture {
  // Guards bytes and done, which the reader thread writes while a collector may be reading them.
  std::mutex lock;
  std::condition_variable finished;
  std::string bytes;
  bool done = false;
};

// One child and what is needed to wait for it. The captures are shared with the reader threads,
// which may outlive the entry when a grandchild holds a pipe open; run leaves them null because it
// drains the pipes itself. The entry owns pidfd and closes it on destruction, so it can't be
// copied.
struct ProcessEntry {
  std::shared_ptr<PipeCapture> out;
  std::shared_ptr<PipeCapture> err;
  pid_t pid = -1;
  // Negative when there is no process descriptor; the waiting code then falls back to the pid and
  // short sleeps.
  int pidfd = -1;
  std::optional<int> code;  // once the child has been reaped

  ProcessEntry() = default;
  ProcessEntry(const ProcessEntry&) = delete;
  ProcessEntry& operator=(const ProcessEntry&) = delete;
  ~ProcessEntry() { close_fd(pidfd); }
};

using ProcessTable = HandleTable<ProcessEntry>;

ProcessTable& processes() {
  // Allocated once and never deleted, so static destruction at exit can't remove the table under a
  // thread that still uses it.
  static ProcessTable* table = new ProcessTable("process", "is finished or was never started");
  return *table;
}

// Owns fd and closes it at the end. The lock is taken per chunk and not during read(), so a
// collector can copy what has arrived while this thread is blocked. A read error ends the stream
// just as end of file does.
void pipe_reader_loop(int fd, const std::shared_ptr<PipeCapture>& capture) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard guard(capture->lock);
    capture->bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  {
    std::lock_guard guard(capture->lock);
    capture->done = true;
  }
  capture->finished.notify_all();
}

// The lambda holds its own reference to the capture, so the detached thread never depends on the
// entry. std::thread throws std::system_error when no thread can be made; fd then still belongs to
// the caller.
void start_reader(int fd, const std::shared_ptr<PipeCapture>& capture) {
  std::thread([fd, capture] { pipe_reader_loop(fd, capture); }).detach();
}

// Only a normal exit has a code: exit(3) gives 3, while a child ended by a signal gives -1.
int code_of(const siginfo_t& info) { return info.si_code == CLD_EXITED ? info.si_status : -1; }

enum class ChildState { Ended, Running, Failed };

// A look at the child that never blocks; records its code once it has ended.
ChildState poll_child(ProcessEntry& e, int& err) {
  // A reaped child must not be waited for again: the kernel has released its pid, and a second
  // wait would fail.
  if (e.code) return ChildState::Ended;
  if (e.pidfd >= 0) {
    // The zeroed struct matters: with WNOHANG, waitid also returns 0 when the child is still
    // running, and a si_pid of 0 is what tells the two apart.
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(e.pidfd), &info, WEXITED | WNOHANG) != 0) {
      err = errno;
      return ChildState::Failed;
    }
    if (info.si_pid == 0) return ChildState::Running;
    e.code = code_of(info);
    return ChildState::Ended;
  }
  int status = 0;
  pid_t r = ::waitpid(e.pid, &status, WNOHANG);
  if (r < 0) {
    err = errno;
    return ChildState::Failed;
  }
  if (r == 0) return ChildState::Running;
  e.code = exit_code_of(status);
  return ChildState::Ended;
}

// Sleeps up to `ms` (-1: no limit), waking early when the child ends if the kernel can
// tell.
void await_change(const ProcessEntry& e, int ms, int fallback_ms) {
  // A pidfd becomes readable when its child ends, so poll returns at that moment or after `ms`.
  // Callers look at the child again after either.
  if (e.pidfd >= 0) {
    pollfd p{e.pidfd, POLLIN, 0};
    ::poll(&p, 1, ms);
    return;
  }
  // With no pidfd nothing can wake the sleep, so it is kept to fallback_ms: with a fallback of 5,
  // an `ms` of -1 or 100 sleeps 5 ms and an `ms` of 2 sleeps 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 ? fallback_ms : std::min(ms, fallback_ms)));
}

void send_kill(const ProcessEntry& e) {
#ifdef SYS_pidfd_send_signal
  // The descriptor names this very process, whatever happens to its pid number. kill by pid is the
  // fallback where there is no pidfd or the call fails.
  if (e.pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, e.pidfd, SIGKILL, nullptr, 0) == 0) return;
#endif
  ::kill(e.pid, SIGKILL);
}

// Waits without limit and records the code, or -1 when waitpid fails. It needs no pidfd and closes
// it first, so the entry can't be polled through it afterwards.
int blocking_wait(ProcessEntry& e) {
  if (e.code) return *e.code;
  close_fd(e.pidfd);
  int status = 0;
  pid_t r;
  do r = ::waitpid(e.pid, &status, 0);
  while (r < 0 && errno == EINTR);
  e.code = r < 0 ? -1 : exit_code_of(status);
  return *e.code;
}

// Milliseconds left, in the form poll takes. The cast drops the fraction and 1 is added back, so
// 4.7 ms gives 5 and poll doesn't wake just short of the deadline; less than 1 ms gives 0. Long
// waits are cut to about 1,000,000 ms so the value fits an int; callers loop and ask again.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left) + 1;
}

// The end of a child past its deadline: the group is asked, then told.
int escalate(ProcessEntry& e) {
  ::kill(-e.pid, SIGTERM);
  int ignored = 0;
  bool ended = false;
  // The group has 200 ms to act on SIGTERM. The loop looks at least about every 10 ms and stops
  // early once the child has ended.
  auto grace_end = Clock::now() + std::chrono::milliseconds(200);
  while (Clock::now() < grace_end) {
    if (poll_child(e, ignored) == ChildState::Ended) {
      ended = true;
      break;
    }
    await_change(e, std::min(10, remaining_ms(grace_end)), 10);
  }
  if (!ended && poll_child(e, ignored) == ChildState::Ended) ended = true;
  ::kill(-e.pid, SIGKILL);
  // A child that has moved to another group misses the group signal, so it also gets SIGKILL
  // directly. Without that, the unlimited blocking_wait below could hang.
  if (!ended) send_kill(e);
  return blocking_wait(e);
}

// timed_out means the deadline passed and escalate ended the child; code is then whatever that
// ending produced.
struct WaitResult {
  int code = -1;
  bool timed_out = false;
};

Expected<WaitResult> proc_wait_child(const NativeCall& call, ProcessEntry& e,
                                     std::optional<Clock::time_point> deadline) {
  // The child is looked at before the clock, so one that has ended by the time of the look reports
  // its own code even if the deadline has just passed.
  for (;;) {
    int err = 0;
    switch (poll_child(e, err)) {
      case ChildState::Ended: return WaitResult{*e.code, false};
      case ChildState::Failed: return call.fail("wait: " + os_error_text(err));
      case ChildState::Running: break;
    }
    if (deadline && Clock::now() >= *deadline) return WaitResult{escalate(e), true};
    await_change(e, deadline ? remaining_ms(*deadline) : -1, 5);
  }
}

std::string proc_collect_output(PipeCapture& capture) {
  std::unique_lock guard(capture.lock);
  // A grandchild that keeps the pipe open must not hold the caller for long.
  capture.finished.wait_for(guard, std::chrono::milliseconds(250), [&] { return capture.done; });
  // A copy, not a move: if the 250 ms ran out, the reader may still be appending to these bytes.
  return capture.bytes;
}

Value make_result(const WaitResult& r, std::string out, std::string err);

Value proc_result_map(const WaitResult& r, ProcessEntry& e) {
  std::string out = proc_collect_output(*e.out);
  std::string err = proc_collect_output(*e.err);
  return make_result(r, std::move(out), std::move(err));
}

// A missing list means no arguments. Items need not be strings: each is passed as its display
// text.
Expected<std::vector<std::string>> proc_arg_list(const NativeCall& call) {
  std::vector<std::string> out;
  const Value* list = call.optional(1);
  if (!list) return out;
  if (!list->is_list()) {
    return call.fail(std::string(call.name()) + ": arguments must be a list, got " + std::string(type_name(*list)));
  }
  for (const Value& v : list->as_list()) out.push_back(display_value(v));
  return out;
}

Expected<std::shared_ptr<ProcessEntry>> start(const NativeCall& call, const std::string& command,
                                              const std::vector<std::string>& args) {
  auto child = start_child(command, args, ChildOptions{.own_group = true});
  if (!child) return call.fail("can't run '" + command + "': " + child.error());
  auto e = std::make_shared<ProcessEntry>();
  e->pid = child->pid;
  e->pidfd = child->pidfd;
  e->out = std::make_shared<PipeCapture>();
  e->err = std::make_shared<PipeCapture>();
  // Counts the readers that took over their pipe, so the handler below knows which descriptors are
  // still its own to close.
  int started = 0;
  try {
    start_reader(child->out_fd, e->out);
    ++started;
    start_reader(child->err_fd, e->err);
  } catch (const std::system_error&) {
    // A reader closes its own descriptor. If the first thread failed, both pipes are still ours;
    // if the second failed, only err_fd is, and closing out_fd here would close it twice.
    if (started == 0) ::close(child->out_fd);
    ::close(child->err_fd);
    ::kill(-e->pid, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie, since no handle to it is ever
    // given out.
    blocking_wait(*e);
    return call.fail("can't run '" + command + "': no thread to read its output");
  }
  return e;
}

// The one result shape for run and wait. Bytes that aren't valid UTF-8 go through lossy_text, so a
// child's output can't make the call fail.
Value make_result(const WaitResult& r, std::string out, std::string err) {
  ValueMap m;
  m.set("code", Value::integer(r.code));
  m.set("stdout", Value::string(lossy_text(out)));
  m.set("stderr", Value::string(lossy_text(err)));
  m.set("timed_out", Value::boolean(r.timed_out));
  return Value::map(std::move(m));
}

// proc.run's child, drained and waited for by the calling thread itself: it has nothing
// else to do meanwhile, and two reader threads per run would cost more than the child.
// The pipes are read while the child runs, so it never stops on a full pipe; once it has
// ended each stream gets 250 ms more, for a grandchild that keeps it open.
Expected<WaitResult> run_here(const NativeCall& call, ProcessEntry& e, int out_fd, int err_fd,
                              std::optional<Clock::time_point> deadline,
                              std::string& out, std::string& err) {
  // From here on this function owns both descriptors, and -1 marks one as closed. Each way out
  // leaves both closed.
  int fds[2] = {out_fd, err_fd};
  std::string* sinks[2] = {&out, &err};
  std::optional<WaitResult> result;
  std::optional<Clock::time_point> stream_bound;  // of the stream being collected, once the child has ended
  char buf[8192];
  for (;;) {
    // Until there is a result, each round first looks at the child and then at the deadline. Once
    // the result is set the child has been reaped, and only the pipes remain.
    if (!result) {
      int poll_err = 0;
      ChildState state = poll_child(e, poll_err);
      if (state == ChildState::Failed) {
        for (int& fd : fds) close_fd(fd);
        return call.fail("wait: " + os_error_text(poll_err));
      }
      if (state == ChildState::Ended) {
        result = WaitResult{*e.code, false};
      } else if (deadline && Clock::now() >= *deadline) {
        result = WaitResult{escalate(e), true};
      }
    }
    if (result) {
      // Standard output first, then standard error, each with its own bound.
      int current = fds[0] >= 0 ? 0 : (fds[1] >= 0 ? 1 : -1);
      if (current < 0) return *result;
      if (!stream_bound) stream_bound = Clock::now() + std::chrono::milliseconds(250);
      // The bound is checked each round, so a grandchild that keeps writing can't extend it. Once
      // it is reset, the next stream gets its own 250 ms: if both are held open, the call returns
      // about 500 ms after the child ended.
      if (Clock::now() >= *stream_bound) {
        close_fd(fds[current]);
        stream_bound.reset();
        continue;
      }
    }
    pollfd p[3];
    int n = 0;
    for (int fd : fds)
      if (fd >= 0) p[n++] = pollfd{fd, POLLIN, 0};
    // The pidfd goes in last, so index n - 1 identifies it below. It is there to wake poll and is
    // never read.
    bool watch_child = !result && e.pidfd >= 0;
    if (watch_child) p[n++] = pollfd{e.pidfd, POLLIN, 0};
    int timeout = -1;
    if (result) timeout = remaining_ms(*stream_bound);
    else if (deadline) timeout = remaining_ms(*deadline);
    // Without a pidfd poll can't notice the child ending, so it wakes at least every 5 ms to look.
    if (!result && e.pidfd < 0) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
    // Both pipes are closed but the child runs on, and there is no pidfd to watch.
    if (n == 0) {
      await_change(e, timeout, 5);
      continue;
    }
    // A timeout or an interrupted poll needs no handling here: the next round checks the child,
    // the deadline and the bound again.
    if (::poll(p, static_cast<nfds_t>(n), timeout) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (p[i].revents == 0 || (watch_child && i == n - 1)) continue;
      // p holds only open descriptors, so its index isn't the stream's: with standard output
      // closed, p[0] is standard error.
      int which = p[i].fd == fds[0] ? 0 : 1;
      ssize_t got = ::read(fds[which], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        sinks[which]->append(buf, static_cast<size_t>(got));
        continue;
      }
      close_fd(fds[which]);
      // Clears the bound at the end of either stream, so one that is still open gets a fresh 250
      // ms.
      stream_bound.reset();
    }
  }
}

constexpr std::string_view kCommand = "a command name";
constexpr std::string_view kHandle = "a handle";

// A whole number of milliseconds at least `least`; anything else sets no deadline.
std::optional<Clock::time_point> deadline_of(const Value* ms, int64_t least) {
  // The callers differ in `least`: for run a 0 sets no deadline, while for wait a 0 is a deadline
  // that has already arrived.
  if (ms == nullptr || !ms->is_int() || ms->as_int() < least) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(ms->as_int());
}

Expected<Value> run(NativeCall& call) {
  auto command_arg = call.string(0, kCommand);
  if (!command_arg) return ErrorText{std::move(command_arg).error()};
  auto args = proc_arg_list(call);
  if (!args) return ErrorText{std::move(args).error()};
  const Value* options = call.optional(2);
  // Fixed before the child starts, so the time taken to start it counts against timeout_ms.
  auto deadline = deadline_of(options && options->is_map() ? options->as_map().find("timeout_ms") : nullptr, 1);
  const std::string command(*command_arg);
  auto child = start_child(command, *args, ChildOptions{.own_group = true});
  if (!child) return call.fail("can't run '" + command + "': " + child.error());
  // Lives on the stack and never enters the table; its destructor closes the pidfd on both the
  // success and the failure path.
  ProcessEntry e;
  e.pid = child->pid;
  e.pidfd = child->pidfd;
  std::string out;
  std::string err;
  auto r = run_here(call, e, child->out_fd, child->err_fd, deadline, out, err);
  if (!r) return ErrorText{std::move(r).error()};
  return make_result(*r, std::move(out), std::move(err));
}

// The reader threads collect output in memory from the start, so the child doesn't stop on a full
// pipe even if nobody waits. The entry stays in the table until wait or kill removes it.
Expected<Value> spawn(NativeCall& call) {
  auto command = call.string(0, kCommand);
  if (!command) return ErrorText{std::move(command).error()};
  auto args = proc_arg_list(call);
  if (!args) return ErrorText{std::move(args).error()};
  auto entry = start(call, std::string(*command), *args);
  if (!entry) return ErrorText{std::move(entry).error()};
  return Value::integer(static_cast<int64_t>(processes().add(std::move(*entry))));
}

// Without a time this only looks: null while the child runs, with the handle still good, or the
// result once it has ended. With a time it waits that long and then ends the child through
// escalate, so a time of 0 ends a running child at once.
Expected<Value> wait(NativeCall& call) {
  auto handle = call.handle(0, kHandle);
  if (!handle) return ErrorText{std::move(handle).error()};
  auto deadline = deadline_of(call.has(1) ? &call.arg(1) : nullptr, 0);
  // Taken out of the table unless it is still running and the call only looks.
  auto taken = processes().locked([&](ProcessTable::Locked& table) -> Expected<std::shared_ptr<ProcessEntry>> {
    auto e = table.get(call, *handle);
    if (!e) return e;
    if (!deadline) {
      int err = 0;
      switch (poll_child(**e, err)) {
        // An empty pointer stands for "still running" and becomes null below; the handle stays in
        // the table.
        case ChildState::Running: return std::shared_ptr<ProcessEntry>();
        case ChildState::Failed: table.remove(*handle); return call.fail(os_error_text(err));
        case ChildState::Ended: break;
      }
    }
    // Removed before the wait, so a second call with this handle can't wait for the same child,
    // and the long wait runs without holding the table.
    table.remove(*handle);
    return e;
  });
  if (!taken) return ErrorText{std::move(taken).error()};
  if (!*taken) return Value::null();
  ProcessEntry& e = **taken;
  // When the look above found the child ended, its code is already recorded and this returns at
  // once.
  auto r = proc_wait_child(call, e, deadline);
  if (!r) return ErrorText{std::move(r).error()};
  return proc_result_map(*r, e);
}

Expected<Value> pid(NativeCall& call) {
  auto e = call.handle(0, processes(), kHandle);
  if (!e) return ErrorText{std::move(e).error()};
  return Value::integer((*e)->pid);
}

// How long proc.kill stays with a child that outlives its signal before a reaper
// thread takes it over.
constexpr auto kKillPatience = std::chrono::milliseconds(1000);

// The thread's reference keeps the entry alive for as long as the child takes to end.
void reap_in_background(std::shared_ptr<ProcessEntry> e) {
  try {
    std::thread([entry = std::move(e)] { blocking_wait(*entry); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until the process ends.
  }
}

// Signals the child's whole group and gives up the handle, so its code and output can't be fetched
// afterwards. Returns null whether or not the child ended within kKillPatience.
Expected<Value> kill(NativeCall& call) {
  auto handle = call.handle(0, kHandle);
  if (!handle) return ErrorText{std::move(handle).error()};
  int signo = SIGTERM;
  // The signal is settled before the table is touched, so an unknown name leaves the handle
  // usable.
  if (const Value* s = call.optional(1)) {
    if (!s->is_string()) return call.fail("signal must be a name, got " + std::string(type_name(*s)));
    const std::string name(s->as_string());
    if (name == "term") signo = SIGTERM;
    else if (name == "kill") signo = SIGKILL;
    else if (name == "int") signo = SIGINT;
    else if (name == "hup") signo = SIGHUP;
    else return call.fail("unknown signal '" + name + "' (known: term, kill, int, hup)");
  }
  auto taken = processes().locked([&](ProcessTable::Locked& table) -> Expected<std::shared_ptr<ProcessEntry>> {
    auto e = table.get(call, *handle);
    if (!e) return e;
    table.remove(*handle);
    // Still unreaped, so the group id cannot belong to anyone else yet.
    ::kill(-(*e)->pid, signo);
    return e;
  });
  if (!taken) return ErrorText{std::move(taken).error()};
  std::shared_ptr<ProcessEntry> e = std::move(*taken);
  // The other proc calls go on while this one waits for the child.
  auto give_up = Clock::now() + kKillPatience;
  int ignored = 0;
  // A failed look ends the loop too, since waiting longer wouldn't change it.
  while (poll_child(*e, ignored) == ChildState::Running) {
    if (Clock::now() >= give_up) {
      // The entry is handed over here, so `e` is empty afterwards and the function must return.
      reap_in_background(std::move(e));
      return Value::null();
    }
    await_change(*e, remaining_ms(give_up), 5);
  }
  return Value::null();
}

}  // namespace

// pid, wait and kill take the integer that spawn returns; run gives its result directly and has no
// handle.
void module_init_proc(ValueMap& exports) {
  ExportBuilder proc(exports, "proc", InternalNames::Prefixed, FailureForm::Module);
  proc.function("run", 3, run);
  proc.function("spawn", 2, spawn);
  proc.function("pid", 1, pid);
  proc.function("wait", 2, wait);
  proc.function("kill", 2, kill);
}

}  // namespace vemo
