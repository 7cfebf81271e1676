/*
 * Stores variables in a chain of scopes, keeps the registry of declared types and words the
 * message for an unknown name. Definitions go through `put`, which changes the given scope alone;
 * lookups, assignments and takes go through `with_binding`, which walks outwards to the nearest
 * binding and works on it under the locks. Code that remembers bindings relies on two signals from
 * here: a fresh shape on each definition, and `note_builtin_rebound` when a definition, take or
 * assignment replaces a native held directly in a binding.
 */
#include "runtime/environment.h"

#include <algorithm>
#include <mutex>

#include "runtime/builtin_rebinds.h"
#include "runtime/shared_cell.h"
#include "parser/ast.h"
#include "support/utf8.h"

namespace vemo {

// Hashing a view, together with the map's `std::equal_to<>`, lets `find` take a `string_view`
// without building a string.
size_t TextHash::operator()(std::string_view s) const { return hash_text(s); }

namespace {
// Generations are numbered across all registries, so a remembered registry and generation
// never stand for another registry's types, even one made later at the same address.
std::atomic<uint64_t> type_registrations{0};
}  // namespace

void TypeRegistry::register_typedef(const std::string& name, std::optional<TypeFieldsRef> fields) {
  std::unique_lock guard(lock_);
  if (fields) {
    types_[name] = std::move(*fields);
  } else {
    types_.erase(name);
  }
  // Numbers start at 1, so 0 means that nothing was registered yet. A caller that remembers an
  // answer must read the generation before `lookup`: read afterwards, a registration in between
  // would pair the old answer with the new number.
  generation_.store(type_registrations.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

// The caller gets a share of the field list, which stays valid when the type is registered again
// after the lock is dropped.
TypeFieldsRef TypeRegistry::lookup(const std::string& name) const {
  std::shared_lock guard(lock_);
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : it->second;
}

void TypeRegistry::register_variants(const std::string& type, std::vector<std::string> variants) {
  std::unique_lock guard(lock_);
  variants_[type] = std::move(variants);
}

// True for a type registered with an empty variant list too, where `has_variant` is false just as
// for an unknown type.
bool TypeRegistry::knows_variants(const std::string& type) const {
  std::shared_lock guard(lock_);
  return variants_.contains(type);
}

bool TypeRegistry::has_variant(const std::string& type, std::string_view variant) const {
  std::shared_lock guard(lock_);
  auto it = variants_.find(type);
  if (it == variants_.end()) return false;
  for (const std::string& v : it->second) {
    if (v == variant) return true;
  }
  return false;
}

EnvRef new_root_env() {
  auto env = std::make_shared<Environment>();
  env->types = std::make_shared<TypeRegistry>();
  return env;
}

// Takes the parent's read lock itself, so it must be called without holding the parent's write
// lock.
EnvRef new_child_env(const EnvRef& parent) {
  auto env = std::make_shared<Environment>();
  {
    std::shared_lock guard(parent->lock);
    env->types = parent->types;
  }
  env->parent = parent;
  return env;
}

// Relaxed order is enough: the numbers need only be distinct, and `fetch_add` sees to that.
uint64_t fresh_scope_shape() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

void put(Environment& env, std::string name, Binding b) {
  env.shape.store(fresh_scope_shape(), std::memory_order_relaxed);
  auto it = env.vars.find(name);
  if (it != env.vars.end()) {
    if (it->second.builtin || holds_native(it->second)) note_builtin_rebound();
    Binding& old = it->second;
    // This must come before the assignment below, which would otherwise release a function that a
    // running call may still be using without a count of its own.
    if (!old.is_mutable && !old.is_cell && old.slot.is(Tag::VmFunction)) env.retired.push_back(std::move(old.slot));
    old = std::move(b);
  } else {
    env.vars.emplace(std::move(name), std::move(b));
  }
}


// Finds the nearest binding of `name`, locking ancestors from the inner scope outwards
// (the starting scope is locked by the caller). `fn` runs while the locks are held.
template <bool Write, class Fn>
auto with_binding(Environment& env, std::string_view name, Fn&& fn) {
  auto it = env.vars.find(name);
  if (it != env.vars.end()) return fn(&it->second);
  using Lock = std::conditional_t<Write, std::unique_lock<RwSpinLock>, std::shared_lock<RwSpinLock>>;
  // Locks pile up until `fn` has returned: for a name found two scopes out, the parent and
  // grandparent are both held while it runs. The binding pointer is good only inside `fn`, which
  // gets null when no scope has the name.
  std::vector<Lock> held;
  for (Environment* scope = env.parent.get(); scope; scope = scope->parent.get()) {
    held.emplace_back(scope->lock);
    auto found = scope->vars.find(name);
    if (found != scope->vars.end()) return fn(&found->second);
  }
  return fn(static_cast<Binding*>(nullptr));
}

}  // namespace

void define_mutable(Environment& env, std::string name, Value value) {
  // The flags are, in order, `is_cell`, `is_mutable` and `builtin`.
  put(env, std::move(name), Binding{std::move(value), false, true, false});
}

void define_immutable(Environment& env, std::string name, Value value) {
  put(env, std::move(name), Binding{std::move(value), false, false, false});
}

void define_cell(Environment& env, std::string name, Value cell, bool is_mutable) {
  put(env, std::move(name), Binding{std::move(cell), true, is_mutable, false});
}

void define_builtin(Environment& env, std::string name, Value value) {
  put(env, std::move(name), Binding{std::move(value), false, false, true});
}

Value binding_value(const Binding& b) { return b.is_cell ? b.slot.as_cell().get() : b.slot; }

std::optional<Value> get_variable(Environment& env, std::string_view name) {
  // An empty optional means unbound; a variable that holds null gives an optional with a null
  // value in it.
  return with_binding<false>(env, name, [](Binding* b) -> std::optional<Value> {
    if (!b) return std::nullopt;
    return binding_value(*b);
  });
}

// Counts add up across objects: 3 workers and 2 tasks make 5, and moves stay off until both
// objects are gone. Each object must therefore outlive the threads it counts.
SideBySideThreads::SideBySideThreads(size_t extra_threads) : extra_(extra_threads) {
  side_by_side_threads.fetch_add(extra_, std::memory_order_acq_rel);
}

SideBySideThreads::~SideBySideThreads() { side_by_side_threads.fetch_sub(extra_, std::memory_order_acq_rel); }

std::optional<Value> take_variable(Environment& env, std::string_view name) {
  if (threads_side_by_side()) return std::nullopt;
  return with_binding<true>(env, name, [](Binding* b) -> std::optional<Value> {
    if (!b || !b->is_mutable) return std::nullopt;
    // The null is left inside the cell, so closures that share it see the variable as emptied too.
    if (b->is_cell) return b->slot.as_cell().swap(Value());
    if (holds_native(*b)) note_builtin_rebound();
    return std::exchange(b->slot, Value());
  });
}

std::optional<Value> take_binding_holding(Binding& b, const Value& held) {
  if (!b.is_mutable || !held.is_heap() || threads_side_by_side()) return std::nullopt;
  if (b.is_cell) return b.slot.as_cell().take_if_sharing(held);
  // This tests identity, not equality: an equal list built separately does not match. After the
  // take, `held` and the result still share the payload, so the caller must let go of one before
  // updating in place.
  if (!b.slot.shares_payload_with(held)) return std::nullopt;
  if (holds_native(b)) note_builtin_rebound();
  return std::exchange(b.slot, Value());
}

std::optional<Value> take_variable_holding(Environment& env, std::string_view name, const Value& held) {
  return with_binding<true>(env, name, [&](Binding* b) -> std::optional<Value> {
    if (!b) return std::nullopt;
    return take_binding_holding(*b, held);
  });
}

bool update_variable(Environment& env, std::string_view name, const std::function<void(Value&)>& write) {
  return with_binding<true>(env, name, [&](Binding* b) {
    if (!b || !b->is_mutable) return false;
    if (b->is_cell) {
      b->slot.as_cell().with_value(write);
    } else {
      write(b->slot);
    }
    return true;
  });
}

std::string immutable_variable_text(std::string_view name) {
  return "Can't reassign immutable variable '" + std::string(name) +
         "' (declared with let/const; use 'mut' to allow reassignment)";
}

Expected<bool> assign_variable(Environment& env, std::string_view name, Value value) {
  // The old value is released after every lock is dropped.
  Value old;
  auto result = with_binding<true>(env, name, [&](Binding* b) -> Expected<bool> {
    if (!b) return error_text("Variable '" + std::string(name) + "' not found");
    if (!b->is_mutable) return error_text(immutable_variable_text(name));
    if (b->is_cell) {
      old = b->slot.as_cell().swap(std::move(value));
    } else {
      if (holds_native(*b)) note_builtin_rebound();
      old = std::exchange(b->slot, std::move(value));
    }
    return true;
  });
  return result;
}

Expected<bool> assign_or_define(Environment& env, std::string_view name, Value value) {
  // A builtin is shadowed, not assigned: with builtin `f` in the root, assigning `f` in a child
  // scope defines a mutable `f` there and leaves the root's alone. An immutable variable that is
  // no builtin still goes to `assign_variable` and gets its error.
  bool builtin_or_absent = with_binding<false>(env, name, [](Binding* b) { return !b || b->builtin; });
  if (!builtin_or_absent) return assign_variable(env, name, std::move(value));
  define_mutable(env, std::string(name), std::move(value));
  return true;
}

// Covers this scope without its parents, in the map's unspecified order.
std::vector<std::pair<std::string, Value>> collect_bindings(Environment& env) {
  std::vector<std::pair<std::string, Value>> out;
  out.reserve(std::max<size_t>(4, env.vars.size()));
  for (const auto& [name, b] : env.vars) out.emplace_back(name, binding_value(b));
  return out;
}

// --- suggestions -------------------------------------------------------------------

size_t edit_distance(std::string_view a_text, std::string_view b_text) {
  std::u32string a = decode_utf8(a_text), b = decode_utf8(b_text);
  size_t n = a.size(), m = b.size();
  // Three rows of the distance table suffice: `before` is row i-2, `prev` row i-1 and `cur` the
  // row being filled.
  std::vector<size_t> before(m + 1), prev(m + 1), cur(m + 1);
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // Two swapped neighbours cost one edit instead of two. For "pritn" against "print", at i = j
      // = 5 the last two letters match crosswise, so the cell becomes `before[3] + 1`, which is 0
      // + 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        cur[j] = std::min(cur[j], before[j - 2] + 1);
    }
    // After both swaps `prev` holds the row just filled, and `cur` gets the oldest row to
    // overwrite. That is why the answer is read from `prev`, also when `a` is empty and the loop
    // never runs.
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

std::vector<std::string> collect_scope_names(Environment& env) {
  std::vector<std::string> names;
  for (const auto& [name, b] : env.vars) names.push_back(name);
  std::vector<std::shared_lock<RwSpinLock>> held;
  for (Environment* scope = env.parent.get(); scope; scope = scope->parent.get()) {
    held.emplace_back(scope->lock);
    for (const auto& [name, b] : scope->vars) names.push_back(name);
  }
  return names;
}

std::string closest_name(std::string_view name, Environment& env, const std::vector<std::string>& extras) {
  // Allows one edit per three bytes of the name and at least one: 5 bytes allow 1, 9 bytes allow
  // 3.
  size_t bound = std::max<size_t>(1, name.size() / 3);
  std::vector<std::string> candidates = collect_scope_names(env);
  candidates.insert(candidates.end(), extras.begin(), extras.end());
  const std::string* best = nullptr;
  size_t best_distance = 0;
  for (const auto& c : candidates) {
    if (c == name) continue;
    size_t d = edit_distance(name, c);
    // The strict comparison keeps the first of equally close names. Candidates run from the inner
    // scope outwards with `extras` last, so a nearer scope wins a tie.
    if (d <= bound && (!best || d < best_distance)) {
      best = &c;
      best_distance = d;
    }
  }
  if (best) return "Undefined variable '" + std::string(name) + "' - did you mean '" + *best + "'?";
  return "Undefined variable '" + std::string(name) + "' - is it defined, in scope, and spelled right?";
}

}  // namespace vemo
