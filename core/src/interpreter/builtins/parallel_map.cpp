// map, reduce and pmap.
#include "interpreter/builtins/parallel_map.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "interpreter/builtins/bodies.h"
#include "interpreter/builtins/callbacks.h"
#include "interpreter/environment.h"
#include "interpreter/function_value.h"
#include "interpreter/outcome.h"
#include "parser/ast.h"
#include "support/env.h"
#include "support/stack_thread.h"

namespace vemo {
namespace {

// Counts the processors this process may run on, which can be fewer than the machine has. If the
// mask can't be read, the hardware count is used, and since that may be 0 for unknown, 8 stands in
// for it.
size_t available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 8;
}

// The environment setting replaces the processor count, but both are capped by the number of
// items: a setting of 16 with 3 items gives 3 workers. A setting of 0 gives 1, and a setting that
// yields no number is ignored. The caller must pass at least one item, or the result is 0.
size_t worker_count(size_t items) {
  std::optional<uint64_t> wanted;
  if (auto text = env_get("VEMO_MAX_PARALLEL"); text && *text) wanted = parse_unsigned_decimal(**text);
  uint64_t n = wanted ? *wanted : available_processors();
  if (n == 0) n = 1;
  return static_cast<size_t>(std::min<uint64_t>(n, items));
}

// The counter every worker bumps sits on a line of its own, so that taking an item does
// not invalidate what the workers only read.
struct ParallelRun {
  ParallelRun(const std::vector<Value>& items, const EnvRef& scope) : items(items), scope(scope) {}
  // Borrowed from builtin_pmap's caller frame, as is the scope; they stay valid because
  // builtin_pmap joins its threads before it returns.
  const std::vector<Value>& items;
  const EnvRef& scope;
  alignas(64) std::atomic<size_t> next{0};
  alignas(64) std::atomic<bool> stop{false};
  // Guards the first error and its value while workers run. After the joins they are read without
  // the lock.
  std::mutex error_lock;
  std::optional<std::string> first_error;
  std::optional<Value> first_error_value;  // the structured error parked on the worker
  // Guards only the text of an escaped C++ exception, which is kept apart from script errors.
  std::mutex fault_lock;
  std::optional<std::string> fault;
};

// Each worker keeps its results to itself until it is joined, on lines of its own: no
// lock and no shared line per item.
struct alignas(64) Worker {
  ParallelRun* run;
  Value function;
  pthread_t thread{};
  // Each answer is stored with the index of its item, since a worker gets items in no fixed
  // pattern and the results must go back into list order.
  std::vector<std::pair<size_t, Value>> done;
};

// Workers share out the items by bumping one counter, so each index goes to exactly one worker.
// With 3 items the claims 0, 1 and 2 are run, and a claim of 3 or more ends its worker. The stop
// flag is read only between items, so a callback already running is finished first.
void work(Worker& w) {
  ParallelRun& run = *w.run;
  // One evaluator or machine state for all the worker's calls: a fresh one per call
  // would bump the shared counts of the program and its globals at every item.
  std::unique_ptr<CalleeRunner> runner;
  // Without a matching engine the runner stays null and each item goes through invoke_callback,
  // which builds its own evaluator.
  if (const EngineEntries* engine = engine_entries_for(w.function)) runner = engine->runner(w.function, run.scope, "pmap");
  while (!run.stop.load()) {
    size_t i = run.next.fetch_add(1);
    if (i >= run.items.size()) return;
    Expected<Value> result = [&] {
      if (runner) return invoked_answer(runner->call1_outcome(Value(run.items[i])));
      std::vector<Value> args;
      args.push_back(run.items[i]);
      return invoke_callback(w.function, std::move(args), run.scope);
    }();
    if (result) {
      w.done.emplace_back(i, std::move(*result));
      continue;
    }
    std::string text = std::move(result).error();
    // Taken on the worker's thread, where the value was parked, and with the text still unchanged;
    // builtin_pmap parks it again for its own caller.
    std::optional<Value> parked = take_error_value(text);
    {
      std::lock_guard guard(run.error_lock);
      // The error kept is the first to get the lock, which need not be that of the lowest item.
      // Text and value are set together so that they belong to the same failure.
      if (!run.first_error) {
        run.first_error = std::move(text);
        run.first_error_value = std::move(parked);
      }
      run.stop.store(true);
    }
    return;
  }
}

// An exception that left a thread's start function would end the whole process, so it is recorded
// as the fault and the other workers are told to stop.
void* worker_main(void* arg) {
  auto& w = *static_cast<Worker*>(arg);
  try {
    work(w);
  } catch (const std::exception& e) {
    std::lock_guard guard(w.run->fault_lock);
    if (!w.run->fault) w.run->fault = e.what();
    w.run->stop.store(true);
  } catch (...) {
    std::lock_guard guard(w.run->fault_lock);
    if (!w.run->fault) w.run->fault = "unknown panic";
    w.run->stop.store(true);
  }
  return nullptr;
}

// True only for a non-async interpreted function whose body is itself an Ai expression; one nested
// deeper in the body does not count.
bool is_ai_closure(const Value& f) {
  if (!f.is(Tag::Function)) return false;
  const FunctionValue& fn = f.as_function();
  return !fn.is_async && fn.body && std::holds_alternative<ast_expr::Ai>(fn.body->kind);
}

}  // namespace

// Starts the workers, waits for them and puts their answers back in item order. One failure fails
// the whole call, and answers already computed are dropped.
Expected<Value> builtin_pmap(std::vector<Value> items, const Value& function, const EnvRef& scope) {
  // Must come before the workers are set up: with no items there would be no workers, and
  // workers.size() - 1 below would wrap around.
  if (items.empty()) return Value::list({});
  ParallelRun run(items, scope);
  // Sized once and never grown, because each thread holds a pointer to its element.
  std::vector<Worker> workers(worker_count(items.size()), Worker{&run, function, {}, {}});

  // The caller waits while the workers run, so only the workers past the first run
  // beside another script thread.
  SideBySideThreads side_by_side(workers.size() - 1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Workers get the evaluation thread's stack, so a callback that recurses up to the call
  // depth limit ends in a script error, not in a stack overflow.
  pthread_attr_setstacksize(&attr, kEvaluationStackBytes);
  size_t started = 0;
  int start_error = 0;
  for (Worker& w : workers) {
    start_error = pthread_create(&w.thread, &attr, worker_main, &w);
    if (start_error != 0) break;  // the workers already running share out every item
    ++started;
  }
  pthread_attr_destroy(&attr);
  // Only threads that were started may be joined. The joins also make the workers' results visible
  // here, so the code below needs no locks.
  for (size_t i = 0; i < started; ++i) pthread_join(workers[i].thread, nullptr);
  if (started == 0) {
    return error_text(std::string("pmap couldn't start a worker thread: ") + std::strerror(start_error));
  }

  // A script error is reported ahead of a fault when a run has both.
  if (run.first_error) {
    if (run.first_error_value) park_error_value(*run.first_error, std::move(*run.first_error_value));
    return error_text(std::move(*run.first_error));
  }
  if (run.fault) return error_text("A parallel task panicked: " + *run.fault);
  // Slots are filled by index: if one worker did items 0 and 2 and another item 1, the list still
  // comes out as 0, 1, 2. An empty slot marks an item without an answer and fails the call.
  std::vector<std::optional<Value>> results(items.size());
  for (Worker& w : workers) {
    for (auto& [i, value] : w.done) results[i] = std::move(value);
    w.done.clear();
  }
  std::vector<Value> out;
  out.reserve(items.size());
  for (auto& slot : results) {
    if (!slot) return error_text("A parallel task did not complete");
    out.push_back(std::move(*slot));
  }
  return Value::list(std::move(out));
}

// Calls the function on one item after another, except for a closure that is a single Ai
// expression, which is handed to the workers of pmap. Either way the answers keep the order of the
// list.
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
    // The loop has one argument per call, which next() puts in args[0]. It keeps a reference to
    // the list, so the list must outlive it.
    explicit Mapping(const ListArg& list) : CallbackLoop(1, false), list(list), n(list.size()) { out.reserve(n); }
    bool next(Value* args) override {
      if (i == n) return false;
      args[0] = list.at(i++);
      return true;
    }
    bool take(Value&& answer) override {
      out.push_back(std::move(answer));
      return true;
    }
    const ListArg& list;
    const size_t n;
    size_t i = 0;
    std::vector<Value> out;
  } mapping(*list);
  CallbackCaller caller(std::move(*f), scope, self.name);
  if (auto done = caller.each(mapping); !done) return error_text(std::move(done).error());
  return Value::list(std::move(mapping.out));
}

// The list is checked before the function, so when both are wrong the error is about the list. The
// workers get a copy of the items.
Expected<Value> builtin_pmap(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  return builtin_pmap(std::move(*items), *f, scope);
}

// Folds from the left, passing the accumulator first and the item second. Adding up [1,2,3] from
// 10 goes through 11 and 13 to 16. An empty list makes no call and gives back the third argument.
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
      // The accumulator is moved into the call and is not usable until take() stores the answer,
      // so each next() relies on the take() before it.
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
