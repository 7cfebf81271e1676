// map, reduce and pmap.
#include "runtime/builtins/parallel_map.h"

#include <errno.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/builtins/bodies.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/call_depth.h"
#include "runtime/environment.h"
#include "runtime/function_value.h"
#include "runtime/outcome.h"
#include "runtime/parked_errors.h"
#include "runtime/tasks/task_wait.h"
#include "runtime/thread_state.h"
#include "parser/ast.h"
#include "support/env.h"
#include "support/spare_threads.h"
#include "support/stack_thread.h"

namespace vemo {
namespace {

size_t available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 8;
}

size_t worker_count(size_t items) {
  std::optional<uint64_t> wanted;
  if (auto text = env_get("VEMO_MAX_PARALLEL"); text && *text) wanted = parse_unsigned_decimal(**text);
  uint64_t n = wanted ? *wanted : available_processors();
  if (n == 0) n = 1;
  return static_cast<size_t>(std::min<uint64_t>(n, items));
}

// The workers' threads: plain threads, not tasks, kept a moment between calls so that
// many small calls do not each start their own. They have the evaluation thread's stack,
// so a callback may recurse as deep as the caller's code.
SpareThreads& worker_threads() {
  static auto* threads = new SpareThreads(kEvaluationStackBytes, "", std::chrono::milliseconds(100));
  return *threads;
}

// One call's shared state. The counter every worker bumps sits on a line of its own, so
// that taking an item does not invalidate what the workers only read.
struct ParallelRun {
  ParallelRun(std::vector<Value> items, const Value& function, const EnvRef& scope)
      : items(std::move(items)), function(function), scope(scope) {}
  // Read by the workers; the caller drops them once every worker has ended, so that
  // nothing of the script stays alive with the last worker's hold on the run.
  std::vector<Value> items;
  Value function;
  EnvRef scope;
  alignas(64) std::atomic<size_t> next{0};
  alignas(64) std::atomic<bool> stop{false};
  std::mutex lock;  // guards everything below
  std::condition_variable workers_done;
  // Workers that started before the caller was done taking items; one that starts later
  // does nothing, so that the caller never waits for a thread to wake.
  size_t workers_at_work = 0;
  bool closed = false;
  std::vector<std::pair<size_t, Value>> done;
  std::optional<std::string> first_error;
  std::optional<Value> first_error_value;  // the structured error parked on its thread
  std::optional<std::string> fault;
};

void record_fault(ParallelRun& run, std::string what) {
  std::lock_guard guard(run.lock);
  if (!run.fault) run.fault = std::move(what);
  run.stop.store(true);
}

// Calls the function for items until none is left or a call failed. Each worker keeps
// its results to itself until it ends: no lock and no shared line per item.
void take_items(ParallelRun& run) {
  std::vector<std::pair<size_t, Value>> done;
  try {
    // One evaluator or machine state for all the worker's calls: a fresh one per call
    // would bump the shared counts of the program and its globals at every item.
    std::unique_ptr<CalleeRunner> runner;
    bool runner_made = false;
    while (!run.stop.load()) {
      size_t i = run.next.fetch_add(1);
      if (i >= run.items.size()) break;
      if (!runner_made) {
        if (const EngineEntries* engine = engine_entries_for(run.function)) {
          runner = engine->runner(run.function, run.scope, "pmap");
        }
        runner_made = true;
      }
      Expected<Value> result = [&] {
        if (runner) return callback_answer(runner->call1_outcome(Value(run.items[i])));
        std::vector<Value> args;
        args.push_back(run.items[i]);
        return call_back(run.function, std::move(args), run.scope);
      }();
      if (result) {
        done.emplace_back(i, std::move(*result));
        continue;
      }
      std::string text = std::move(result).error();
      std::optional<Value> parked = take_error_value(text);
      std::lock_guard guard(run.lock);
      if (!run.first_error) {
        run.first_error = std::move(text);
        run.first_error_value = std::move(parked);
      }
      run.stop.store(true);
      break;
    }
  } catch (const std::exception& e) {
    record_fault(run, e.what());
  } catch (...) {
    record_fault(run, "unknown panic");
  }
  if (done.empty()) return;
  std::lock_guard guard(run.lock);
  if (run.done.empty()) {
    run.done = std::move(done);
  } else {
    run.done.insert(run.done.end(), std::make_move_iterator(done.begin()), std::make_move_iterator(done.end()));
  }
}

// A worker's whole job; it leaves its thread as it found it for the next job.
void work(ParallelRun& run) {
  {
    std::lock_guard guard(run.lock);
    if (run.closed) return;
    ++run.workers_at_work;
  }
  take_items(run);
  set_package_context(nullptr);
  forget_parked_errors();
  std::lock_guard guard(run.lock);
  if (--run.workers_at_work == 0) run.workers_done.notify_all();
}

// Once the caller is done taking items: no worker starts from now on, and those at work
// are waited for, whatever happened to the caller meanwhile.
void close_run(ParallelRun& run) {
  std::unique_lock lock(run.lock);
  run.closed = true;
  if (run.workers_at_work == 0) return;
  // A task gives its permit back while it waits, as `await` does: a worker may await a
  // task of its own, which needs a permit to start.
  const bool in_task = current_in_task();
  if (in_task) {
    lock.unlock();
    release_task_permit();
    lock.lock();
  }
  run.workers_done.wait(lock, [&] { return run.workers_at_work == 0; });
  if (in_task) {
    lock.unlock();
    acquire_task_permit();
  }
}

bool is_ai_closure(const Value& f) {
  if (!f.is(Tag::Function)) return false;
  const FunctionValue& fn = f.as_function();
  return !fn.is_async && fn.body && std::holds_alternative<ast_expr::Ai>(fn.body->kind);
}

}  // namespace

Expected<Value> builtin_pmap(std::vector<Value> items, const Value& function, const EnvRef& scope) {
  if (items.empty()) return Value::list({});
  const size_t size = items.size();
  const size_t workers = worker_count(size);
  // The workers run a native under the caller's grants too.
  auto run = std::make_shared<ParallelRun>(std::move(items), bound_to_current_grants(function), scope);
  {
    // The workers read the caller's scopes while it runs: nothing may be moved out of them.
    SideBySideThreads side_by_side(workers - 1);
    for (size_t i = 1; i < workers; ++i) {
      int err = 0;
      try {
        err = worker_threads().run([run] { work(*run); });
      } catch (const std::bad_alloc&) {
        err = ENOMEM;
      }
      // Fewer workers: the others take what this one would have taken.
      if (err != 0) break;
    }
    {
      // The caller is one of the workers, and calls as they do: without the cancel flag
      // of its task, and with the depth limit counted from the call's own start.
      CancelTokenGuard no_cancel_flag{CancelToken()};
      CallDepthScope from_the_start(0);
      take_items(*run);
    }
    close_run(*run);
  }
  // A worker that has yet to start finds the run closed and holds only its shell:
  // nothing of the script stays alive with it.
  ParallelRun& r = *run;
  r.items.clear();
  r.function = Value();
  r.scope.reset();
  std::vector<std::pair<size_t, Value>> done = std::move(r.done);
  std::optional<Value> first_error_value = std::move(r.first_error_value);

  if (r.first_error) {
    if (first_error_value) park_error_value(*r.first_error, std::move(*first_error_value));
    return error_text(std::move(*r.first_error));
  }
  if (r.fault) return error_text("A parallel task panicked: " + *r.fault);
  std::vector<std::optional<Value>> results(size);
  for (auto& [i, value] : done) results[i] = std::move(value);
  done.clear();
  std::vector<Value> out;
  out.reserve(size);
  for (auto& slot : results) {
    if (!slot) return error_text("A parallel task did not complete");
    out.push_back(std::move(*slot));
  }
  return Value::list(std::move(out));
}

Expected<Value> builtin_map(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  auto f = function_arg(args, argc, self.name);
  if (!f) return f;
  if (is_ai_closure(*f)) {
    auto items = copy_list_arg(args, argc, 0, self.name);
    if (!items) return error_text(std::move(items).error());
    return builtin_pmap(std::move(*items), *f, scope);
  }
  if (auto ok = check_list_size(self.name, list->size()); !ok) return error_text(std::move(ok).error());
  struct Mapping final : CallbackLoop {
    // Every answer has its place from the start: no growth to test for at each one. A
    // failure drops the list, so the places left empty are never seen.
    explicit Mapping(const ListArg& list) : CallbackLoop(1, false), list(list), n(list.size()), out(n) {}
    bool next(Value* args) override {
      if (i == n) return false;
      args[0] = list.at(i++);
      return true;
    }
    bool take(Value&& answer) override {
      out[i - 1] = std::move(answer);
      return true;
    }
    bool step(Value&& answer, Value* args) override { return take(std::move(answer)) && next(args); }
    const ListArg& list;
    const size_t n;
    size_t i = 0;
    std::vector<Value> out;
  } mapping(*list);
  CallbackCaller caller(std::move(*f), scope, self.name);
  if (auto done = caller.each(mapping); !done) return error_text(std::move(done).error());
  return Value::list(std::move(mapping.out));
}

Expected<Value> builtin_pmap(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  return builtin_pmap(std::move(*items), *f, scope);
}

Expected<Value> builtin_reduce(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  if (argc < 3) return error_text(needs_at_least_text(self.name, 3));
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  struct Folding final : CallbackLoop {
    Folding(const ListArg& list, Value acc) : CallbackLoop(2, true), list(list), n(list.size()), acc(std::move(acc)) {}
    bool next(Value* args) override {
      if (i == n) return false;
      args[0] = std::move(acc);
      args[1] = list.at(i++);
      return true;
    }
    bool take(Value&& answer) override {
      acc = std::move(answer);
      return true;
    }
    const ListArg& list;
    const size_t n;
    size_t i = 0;
    Value acc;
  } folding(*list, args[2]);
  CallbackCaller caller(std::move(*f), scope, self.name);
  if (auto done = caller.each(folding); !done) return error_text(std::move(done).error());
  return std::move(folding.acc);
}

}  // namespace vemo
