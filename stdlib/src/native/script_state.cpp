/*
 * Holds three pieces of process-wide state: the script's path and arguments, the counts of passed
 * and failed tests, and the default values of a manifest. Each sits in a store with its own mutex,
 * created on first use, so work on one never waits for another. The functions lock the store for
 * the length of one read or change, and readers get copies, so no reference to guarded data
 * leaves.
 */
#include "native/script_state.h"

#include <mutex>

namespace vemo {
namespace {

template <class T>
struct Store {
  std::mutex lock;
  T data{};
};

// Never destroyed: threads still running script code at exit may reach them.
Store<std::optional<ScriptArgs>>& script_args_store() {
  static auto* store = new Store<std::optional<ScriptArgs>>;
  return *store;
}

Store<TestCounts>& test_counters_store() {
  static auto* store = new Store<TestCounts>;
  return *store;
}

Store<ValueMap>& manifest_defaults_store() {
  static auto* store = new Store<ValueMap>;
  return *store;
}

}  // namespace

void set_script_args(std::string path, std::vector<std::string> args) {
  auto& store = script_args_store();
  // Put together before locking, so that only a move happens under the lock.
  ScriptArgs next{std::move(path), std::move(args)};
  std::lock_guard hold(store.lock);
  store.data = std::move(next);
}

std::optional<ScriptArgs> script_args() {
  auto& store = script_args_store();
  std::lock_guard hold(store.lock);
  return store.data;
}

void test_counters_reset() {
  auto& store = test_counters_store();
  std::lock_guard hold(store.lock);
  store.data = TestCounts{};
}

TestCounts test_counters_read() {
  auto& store = test_counters_store();
  std::lock_guard hold(store.lock);
  return store.data;
}

void test_counters_add_passed() {
  auto& store = test_counters_store();
  std::lock_guard hold(store.lock);
  ++store.data.passed;
}

void test_counters_add_failed() {
  auto& store = test_counters_store();
  std::lock_guard hold(store.lock);
  ++store.data.failed;
}

void set_manifest_defaults(ValueMap defaults) {
  auto& store = manifest_defaults_store();
  {
    std::lock_guard hold(store.lock);
    std::swap(store.data, defaults);
  }
  // `defaults` now holds the old map, released outside the lock.
}

ValueMap manifest_defaults() {
  auto& store = manifest_defaults_store();
  std::lock_guard hold(store.lock);
  return store.data;
}

}  // namespace vemo
