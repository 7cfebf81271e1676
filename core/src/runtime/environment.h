// Scopes of variables. A scope is a shared `Environment` behind a reader-writer lock;
// scopes chain through parent links and every scope under one root shares one
// `TypeRegistry`.
//
// Locking: the caller of every operation below already holds the passed scope's lock
// (write lock for operations that change it, read lock otherwise). Operations take each
// ancestor's lock while still holding the descendant's, inner scope first; no scope lock
// is ever held while an expression is evaluated or a function is called.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/expected.h"
#include "runtime/value.h"
#include "support/rw_spin_lock.h"

namespace vemo {

struct TypeAnn;

struct Binding {
  // A value held in place, or (when `is_cell`) a `Cell` shared with closures through
  // which every read and write goes.
  Value slot;
  bool is_cell = false;
  bool is_mutable = false;
  bool builtin = false;
};

// Declared fields of a type or variant: (field name, declared type) in order.
using TypeFields = std::vector<std::pair<std::string, TypeAnn>>;
using TypeFieldsRef = std::shared_ptr<const TypeFields>;

class TypeRegistry {
 public:
  void register_typedef(const std::string& name, std::optional<TypeFieldsRef> fields);
  TypeFieldsRef lookup(const std::string& name) const;
  // Changes with every registration: an answer of `lookup` remembered together with
  // it stays right while it stays the same.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // The variant names of a declared type, so that a field check learns whether a struct
  // is one of them without reading a scope: it may run under a scope's lock.
  void register_variants(const std::string& type, std::vector<std::string> variants);
  bool knows_variants(const std::string& type) const;
  bool has_variant(const std::string& type, std::string_view variant) const;

 private:
  mutable RwSpinLock lock_;
  std::atomic<uint64_t> generation_{0};
  std::unordered_map<std::string, TypeFieldsRef> types_;
  std::unordered_map<std::string, std::vector<std::string>> variants_;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const;
};

// A number no scope has had: a scope takes a new one each time a binding is added to it
// or replaced, so that a binding remembered with its scope's shape (never 0) stays the
// scope's own while the shape stays the same.
uint64_t fresh_scope_shape();

class Environment {
 public:
  RwSpinLock lock;
  std::unordered_map<std::string, Binding, TextHash, std::equal_to<>> vars;
  // Read and changed under `lock` (atomic only so that it is never read torn); whatever
  // empties `vars` takes a fresh one too.
  std::atomic<uint64_t> shape{fresh_scope_shape()};
  std::shared_ptr<TypeRegistry> types;
  EnvRef parent;
  // Compiled functions that an immutable binding held until it was bound anew: a call
  // through such a binding runs without a count of its own (see `CallName`), so the
  // function lives on with the scope. Only a definition replaces an immutable binding,
  // and definitions are statements of the program's text, so this stays small.
  std::vector<Value> retired;
};

// What emptying a scope takes out of it, to be freed after its lock is let go.
struct DroppedBindings {
  std::unordered_map<std::string, Binding, TextHash, std::equal_to<>> vars;
  std::vector<Value> retired;
  void clear() {
    vars.clear();
    retired.clear();
  }
};

// Empties the scope's table (the caller holds its write lock) and gives it a fresh shape,
// so no remembered binding outlives it; the bindings come back to be freed after the
// lock is let go, since freeing them may run code that takes it.
inline DroppedBindings take_bindings_locked(Environment& env) {
  DroppedBindings taken;
  taken.vars.swap(env.vars);
  taken.retired.swap(env.retired);
  env.shape.store(fresh_scope_shape(), std::memory_order_relaxed);
  return taken;
}

EnvRef new_root_env();
EnvRef new_child_env(const EnvRef& parent);

void define_mutable(Environment& env, std::string name, Value value);
void define_immutable(Environment& env, std::string name, Value value);
// A binding whose slot is a shared cell (the VM's global definitions), never builtin.
void define_cell(Environment& env, std::string name, Value cell, bool is_mutable);
// Only the builtin registration makes these.
void define_builtin(Environment& env, std::string name, Value value);

std::optional<Value> get_variable(Environment& env, std::string_view name);
// The value a binding holds (through its cell for a cell binding).
Value binding_value(const Binding& b);
// Call sites cache the natives they find by name: replacing one must end those caches.
inline bool holds_native(const Binding& b) { return !b.is_cell && b.slot.is(Tag::NativeFn); }
// Moves a mutable variable's value out, leaving null, so that its holder updates it in
// place; nothing when the binding is immutable or missing, or while script threads run
// side by side (below), as another thread could then read the null.
std::optional<Value> take_variable(Environment& env, std::string_view name);
// `take_variable` only while the variable still holds the very payload `held` shares: a
// caller that read the value earlier becomes its only holder, unless code run since then
// gave the variable another value.
std::optional<Value> take_variable_holding(Environment& env, std::string_view name, const Value& held);
// The same for a variable's own binding or cell (the caller holds the scope's write lock).
std::optional<Value> take_binding_holding(Binding& b, const Value& held);
Expected<bool> assign_variable(Environment& env, std::string_view name, Value value);
// Runs `write` on a mutable variable's own value while the locks that guard it are held
// (a cell's too), so no other thread sees it half written; false, without running it,
// when there is no such mutable variable. `write` must not run script code nor take
// scope locks.
bool update_variable(Environment& env, std::string_view name, const std::function<void(Value&)>& write);
Expected<bool> assign_or_define(Environment& env, std::string_view name, Value value);
std::vector<std::pair<std::string, Value>> collect_bindings(Environment& env);

std::string immutable_variable_text(std::string_view name);

// Threads that run script code beside the thread that started them (the workers of a
// parallel map, tasks, background jobs, a server's handlers) reach its scopes and cells,
// or those of a function handed to them. Each is counted by the thread that starts it,
// before it starts: a count raised by the new thread itself could come while the other
// is halfway through an unlocked write. While any such extra thread runs, a value is
// never moved out of a place that another thread can read: an update in place is made
// whole under the place's locks (`update_variable`), or on a copy.
class SideBySideThreads {
 public:
  explicit SideBySideThreads(size_t extra_threads);
  ~SideBySideThreads();
  SideBySideThreads(const SideBySideThreads&) = delete;
  SideBySideThreads& operator=(const SideBySideThreads&) = delete;

 private:
  size_t extra_;
};
// The extra threads now running; read inline by the machine's global-name instructions.
inline std::atomic<size_t> side_by_side_threads{0};
inline bool threads_side_by_side() { return side_by_side_threads.load(std::memory_order_acquire) != 0; }

// --- did-you-mean suggestions --------------------------------------------------

// Optimal-string-alignment distance over Unicode characters.
size_t edit_distance(std::string_view a, std::string_view b);
// Every name bound in the scope, then in its parent, and so on (`env` already locked).
std::vector<std::string> collect_scope_names(Environment& env);
// The undefined-variable message, with a suggestion when one is close enough.
std::string closest_name(std::string_view name, Environment& env, const std::vector<std::string>& extras = {});

}  // namespace vemo
