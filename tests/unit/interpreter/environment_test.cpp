/*
 * Checks variable scopes: defining, assigning, taking and looking up names through a chain of
 * parents, plus the suggestions for a misspelt name and the cells that variables can live in. The
 * scope functions do not lock the scope they are given, so the tests hold its lock around each
 * call, exclusive for changes and shared for plain reads. The last tests cover lifetimes: replaced
 * functions that must outlive their binding, and cell reads that skip the lock.
 */
#include "runtime/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "runtime/shared_cell.h"
#include "runtime/vm_function_value.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

// An unbound name gives -999, a number no test here binds, so a failed lookup shows up as a wrong
// value.
int64_t read_int(const EnvRef& env, const char* name) {
  std::shared_lock lock(env->lock);
  auto v = get_variable(*env, name);
  return v ? v->as_int() : -999;
}

// Immutability stops assignment, not definition: a second define of the same name in the same
// scope takes the place of the first.
TEST(Environment, RedefinitionReplacesSilently) {
  EnvRef root = new_root_env();
  std::unique_lock lock(root->lock);
  define_immutable(*root, "x", I(1));
  define_immutable(*root, "x", I(2));
  EXPECT_EQ(get_variable(*root, "x")->as_int(), 2);
}

TEST(Environment, InnerImmutableHidesOuterMutable) {
  EnvRef outer = new_root_env();
  {
    std::unique_lock lock(outer->lock);
    define_mutable(*outer, "x", I(1));
  }
  EnvRef inner = new_child_env(outer);
  std::unique_lock lock(inner->lock);
  define_immutable(*inner, "x", I(2));
  // The search stops at the nearest x. It must not pass over the immutable binding to the mutable
  // one outside, which would change a variable the code cannot see from here.
  auto r = assign_variable(*inner, "x", I(3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Can't reassign immutable variable 'x' (declared with let/const; use 'mut' to allow reassignment)");
  EXPECT_EQ(get_variable(*inner, "x")->as_int(), 2);
  lock.unlock();
  {
    std::unique_lock outer_lock(outer->lock);
    EXPECT_TRUE(assign_variable(*outer, "x", I(4)).ok());
  }
  EXPECT_EQ(read_int(outer, "x"), 4);
}

TEST(Environment, AssignOrDefine) {
  EnvRef root = new_root_env();
  {
    std::unique_lock lock(root->lock);
    // The native has no function behind it; the test only looks at its binding and never calls it.
    define_builtin(*root, "print", make_native_fn("print", nullptr, 1, false));
  }
  EnvRef child = new_child_env(root);
  {
    std::unique_lock lock(child->lock);
    // Unbound: defined in the current scope, then reassigned.
    EXPECT_TRUE(assign_or_define(*child, "y", I(1)).ok());
    EXPECT_TRUE(assign_or_define(*child, "y", I(2)).ok());
    EXPECT_EQ(child->vars.count("y"), 1u);
    EXPECT_TRUE(child->vars.at("y").is_mutable);
    // A builtin's name: hidden in the child only.
    EXPECT_TRUE(assign_or_define(*child, "print", I(5)).ok());
    EXPECT_EQ(get_variable(*child, "print")->as_int(), 5);
  }
  {
    std::unique_lock lock(root->lock);
    EXPECT_EQ(get_variable(*root, "print")->tag(), Tag::NativeFn);
    EXPECT_TRUE(assign_or_define(*root, "print", I(6)).ok());  // the root's binding is replaced
    EXPECT_EQ(get_variable(*root, "print")->as_int(), 6);
    // The new binding must lose the builtin mark as well, or the user's value 6 would still pass
    // for a builtin.
    EXPECT_FALSE(root->vars.at("print").builtin);
  }
  std::unique_lock lock(child->lock);
  auto missing = assign_variable(*child, "nope", I(1));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Variable 'nope' not found");
}

// Taking moves the value out and leaves null in the slot, so the scope keeps no count and the list
// is unique. An immutable binding is left untouched and gives nothing, just as an absent name
// does.
TEST(Environment, TakeVariable) {
  EnvRef root = new_root_env();
  std::unique_lock lock(root->lock);
  define_immutable(*root, "fixed", L({I(1)}));
  define_mutable(*root, "free", L({I(2)}));
  EXPECT_FALSE(take_variable(*root, "fixed").has_value());
  EXPECT_EQ(get_variable(*root, "fixed")->as_list().size(), 1u);
  auto taken = take_variable(*root, "free");
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->is_unique());  // the caller may now write it without copying
  EXPECT_TRUE(get_variable(*root, "free")->is_null());
  EXPECT_FALSE(take_variable(*root, "absent").has_value());
}

// Assign, get and take all work on the cell's content, not on the slot: the cell goes from 1 to 2
// by assignment, to 3 directly, and to null once taken. Anything else holding the cell sees each
// step.
TEST(Environment, CellBindingsShareOneVariable) {
  EnvRef root = new_root_env();
  Value cell = make_cell(I(1));
  std::unique_lock lock(root->lock);
  define_cell(*root, "c", cell, true);
  EXPECT_TRUE(assign_variable(*root, "c", I(2)).ok());
  EXPECT_EQ(cell.as_cell().get().as_int(), 2);
  cell.as_cell().set(I(3));
  EXPECT_EQ(get_variable(*root, "c")->as_int(), 3);
  EXPECT_EQ(take_variable(*root, "c")->as_int(), 3);
  EXPECT_TRUE(cell.as_cell().get().is_null());
}

TEST(Environment, CollectBindingsOfOneScope) {
  EnvRef root = new_root_env();
  {
    std::unique_lock lock(root->lock);
    define_mutable(*root, "outer", I(1));
  }
  EnvRef child = new_child_env(root);
  std::unique_lock lock(child->lock);
  define_mutable(*child, "a", I(2));
  // Only the child's own `a` is collected; `outer` belongs to the parent. The type table, by
  // contrast, is the same one in both scopes.
  auto b = collect_bindings(*child);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].first, "a");
  EXPECT_EQ(child->types, root->types);
}

TEST(Suggestions, EditDistance) {
  struct Case {
    const char* a;
    const char* b;
    size_t want;
  } cases[] = {{"abc", "acb", 1}, {"ca", "abc", 3}, {"abc", "", 3}, {"", "héllo", 5},
               {"é", "e", 1},     {"kitten", "sitting", 3}, {"Count", "count", 1}, {"same", "same", 0}};
  for (const auto& c : cases) EXPECT_EQ(edit_distance(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(Suggestions, ClosestName) {
  EnvRef root = new_root_env();
  {
    std::unique_lock lock(root->lock);
    define_mutable(*root, "count", I(1));
    define_mutable(*root, "ab", I(1));
  }
  EnvRef inner = new_child_env(root);
  std::shared_lock lock(inner->lock);
  EXPECT_EQ(closest_name("cont", *inner), "Undefined variable 'cont' - did you mean 'count'?");
  EXPECT_EQ(closest_name("xyz", *inner), "Undefined variable 'xyz' - is it defined, in scope, and spelled right?");
  EXPECT_EQ(closest_name("a", *inner), "Undefined variable 'a' - did you mean 'ab'?");
  // The extra names compete with the scope's own: zzz is one edit from zz, while ab is two.
  EXPECT_EQ(closest_name("zz", *inner, {"zzz"}), "Undefined variable 'zz' - did you mean 'zzz'?");
  // A shared lock cannot be turned into an exclusive one, so it is released first; locking again
  // while holding it would wait on itself.
  lock.unlock();
  {
    std::unique_lock w(inner->lock);
    define_mutable(*inner, "cout", I(1));  // same distance as count, but innermost
  }
  std::shared_lock again(inner->lock);
  EXPECT_EQ(closest_name("cont", *inner), "Undefined variable 'cont' - did you mean 'cout'?");
}

// A call through an immutable binding holds its function without a count, so a
// definition that replaces that binding keeps the function until the scope is emptied.
TEST(Environment, ReplacedImmutableFunctionsLiveOnUntilTheScopeIsEmptied) {
  EnvRef root = new_root_env();
  Value first = Value::adopt(Tag::VmFunction, new VmClosure);
  // A bare pointer that adds no count, so the check below for exactly one reference sees only the
  // retired list's.
  const HeapObject* payload = first.heap_object();
  DroppedBindings dropped;
  {
    std::unique_lock lock(root->lock);
    define_immutable(*root, "f", first);
    // Drops the test's own reference, leaving the binding as the only owner before it is replaced.
    first = Value();
    define_immutable(*root, "f", Value::adopt(Tag::VmFunction, new VmClosure));
    ASSERT_EQ(root->retired.size(), 1u);
    EXPECT_EQ(root->retired[0].heap_object(), payload);
    EXPECT_EQ(payload->refs.load(), 1u);

    // Mutable bindings and other values are released as before.
    define_mutable(*root, "g", Value::adopt(Tag::VmFunction, new VmClosure));
    define_mutable(*root, "g", I(1));
    define_immutable(*root, "n", I(1));
    define_immutable(*root, "n", I(2));
    // The immutable function bound second goes too when the name becomes mutable.
    define_mutable(*root, "f", I(3));
    // The two are both functions once bound immutably to f. The closure replaced under g was
    // mutable and n held integers, so neither was added.
    EXPECT_EQ(root->retired.size(), 2u);
    // Needs the lock held and moves the bindings out instead of freeing them. `dropped` is
    // declared outside this block, so its functions are freed after the lock is gone.
    dropped = take_bindings_locked(*root);
  }
  EXPECT_TRUE(root->retired.empty());
  EXPECT_TRUE(root->vars.empty());
  EXPECT_EQ(dropped.retired.size(), 2u);
  EXPECT_EQ(dropped.retired[0].heap_object(), payload);
}

TEST(SharedCell, InlineValuesReadWithoutTheLock) {
  if (!RwSpinLock::stamp_usable(0)) GTEST_SKIP() << "lock-free reads are off in this build";
  Value cell = make_cell(I(7));
  Value::Words w;
  ASSERT_TRUE(cell.as_cell().read_inline(w));
  EXPECT_EQ(Value::borrowed(w).as_int(), 7);
  // While a writer holds the cell, the lock-free read gives up.
  cell.as_cell().with_value([&](Value& v) {
    Value::Words during;
    // The read must fail at once, not wait: the writer is this same thread, and waiting would
    // never end.
    EXPECT_FALSE(cell.as_cell().read_inline(during));
    v = I(8);
  });
  ASSERT_TRUE(cell.as_cell().read_inline(w));
  EXPECT_EQ(Value::borrowed(w).as_int(), 8);
  // A heap value is never copied without its count.
  cell.as_cell().set(Value::string("text"));
  // The raw words of a string point to a heap object. Read without the lock or a count, that
  // object could be freed by another thread's set before it is used, so the caller has to fall
  // back to get().
  EXPECT_FALSE(cell.as_cell().read_inline(w));
  EXPECT_EQ(cell.as_cell().get().as_string(), "text");
}

}  // namespace
}  // namespace vemo
