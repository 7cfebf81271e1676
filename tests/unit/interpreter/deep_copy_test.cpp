/*
 * Checks how values are copied for another task: plain data is handed over as it is, while
 * functions get copies of the scopes and cells they captured. A CopyContext remembers each source
 * already copied, which keeps sharing intact and lets cyclic scopes end. The later tests take the
 * finished copies out of the context as a graph and release it, or keep it while something outside
 * still uses a function from it. Scopes and the functions bound in them own each other, so the
 * tests must break those rings themselves.
 */
#include "runtime/tasks/deep_copy.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "runtime/function_value.h"
#include "runtime/shared_cell.h"
#include "runtime/task_state.h"
#include "runtime/vm_function_value.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

Value function_over(const EnvRef& scope) {
  auto* fn = new FunctionValue;
  fn->scope = scope;
  return Value::adopt(Tag::Function, fn);
}

// The index 7 is only a marker, checked later to show that a copied closure keeps it.
Value closure_over(std::vector<Value> cells, const EnvRef& globals) {
  auto* c = new VmClosure;
  c->cells = std::move(cells);
  c->globals = globals;
  c->function_index = 7;
  return Value::adopt(Tag::VmFunction, c);
}

// Reads the raw slot of this one scope, parents not searched. A binding made with define_cell
// therefore yields the cell itself, not its content, and an absent name yields a string so that
// tag checks fail.
Value binding(const EnvRef& env, const char* name) {
  std::shared_lock lock(env->lock);
  auto it = env->vars.find(name);
  return it == env->vars.end() ? Value::string("<missing>") : it->second.slot;
}

// Scopes that bind functions over themselves are cycles: empty them when done.
struct Unlink {
  std::vector<EnvRef> scopes;
  // Clearing the variables frees functions that hold counts on the same scope. The reference in
  // `scopes` keeps that scope, and the lock held here, alive until the loop body is done.
  ~Unlink() {
    for (const EnvRef& e : scopes) {
      std::unique_lock lock(e->lock);
      e->vars.clear();
      e->parent.reset();
    }
  }
};

// Takes the exclusive lock itself, so a caller must not already hold it.
void define(const EnvRef& env, const char* name, Value v) {
  std::unique_lock lock(env->lock);
  define_mutable(*env, name, std::move(v));
}

TEST(DeepCopy, NeedsDeepCopyOnlyForFunctionsAnywhereInside) {
  EnvRef root = new_root_env();
  Value fn = function_over(root);
  Value closure = closure_over({}, root);
  struct Case {
    Value v;
    bool needs;
  };
  // The cell row is false although the cell holds a function: a cell met as a value is shared, not
  // looked into. Lists, maps, structs, modules and nested secrets are searched to the depth where
  // the function sits.
  std::vector<Case> cases = {
      {I(1), false},
      {S("x"), false},
      {L({I(1), L({S("a")})}), false},
      {M({{"a", I(1)}}), false},
      {make_cell(fn), false},
      {fn, true},
      {closure, true},
      {L({I(1), L({fn})}), true},
      {M({{"a", M({{"b", closure}})}}), true},
      {St("P", {{"f", fn}}), true},
      {Value::secret(Value::secret(fn)), true},
      {Value::module(fields({{"f", fn}})), true},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(needs_deep_copy(cases[i].v), cases[i].needs) << i;
}

TEST(DeepCopy, DataWithoutFunctionsIsHandedOverAsItIs) {
  std::vector<Value> big(100000, I(3));
  CopyContext ctx;
  for (Value v : {Value::list(big), M({{"k", S("v")}}), St("P", {{"a", I(1)}}), S("text"), make_cell(I(1))}) {
    Value copy = deep_copy_value(ctx, v);
    EXPECT_TRUE(copy.shares_payload_with(v)) << type_name(v);
  }
  // Writing to either side afterwards copies first.
  Value list = Value::list(big);
  // Two values share one payload here, so list_mut must split it before the write: the copy gets 9
  // and the source keeps 3.
  Value copy = deep_copy_value(ctx, list);
  copy.list_mut()[0] = I(9);
  EXPECT_EQ(list.as_list()[0].as_int(), 3);
  EXPECT_TRUE(ctx.scopes.empty());
  EXPECT_TRUE(ctx.cells.empty());
}

// The list reaches root three ways: through `fact` twice, and through `inner` by way of child's
// parent. A copy that did not record root before copying its variables would never end, because
// root binds `fact` and `fact` captured root.
TEST(DeepCopy, FunctionsGetTheirOwnScopesKeepingCyclesAndSharing) {
  EnvRef root = new_root_env();
  EnvRef child = new_child_env(root);
  Value fact = function_over(root);
  define(root, "fact", fact);  // a function bound in the scope it captured
  define(root, "x", I(1));
  Value inner = function_over(child);
  CopyContext ctx;
  Value list = L({fact, inner, fact});
  Value copy = deep_copy_value(ctx, list);
  ASSERT_FALSE(copy.shares_payload_with(list));
  const auto& items = copy.as_list();
  const EnvRef& root_copy = items[0].as_function().scope;
  ASSERT_NE(root_copy, root);
  // The copied scope binds the copied function whose scope is that copy.
  Value bound = binding(root_copy, "fact");
  ASSERT_TRUE(bound.is(Tag::Function));
  EXPECT_EQ(bound.as_function().scope, root_copy);
  // One copy per source, however often it is reached.
  EXPECT_EQ(items[1].as_function().scope->parent, root_copy);
  // Asking again with the same context returns the copy already made. The count of 2 below is root
  // and child, once each.
  EXPECT_EQ(copy_environment(ctx, root), root_copy);
  EXPECT_EQ(ctx.scopes.size(), 2u);
  // Changing the copy leaves the source alone.
  {
    std::unique_lock lock(root_copy->lock);
    ASSERT_TRUE(assign_variable(*root_copy, "x", I(2)).ok());
  }
  EXPECT_EQ(binding(root, "x").as_int(), 1);
  EXPECT_EQ(binding(root_copy, "x").as_int(), 2);
  // Source and copy each form their own ring, so both need emptying. The child scopes bind nothing
  // and go with the values that hold them.
  Unlink unlink{{root, root_copy}};
}

// Closures over one cell talk to each other through it, so the copies must share a cell as well.
// Setting 6 through the first copy is seen by the second, while the source cell stays at 5.
TEST(DeepCopy, ClosuresOverOneCellShareOneCopyOfIt) {
  EnvRef globals = new_root_env();
  Value cell = make_cell(I(5));
  Value a = closure_over({cell}, globals);
  Value b = closure_over({cell}, globals);
  CopyContext ctx;
  Value copies = deep_copy_value(ctx, L({a, b}));
  const VmClosure& ca = copies.as_list()[0].as_vm_function();
  const VmClosure& cb = copies.as_list()[1].as_vm_function();
  ASSERT_TRUE(ca.cells[0].shares_payload_with(cb.cells[0]));
  EXPECT_FALSE(ca.cells[0].shares_payload_with(cell));
  EXPECT_EQ(ca.function_index, 7u);
  EXPECT_EQ(ca.globals, cb.globals);
  EXPECT_NE(ca.globals, globals);
  ca.cells[0].as_cell().set(I(6));
  EXPECT_EQ(cell.as_cell().get().as_int(), 5);
  EXPECT_EQ(cb.cells[0].as_cell().get().as_int(), 6);
}

// Both slots lead to a cell but mean different things. `c` is an ordinary variable whose value
// happens to be a cell, which stays shared; `v` is a variable stored in a cell, and the copied
// scope needs its own, or writes on one side would show on the other.
TEST(DeepCopy, CellBindingsAreCopiedAndCellValuesShared) {
  EnvRef root = new_root_env();
  Value made_by_cell = make_cell(I(1));
  Value captured = make_cell(I(2));
  define(root, "c", made_by_cell);
  {
    std::unique_lock lock(root->lock);
    define_cell(*root, "v", captured, true);
  }
  CopyContext ctx;
  EnvRef copy = copy_environment(ctx, root);
  EXPECT_TRUE(binding(copy, "c").shares_payload_with(made_by_cell));
  Value copied_cell = binding(copy, "v");
  ASSERT_TRUE(copied_cell.is(Tag::Cell));
  EXPECT_FALSE(copied_cell.shares_payload_with(captured));
  EXPECT_EQ(copied_cell.as_cell().get().as_int(), 2);
}

TEST(DeepCopy, SecretsStaySecretsAroundACopy) {
  EnvRef root = new_root_env();
  Value fn = function_over(root);
  CopyContext ctx;
  Value copy = deep_copy_value(ctx, Value::secret(fn));
  ASSERT_TRUE(copy.is(Tag::Secret));
  ASSERT_TRUE(copy.secret_inner().is(Tag::Function));
  // A different scope shows that the copy went through the wrapper and did not just share the
  // secret's payload.
  EXPECT_NE(copy.secret_inner().as_function().scope, root);
}

TEST(DeepCopy, ReleaseEmptiesTheCopiesOnlyWhenNothingOutsideUsesThem) {
  for (bool keep_outside : {false, true}) {
    EnvRef root = new_root_env();
    define(root, "self", function_over(root));
    Value cell = make_cell(I(1));
    define(root, "g", closure_over({cell}, root));
    CopyContext ctx;
    EnvRef copy = copy_environment(ctx, root);
    Value outside = keep_outside ? binding(copy, "self") : Value();
    std::weak_ptr<Environment> watch = copy;
    // From here on the only possible outside user is the function in `outside`; a leftover
    // reference would make both rounds look alike.
    copy.reset();
    CopiedGraph graph = take_copies(ctx);
    EXPECT_EQ(graph.scopes.size(), 1u);
    EXPECT_EQ(graph.cells.size(), 1u);
    release_copied_scopes(graph);
    // The graph holds counts on the copied scope too, so the weak pointer could not expire before
    // these are dropped.
    graph = CopiedGraph{};
    EXPECT_EQ(watch.expired(), !keep_outside) << keep_outside;
    if (keep_outside) {
      // The function still reaches its scope and what it binds.
      EXPECT_TRUE(binding(outside.as_function().scope, "g").is(Tag::VmFunction));
    }
    // The source is untouched either way.
    EXPECT_TRUE(binding(root, "self").is(Tag::Function));
    Unlink unlink{{root}};
    // A kept copy is still a ring of scope and functions, so it must be emptied like the source.
    if (keep_outside) unlink.scopes.push_back(outside.as_function().scope);
  }
}

TEST(DeepCopy, AKeptGraphIsFreedOnceItsLastOutsideUserLetsGo) {
  EnvRef root = new_root_env();
  define(root, "self", function_over(root));
  CopyContext ctx;
  EnvRef copy = copy_environment(ctx, root);
  Value outside = binding(copy, "self");
  std::weak_ptr<Environment> watch = copy;
  copy.reset();
  release_or_keep_copies(take_copies(ctx));
  sweep_kept_copies();
  EXPECT_FALSE(watch.expired());  // still in use: kept whole
  EXPECT_TRUE(binding(outside.as_function().scope, "self").is(Tag::Function));
  outside = Value();
  EXPECT_FALSE(watch.expired());  // a ring now, held by the kept list
  // Dropping `outside` frees nothing by itself, since the ring and the kept list still hold the
  // scope. The sweep has to find that no outside user remains; the earlier sweep found one and
  // left the graph whole.
  sweep_kept_copies();
  EXPECT_TRUE(watch.expired());
  Unlink unlink{{root}};
}

}  // namespace
}  // namespace vemo
