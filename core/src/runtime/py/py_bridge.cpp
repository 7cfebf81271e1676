#include "runtime/py/py_bridge.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "support/files.h"
#include "support/out_of_memory.h"
#include "support/system_text.h"
#include "support/utf8.h"
#include "runtime/builtins/json_codec.h"

extern char** environ;

namespace vemo {
namespace {

// The worker: one request per line in, one reply per line out. It never evaluates text
// as code; names are resolved by import and attribute lookup only. Requests and replies
// travel on copies of the pipes that only the worker holds (no child of the called code
// inherits them): the called code and its children read nothing on standard input and
// write to standard error on standard output, so nothing they do can be taken for a
// reply, nor hold the reply pipe open after the worker is gone. A process the called code
// forks returns into this loop holding the same pipes: it ends there, before it could
// take a request or write a reply of its own.
constexpr const char* PYTHON_WORKER_SCRIPT = R"PY(
import sys, os, fcntl, json, importlib, contextlib, builtins

def kept(fd, mode):
    return os.fdopen(fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 3), mode)

inp = kept(0, "rb")
out = kept(1, "wb")
nothing = os.open(os.devnull, os.O_RDWR)
os.dup2(nothing, 0)
try:
    os.dup2(2, 1)
except OSError:
    os.dup2(nothing, 1)
os.close(nothing)
worker = os.getpid()

def resolve(name):
    parts = name.split(".")
    for i in range(len(parts), 0, -1):
        try:
            obj = importlib.import_module(".".join(parts[:i]))
        except ImportError:
            continue
        for attr in parts[i:]:
            obj = getattr(obj, attr)
        return obj
    obj = getattr(builtins, parts[0])
    for attr in parts[1:]:
        obj = getattr(obj, attr)
    return obj

def flush_stdout():
    try:
        sys.__stdout__.flush()
    except Exception:
        pass

while True:
    raw = inp.readline()
    if not raw:
        break
    try:
        line = raw.decode("utf-8").strip()
        if not line:
            continue
        request = json.loads(line)
        fn = resolve(request["func"])
        try:
            with contextlib.redirect_stdout(sys.stderr):
                result = fn(*request["args"])
        finally:
            flush_stdout()
        reply = json.dumps({"ok": result}, default=str)
    except Exception as e:
        reply = json.dumps({"error": str(e)})
    if os.getpid() != worker:
        os._exit(0)
    out.write(reply.encode("utf-8") + b"\n")
    out.flush()
)PY";

constexpr size_t kReadBufferSize = 8192;

bool is_dotted_identifier(const std::string& name) {
  bool segment_start = true;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (c == '.') {
      if (segment_start) return false;
      segment_start = true;
    } else if (letter || (digit && !segment_start)) {
      segment_start = false;
    } else {
      return false;
    }
  }
  return !segment_start;
}

// A pipe end moved above the standard descriptors, so that placing the child's standard
// input and output can never overwrite the other end.
int above_standard(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// Process descriptors through the system calls themselves: they name the child for
// certain, even once its process id could be reused.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
bool kill_by_pidfd(int pidfd) { return syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0; }

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

struct PyWorkerPool::State {
  struct Worker {
    pid_t pid = -1;
    bool reaped = false;
    int pidfd = -1;
    int to_child = -1;
    int from_child = -1;
    std::vector<char> buffer = std::vector<char>(kReadBufferSize);
    size_t read_pos = 0;
    size_t filled = 0;
  };

  std::vector<std::string> argv;
  std::mutex lock;
  std::optional<Worker> worker;

  Expected<bool> start();
  void stop();
  bool write_line(const std::string& text);
  // One line without its line feed; none when the worker is gone.
  std::optional<std::string> read_line();
};

Expected<bool> PyWorkerPool::State::start() {
  // A worker that dies while we write must fail the write, not end the process.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { signal(SIGPIPE, SIG_IGN); });

  std::vector<const char*> args;
  for (const std::string& a : argv) {
    auto text = system_text(a, "argument");
    if (!text) return error_text("Can't start Python worker: " + text.error());
    args.push_back(*text);
  }
  args.push_back(nullptr);

  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return error_text("Can't start Python worker: " + os_error_text(errno));
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    close(in_pipe[0]);
    close(in_pipe[1]);
    return error_text("Can't start Python worker: " + os_error_text(err));
  }
  int fds[4] = {above_standard(in_pipe[0]), above_standard(in_pipe[1]), above_standard(out_pipe[0]),
                above_standard(out_pipe[1])};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fds[3], 1);
  // Nothing else of this process reaches the worker, whatever its close-on-exec flag.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = -1;
  if (fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0 && fds[3] >= 0) {
    rc = posix_spawnp(&pid, args[0], &actions, &attr, const_cast<char* const*>(args.data()), environ);
  } else {
    rc = errno;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(fds[0]);
  close_fd(fds[3]);
  if (rc != 0) {
    close_fd(fds[1]);
    close_fd(fds[2]);
    return error_text("Can't start Python worker: " + os_error_text(rc));
  }
  Worker& w = worker.emplace();
  w.pid = pid;
  w.pidfd = open_pidfd(pid);
  w.to_child = fds[1];
  w.from_child = fds[2];
  return true;
}

void PyWorkerPool::State::stop() {
  if (!worker) return;
  Worker& w = *worker;
  if (!w.reaped && w.pid > 0) {
    if (w.pidfd < 0 || !kill_by_pidfd(w.pidfd)) kill(w.pid, SIGKILL);
    close_fd(w.to_child);
    while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    w.reaped = true;
  }
  close_fd(w.pidfd);
  close_fd(w.to_child);
  close_fd(w.from_child);
  worker.reset();
}

bool PyWorkerPool::State::write_line(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(worker->to_child, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> PyWorkerPool::State::read_line() {
  Worker& w = *worker;
  std::string line;
  for (;;) {
    const char* begin = w.buffer.data() + w.read_pos;
    const char* end = w.buffer.data() + w.filled;
    for (const char* p = begin; p != end; ++p) {
      if (*p == '\n') {
        line.append(begin, p);
        w.read_pos += static_cast<size_t>(p - begin) + 1;
        return line;
      }
    }
    line.append(begin, end);
    w.read_pos = w.filled = 0;
    ssize_t n = read(w.from_child, w.buffer.data(), w.buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) {
      if (line.empty()) return std::nullopt;
      return line;
    }
    w.filled = static_cast<size_t>(n);
  }
}

PyWorkerPool::PyWorkerPool(std::vector<std::string> argv) : state_(std::make_unique<State>()) {
  state_->argv = std::move(argv);
}

PyWorkerPool::~PyWorkerPool() { stop(); }

void PyWorkerPool::stop() {
  std::lock_guard guard(state_->lock);
  state_->stop();
}

int PyWorkerPool::pid() {
  std::lock_guard guard(state_->lock);
  return state_->worker ? state_->worker->pid : 0;
}

Expected<Value> PyWorkerPool::call(const std::string& request) {
  std::lock_guard guard(state_->lock);
  State& s = *state_;
  const std::string line_out = request + "\n";
  for (int attempt = 1;; ++attempt) {
    if (!s.worker) {
      auto started = s.start();
      if (!started) return error_text(std::move(started).error());
    }
    // A reply too large to hold leaves the rest of its line unread: the worker goes, so
    // that no later call reads it.
    auto read = catch_out_of_memory("py()", [&]() -> Expected<std::optional<std::string>> {
      std::optional<std::string> line;
      if (s.write_line(line_out)) line = s.read_line();
      return line;
    });
    if (!read) {
      s.stop();
      return error_text(std::move(read).error());
    }
    std::optional<std::string>& reply = *read;
    if (!reply || !utf8_valid(*reply)) {
      s.stop();
      if (attempt == 2) return error_text("Python worker died while executing the call (twice); giving up");
      continue;
    }
    // Only the worker writes the reply pipe, one line per request, so a line that is no
    // reply (a NaN it wrote) is this call's alone and the worker stays.
    return catch_out_of_memory("py()", [&]() -> Expected<Value> {
      auto parsed = parse_json_value(trim_whitespace(*reply));
      if (!parsed) return error_text("Malformed response from Python worker: " + parsed.error());
      if (parsed->is_map()) {
        const ValueMap& m = parsed->as_map();
        if (const Value* err = m.find("error"); err && err->is_string())
          return error_text("Python error: " + std::string(err->as_string()));
        if (const Value* ok = m.find("ok")) return *ok;
      }
      return error_text("Malformed response from Python worker (no ok/error)");
    });
  }
}

namespace {

PyWorkerPool& process_worker() {
  // Never destroyed: at exit the worker sees the end of its input and ends by itself.
  static PyWorkerPool* pool = new PyWorkerPool({"python3", "-c", PYTHON_WORKER_SCRIPT});
  return *pool;
}

}  // namespace

std::string py_request_text(const std::string& name, const std::vector<Value>& args) {
  std::string out = "{\"args\":[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back(',');
    encode_json_text(args[i], out);
  }
  out += "],\"func\":";
  encode_json_text(Value::string(name), out);
  out.push_back('}');
  return out;
}

Expected<Value> py_bridge_call(const std::string& name, std::vector<Value> args) {
  if (!is_dotted_identifier(name)) {
    return error_text("py(): '" + name +
                      "' is not a valid function name - py() takes a dotted identifier path like \"math.sqrt\" or "
                      "\"os.path.join\", never a call or expression (and never a name built from untrusted data)");
  }
  return process_worker().call(py_request_text(name, args));
}

Expected<Value> py_call(const Value& name, std::vector<Value> args) {
  if (!name.is_string()) return error_text("py() needs a string function name, got " + std::string(type_name(name)));
  return py_bridge_call(std::string(name.as_string()), std::move(args));
}

}  // namespace vemo
