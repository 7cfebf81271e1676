#include "watch/watch_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "runtime/outcome.h"
#include "runtime/task_state.h"
#include "native/confined_files.h"
#include "native/exports.h"
#include "native/handles.h"
#include "native/os_text.h"
#include "support/files.h"
#include "support/system_text.h"
#include "watch/notifier.h"

namespace vemo {
namespace {

struct WatchEntry {
  std::unique_ptr<Notifier> notifier;
  Value channel;
};

using Watchers = HandleTable<WatchEntry>;

// Open watches run until they are closed or the process ends; the table is never torn
// down, so no reader thread outlives it. A closed watch is no error: its next is null.
Watchers& watchers() {
  static Watchers* table = new Watchers("watch", "is closed");
  return *table;
}

bool is_registered(int64_t id) { return watchers().contains(id); }

Value new_channel() {
  auto* state = new ChannelState();
  // Unbounded: the reader thread never waits for the script.
  state->capacity = SIZE_MAX;
  return Value::adopt(Tag::Channel, state);
}

void close_channel(const Value& channel) {
  ChannelState& ch = channel.as_channel();
  {
    std::lock_guard guard(ch.lock);
    ch.closed = true;
  }
  ch.can_recv.notify_all();
  ch.can_send.notify_all();
}

// The absolute form of `path`: joined onto the current directory, nothing normalised.
Expected<std::string> absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return ErrorText{os_error_text(errno)};
  cwd.resize(cwd.find('\0'));
  append_path_part(cwd, path);
  return cwd;
}

Expected<Value> watch_open(NativeCall& call) {
  auto path = path_string_arg(call);
  if (!path) return ErrorText{std::move(path).error()};
  const std::string& p = *path;
  bool recursive = false;
  // Options of any other kind, and a "recursive" that is not true, leave it off.
  if (const Value* options = call.optional(1); options && options->is_map()) {
    const Value* r = options->as_map().find("recursive");
    recursive = r != nullptr && r->is(Tag::Bool) && r->as_bool();
  }
  if (p.find('\0') != std::string::npos) return call.fail_kind_about("watch", "'" + show_nul(p) + "'", kNulInPathText);
  auto examined = open_confined(call, "fs:read", p, O_PATH);
  if (!examined) return ErrorText{std::move(examined).error()};
  UniqueFd found(*examined);
  if (!found.ok()) return call.fail_kind("watch", "'" + p + "' does not exist");
  Value channel = new_channel();
  auto notifier = Notifier::start(channel);
  if (!notifier) return call.fail_kind("watch", notifier.error());
  auto absolute = absolute_path(p);
  // What was checked is what is watched: the descriptor, not the name again.
  Expected<bool> added =
      absolute ? (*notifier)->add(found.release(), *absolute, recursive) : Expected<bool>(ErrorText{absolute.error()});
  if (!added) return call.fail_kind_about("watch", "'" + p + "'", added.error());
  uint64_t id = watchers().add(std::make_shared<WatchEntry>(WatchEntry{std::move(*notifier), channel}));
  ValueMap handle;
  handle.set("id", Value::integer(static_cast<int64_t>(id)));
  handle.set("path", Value::string(p));
  handle.set("recursive", Value::boolean(recursive));
  handle.set("events", std::move(channel));
  return Value::map(std::move(handle));
}

// The oldest queued event, without waiting.
bool try_take(ChannelState& ch, Value& out) {
  std::lock_guard guard(ch.lock);
  if (ch.queue.empty()) return false;
  out = std::move(ch.queue.front());
  ch.queue.pop_front();
  return true;
}

// What watch.open handed out: its id and its channel of events.
struct WatchHandle {
  int64_t id;
  ChannelState* events;
};

// The module's own texts: a watch handle is a map, and only one with both fields is one.
Expected<WatchHandle> watch_handle(const NativeCall& call) {
  auto handle = call.map(0, "");
  if (!handle) return call.fail("expected a watch handle");
  const Value* events = (*handle)->find("events");
  const Value* id = (*handle)->find("id");
  if (events == nullptr || !events->is(Tag::Channel) || id == nullptr || !id->is_int()) {
    return call.fail("not a watch handle");
  }
  return WatchHandle{id->as_int(), &events->as_channel()};
}

Expected<Value> watch_next(NativeCall& call) {
  auto handle = watch_handle(call);
  if (!handle) return ErrorText{std::move(handle).error()};
  int64_t timeout = 0;
  if (call.has(1)) {
    auto ms = call.integer_in(1, 0, std::numeric_limits<int64_t>::max(), "");
    if (!ms) return call.fail("timeout must be a non-negative integer");
    timeout = *ms;
  }
  using Clock = std::chrono::steady_clock;
  // A timeout past the clock's range waits as long as the clock can count.
  auto now = Clock::now();
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  auto deadline = now + std::chrono::milliseconds(std::min<int64_t>(timeout, limit));
  ChannelState& ch = *handle->events;
  for (;;) {
    Value event;
    if (try_take(ch, event)) return event;
    if (!is_registered(handle->id)) return Value::null();
    if (Clock::now() >= deadline) return Value::null();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Expected<Value> watch_close(NativeCall& call) {
  // Closing reads only the id.
  auto handle = call.map(0, "");
  if (!handle) return call.fail("expected a watch handle");
  const Value* id = (*handle)->find("id");
  if (id == nullptr || !id->is_int()) return call.fail("not a watch handle");
  watchers().locked([&](Watchers::Locked& table) {
    std::shared_ptr<WatchEntry> entry = table.remove(id->as_int());
    if (!entry) return;
    // The reader thread stops first, handing on the changes made before this call; then
    // the channel closes behind them.
    Value channel = std::move(entry->channel);
    entry.reset();
    close_channel(channel);
  });
  return Value::null();
}

Expected<Value> watch_kinds(NativeCall&) {
  return Value::list({Value::string("create"), Value::string("modify"), Value::string("remove")});
}

}  // namespace

void module_init_watch(ValueMap& exports) {
  ExportBuilder watch(exports, "watch");
  watch.function("kinds", 0, watch_kinds);
  watch.function("open", 1, watch_open, Named::Collected);
  watch.function("next", 2, watch_next);
  watch.function("close", 1, watch_close);
}

}  // namespace vemo
