#include "signal/signal_module.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/outcome.h"
#include "runtime/task_state.h"
#include "native/exports.h"
#include "native/handles.h"
#include "support/files.h"

namespace vemo {
namespace {

struct SignalName {
  const char* name;
  int number;
};

constexpr SignalName kSignals[] = {
    {"int", SIGINT}, {"term", SIGTERM}, {"hup", SIGHUP}, {"quit", SIGQUIT}, {"usr1", SIGUSR1}, {"usr2", SIGUSR2},
};
constexpr const char* kKnown = "int, term, hup, quit, usr1, usr2";

const char* name_of(int signo) {
  for (const SignalName& s : kSignals)
    if (s.number == signo) return s.name;
  return nullptr;
}

ErrorText unknown(const NativeCall& call, std::string_view name) {
  return call.fail("unknown signal '" + std::string(name) + "' on this platform (known: " + kKnown + ")");
}

// --- the self-pipe and its thread -------------------------------------------

// Every delivery is numbered when its handler runs, and a subscription serves only the
// deliveries numbered from the count at its making on: the dispatch thread may queue a
// signal after a later `signal.on`, and that subscription must not see it.
std::atomic<uint64_t> deliveries{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the handler counts without a lock");

struct Delivery {
  int64_t signo;  // as wide as the number, so that no padding byte goes down the pipe
  uint64_t number;
};
// One write of a record this size is never split in the pipe.
static_assert(sizeof(Delivery) <= PIPE_BUF);

// How many deliveries are settled: served by the dispatch thread, or dropped by a
// handler that found the pipe full. `signal.raise` waits until its own one is.
std::atomic<uint64_t> settled{0};
// What `signal.raise` waits on. Never destroyed: the dispatch thread outlives the static
// destructors.
struct SettledWait {
  std::mutex lock;
  std::condition_variable changed;
};
SettledWait& settled_wait() {
  static auto* wait = new SettledWait;
  return *wait;
}

int wake_fds[2] = {-1, -1};
struct sigaction previous[NSIG];

void on_signal(int signo, siginfo_t* info, void* context) {
  int saved = errno;
  Delivery d{signo, deliveries.fetch_add(1)};
  if (::write(wake_fds[1], &d, sizeof d) != static_cast<ssize_t>(sizeof d)) settled.fetch_add(1);
  const struct sigaction& before = previous[signo];
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) before.sa_sigaction(signo, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr) {
    before.sa_handler(signo);
  }
  errno = saved;
}

struct Callbacks {
  std::mutex lock;
  std::vector<std::pair<int, std::function<void()>>> list;
};
Callbacks& callbacks() {
  static Callbacks* c = new Callbacks;
  return *c;
}

struct Subscription {
  std::vector<int> numbers;
  Value channel;
  uint64_t first_delivery;  // deliveries numbered below were handled before it existed
};
using Subscriptions = HandleTable<Subscription>;
Subscriptions& subscriptions() {
  static Subscriptions* s = new Subscriptions("subscription", "is closed");
  return *s;
}

void queue_name(ChannelState& channel, const char* name) {
  {
    std::lock_guard guard(channel.lock);
    channel.queue.push_back(Value::string(name));
  }
  channel.can_recv.notify_all();
}

void dispatch_signal(int signo, uint64_t number) {
  const char* name = name_of(signo);
  if (!name) return;
  {
    Callbacks& c = callbacks();
    std::lock_guard guard(c.lock);
    for (auto& [number, callback] : c.list)
      if (number == signo) callback();
  }
  subscriptions().locked([&](Subscriptions::Locked& table) {
    table.each([&](uint64_t, Subscription& sub) {
      if (number < sub.first_delivery) return;
      for (int n : sub.numbers) {
        if (n == signo) {
          queue_name(sub.channel.as_channel(), name);
          break;
        }
      }
    });
  });
}

void dispatch_loop() {
  Delivery buf[64];
  size_t held = 0;  // bytes of a record that a read left incomplete
  auto* bytes = reinterpret_cast<char*>(buf);
  for (;;) {
    ssize_t n = ::read(wake_fds[0], bytes + held, sizeof buf - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    held += static_cast<size_t>(n);
    size_t whole = held / sizeof(Delivery);
    for (size_t i = 0; i < whole; ++i) dispatch_signal(static_cast<int>(buf[i].signo), buf[i].number);
    if (whole > 0) {
      SettledWait& wait = settled_wait();
      {
        std::lock_guard guard(wait.lock);
        settled.fetch_add(whole);
      }
      wait.changed.notify_all();
    }
    held -= whole * sizeof(Delivery);
    std::memmove(bytes, bytes + whole * sizeof(Delivery), held);
  }
}

// The pipe and the thread, made before the first handler goes in.
Expected<bool> start_dispatch() {
  static int failure = -1;
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(wake_fds, O_CLOEXEC) != 0) {
      failure = errno;
      return;
    }
    // A handler must never block on a full pipe; a dropped record beyond 64 KiB of
    // undelivered signals is the lesser harm.
    ::fcntl(wake_fds[1], F_SETFL, O_NONBLOCK);
    try {
      // Signals go to the other threads: this one only reads the pipe.
      sigset_t all;
      sigset_t old;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &old);
      std::thread(dispatch_loop).detach();
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      failure = 0;
    } catch (const std::system_error&) {
      failure = EAGAIN;
    }
  });
  if (failure != 0) return error_text(os_error_text(failure));
  return true;
}

struct Installed {
  std::mutex lock;
  std::vector<int> numbers;
};
Installed& installed() {
  static Installed* i = new Installed;
  return *i;
}

// --- exports ---------------------------------------------------------------

Expected<Value> names(NativeCall&) {
  std::vector<Value> out;
  for (const SignalName& s : kSignals) out.push_back(Value::string(s.name));
  return Value::list(std::move(out));
}

Expected<Value> on(NativeCall& call) {
  std::vector<std::string> wanted;
  const Value* names = call.optional(0);
  if (!names) {
    wanted = {"term", "int"};
  } else if (names->is_string()) {
    wanted.emplace_back(names->as_string());
  } else if (names->is_list()) {
    for (const Value& v : names->as_list()) {
      if (!v.is_string()) return call.fail("signal names must be strings, got " + std::string(type_name(v)));
      wanted.emplace_back(v.as_string());
    }
    if (wanted.empty()) return call.fail("subscribe to at least one signal");
  } else {
    return call.fail("expected a list of signal names, got " + std::string(type_name(*names)));
  }
  std::vector<int> numbers;
  for (const std::string& name : wanted) {
    auto n = signal_number(name);
    if (!n) return unknown(call, name);
    numbers.push_back(*n);
  }
  for (int n : numbers) {
    auto r = signal_install_handler(n);
    if (!r) return call.fail(r.error());
  }
  Value channel = Value::adopt(Tag::Channel, new ChannelState);
  // Counted under the table lock: a delivery numbered from here on is dispatched after
  // the subscription is in the table.
  uint64_t id = subscriptions().locked([&](Subscriptions::Locked& table) {
    Subscription sub{std::move(numbers), std::move(channel), deliveries.load()};
    return table.add(std::make_shared<Subscription>(std::move(sub)));
  });
  return Value::integer(static_cast<int64_t>(id));
}

// The subscription's channel, or null once it is closed.
Value channel_of(int64_t id) {
  std::shared_ptr<Subscription> sub = subscriptions().find(id);
  return sub ? sub->channel : Value::null();
}

constexpr std::string_view kSubscription = "a subscription handle";

Expected<Value> next(NativeCall& call) {
  auto id = call.handle(0, kSubscription);
  if (!id) return ErrorText{std::move(id).error()};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (const Value* ms = call.optional(1)) {
    if (!ms->is_int()) return call.fail("timeout must be a number of milliseconds, got " + std::string(type_name(*ms)));
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(ms->as_int(), 0));
  }
  auto sub = subscriptions().get(call, *id);
  if (!sub) return ErrorText{std::move(sub).error()};
  Value channel = (*sub)->channel;
  sub->reset();
  ChannelState& ch = channel.as_channel();
  for (;;) {
    {
      std::unique_lock guard(ch.lock);
      if (!ch.queue.empty()) {
        Value v = std::move(ch.queue.front());
        ch.queue.pop_front();
        return v;
      }
    }
    if (channel_of(*id).is_null()) return Value::null();
    auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) return Value::null();
    // Woken by a delivery; otherwise looks again every 10 ms for a close.
    auto slice = std::chrono::milliseconds(10);
    auto until = deadline ? std::min(*deadline, now + slice) : now + slice;
    std::unique_lock guard(ch.lock);
    ch.can_recv.wait_until(guard, until, [&] { return !ch.queue.empty(); });
  }
}

Expected<Value> close(NativeCall& call) {
  auto id = call.handle(0, kSubscription);
  if (!id) return ErrorText{std::move(id).error()};
  // Dropped outside the table's lock.
  std::shared_ptr<Subscription> dropped = subscriptions().remove(*id);
  return Value::null();
}

Expected<Value> raise_signal(NativeCall& call) {
  auto signal = call.string(0, "a signal name");
  if (!signal) return ErrorText{std::move(signal).error()};
  const std::string name(*signal);
  auto n = signal_number(name);
  if (!n) return unknown(call, name);
  if (::raise(*n) != 0) return call.fail("raise(" + name + ") failed");
  // The handler ran before `raise` returned and numbered the delivery below this count:
  // once that many are settled, the name is queued for every subscription there is.
  const uint64_t raised = deliveries.load();
  SettledWait& wait = settled_wait();
  std::unique_lock lock(wait.lock);
  // A delivery dropped in a handler wakes nobody: look again now and then.
  while (settled.load() < raised) wait.changed.wait_for(lock, std::chrono::milliseconds(10));
  return Value::null();
}

}  // namespace

std::optional<int> signal_number(std::string_view name) {
  for (const SignalName& s : kSignals)
    if (name == s.name) return s.number;
  return std::nullopt;
}

Expected<bool> signal_install_handler(int signo) {
  Installed& ins = installed();
  std::lock_guard guard(ins.lock);
  for (int n : ins.numbers)
    if (n == signo) return true;
  const char* name = name_of(signo);
  std::string label = std::string("can't handle ") + (name ? name : "?") + ": ";
  if (signo <= 0 || signo >= NSIG) return error_text(label + os_error_text(EINVAL));
  auto started = start_dispatch();
  if (!started) return error_text(label + started.error());
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(signo, &action, &previous[signo]) != 0) return error_text(label + os_error_text(errno));
  ins.numbers.push_back(signo);
  return true;
}

bool signal_add_callback(int signo, std::function<void()> callback) {
  if (!signal_install_handler(signo)) return false;
  Callbacks& c = callbacks();
  std::lock_guard guard(c.lock);
  c.list.emplace_back(signo, std::move(callback));
  return true;
}

void module_init_signal(ValueMap& exports) {
  ExportBuilder signal(exports, "signal", InternalNames::Prefixed, FailureForm::Module);
  signal.function("names", 0, names);
  signal.function("on", 1, on);
  signal.function("next", 2, next);
  signal.function("close", 1, close);
  signal.function("raise", 1, raise_signal);
}

}  // namespace vemo
