/*
 * Compares the static descriptions of the builtins (slots, native names, typedefs, bindings) with
 * what a scope holds once they are registered, so that code reading the tables and scripts running
 * in the scope see the same names and arities. Most checks walk one side and look each name up in
 * the other, or build a set or map from both and compare them whole. Wherever a test reads the
 * scope's variables directly it holds the scope's lock, and it lets none of those guards overlap a
 * call to `fn` or `run_table`.
 */
#include "runtime/builtins/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "builtin_harness.h"

namespace vemo {
namespace {
using namespace test;

TEST(Registry, EveryPresentSlotIsABuiltinBindingWithItsArity) {
  Builtins b;
  // The last index is therefore 98, the one FixedOrderAndArities expects `assert` at.
  ASSERT_EQ(builtin_slots().size(), 99u);
  for (const BuiltinSlot& slot : builtin_slots()) {
    std::shared_lock guard(b.scope->lock);
    auto it = b.scope->vars.find(slot.name);
    // A slot that isn't present keeps its place in the table, but its name must stay unbound in
    // the scope.
    if (!slot.present) {
      EXPECT_EQ(it, b.scope->vars.end()) << slot.name;
      continue;
    }
    // These are ASSERTs because the lines after them dereference the iterator and read the slot as
    // a native function.
    ASSERT_NE(it, b.scope->vars.end()) << slot.name;
    const Binding& binding = it->second;
    EXPECT_FALSE(binding.is_mutable) << slot.name;
    EXPECT_TRUE(binding.builtin) << slot.name;
    ASSERT_TRUE(binding.slot.is(Tag::NativeFn)) << slot.name;
    const NativeFnObj& fn = binding.slot.as_native();
    EXPECT_EQ(fn.name, slot.name);
    EXPECT_EQ(fn.arity, slot.arity) << slot.name;
    EXPECT_EQ(fn.accepts_named, 0) << slot.name;
  }
}

// Compiled code appends in place for the builtin `push` alone: recognised by what it
// runs, not by its name.
TEST(Registry, OnlyTheBuiltinPushIsRecognisedAsPush) {
  Builtins b;
  std::shared_lock guard(b.scope->lock);
  // Walks the whole scope, so the constructors are tried as well as the slots; the answer may be
  // true under the key "push" alone.
  for (const auto& [name, binding] : b.scope->vars) {
    if (!binding.slot.is(Tag::NativeFn)) continue;
    EXPECT_EQ(is_builtin_push(binding.slot), name == "push") << name;
  }
  // Has the builtin's name and its arity of 2 but another function behind it, so a check by name
  // or arity would wrongly accept it.
  auto not_push = [](Value*, size_t, const EnvRef&) -> Expected<Value> { return Value(); };
  EXPECT_FALSE(is_builtin_push(make_native_fn("push", not_push, 2, false)));
  // A value that isn't a function must give false instead of being read as one.
  EXPECT_FALSE(is_builtin_push(Value::integer(1)));
}

// Samples positions across the table. Inserting or removing a slot shifts everything behind it:
// one new entry before index 35 would move `cost` to 36 and fail here.
TEST(Registry, FixedOrderAndArities) {
  auto slots = builtin_slots();
  struct Expect {
    size_t index;
    const char* name;
    uint32_t arity;
  } spots[] = {{0, "int", 1},   {7, "print", 1},     {19, "empty_map", 0}, {35, "cost", 4},
               {37, "session", 0}, {45, "map", 2},  {67, "split", 3},     {97, "error", 1},
               {98, "assert", 2}};
  for (const auto& s : spots) {
    EXPECT_EQ(slots[s.index].name, s.name);
    EXPECT_EQ(slots[s.index].arity, s.arity) << s.name;
  }
}

// Covers both ends of the argument count. Too many arguments reports the arity and the count
// given, with "argument" in the singular only for 1. Too few names the first missing position, not
// the total needed: `get` with nothing says 1, and with one argument it says 2.
TEST(Registry, TooManyArgumentsUseTheRegisteredArity) {
  Builtins b;
  run_table(b, {
                   {"len", {I(1), I(2)}, "error: len takes at most 1 argument, got 2"},
                   {"push", {I(1), I(2), I(3)}, "error: push takes at most 2 arguments, got 3"},
                   {"empty_map", {I(1)}, "error: empty_map takes at most 0 arguments, got 1"},
                   {"slice", {L({}), I(0), I(1), I(2)}, "error: slice takes at most 3 arguments, got 4"},
                   {"print", {I(1), I(2)}, "error: print takes at most 1 argument, got 2"},
                   {"assert", {}, "error: assert needs at least 1 argument(s)"},
                   {"get", {I(1)}, "error: get needs at least 2 argument(s)"},
                   {"get", {}, "error: get needs at least 1 argument(s)"},
               });
}

TEST(Registry, CoreModuleHoldsEveryBuiltinUnderItsName) {
  Builtins b;
  Value core = b.fn("core");
  ASSERT_TRUE(core.is(Tag::Module));
  const ValueMap& members = core.as_map();
  // The module doesn't list itself, though the scope binds it under "core".
  EXPECT_EQ(members.find("core"), nullptr);
  // Helper names such as `__variant_fields__Person` are bound in the scope but must not show up as
  // members.
  for (const auto& e : members) EXPECT_NE(e.key.compare(0, 2, "__"), 0) << e.key;
  for (const BuiltinSlot& slot : builtin_slots()) {
    EXPECT_EQ(members.find(slot.name) != nullptr, slot.present) << slot.name;
  }
  // A script that rebinds `len` still reaches the builtin through core.
  {
    // Rebinding writes to the scope, so it takes the lock exclusively; the block ends the guard
    // before the calls below.
    std::unique_lock guard(b.scope->lock);
    ASSERT_TRUE(assign_or_define(*b.scope, "len", I(7)).ok());
  }
  // `members` was taken before the rebinding, and its `len` must still be the native function: it
  // answers 2 for "ab", while the scope's own `len` is now 7.
  const Value* len = members.find("len");
  ASSERT_NE(len, nullptr);
  std::vector<Value> args{S("ab")};
  EXPECT_EQ(show(len->as_native().func(args.data(), args.size(), b.scope)), "2");
  EXPECT_EQ(show(b.fn("len")), "7");
  // Unlike the slots, `core` itself is bound as an ordinary mutable variable.
  std::shared_lock guard(b.scope->lock);
  const Binding& core_binding = b.scope->vars.find("core")->second;
  EXPECT_TRUE(core_binding.is_mutable);
  EXPECT_FALSE(core_binding.builtin);
}

TEST(Registry, BuiltInTypedefsAndTheirConstructors) {
  Builtins b;
  // Constructors are lenient about counts: a missing field becomes null, as in `Some()`, and an
  // extra argument is dropped, as in `Ok(1, 2)`. Arguments fill the fields in declared order, yet
  // the text shows them sorted by key, so "Oslo" lands in `name` and is printed after `country`.
  run_table(b, {
      {"Some", {I(1)}, "Some{__type__: \"Some\", value: 1}"},
      {"Some", {}, "Some{__type__: \"Some\", value: null}"},
      {"Ok", {I(1), I(2)}, "Ok{__type__: \"Ok\", value: 1}"},
      {"Err", {S("x")}, "Err{__type__: \"Err\", value: \"x\"}"},
      {"Positive", {}, "Positive{__type__: \"Positive\"}"},
      {"Promotions", {}, "Promotions{__type__: \"Promotions\"}"},
      {"Person", {S("Ada")}, "Person{__type__: \"Person\", name: \"Ada\", role: null}"},
      {"Location", {S("Oslo"), S("NO")}, "Location{__type__: \"Location\", country: \"NO\", name: \"Oslo\"}"},
  });
  // A variant without a payload can be a ready value: `None` is a struct, not a function to call.
  EXPECT_EQ(show(b.fn("None")), "None{__type__: \"None\"}");
  EXPECT_EQ(show(b.fn("__variant_fields__Person")), "[\"name\", \"role\"]");
  EXPECT_EQ(show(b.fn("__variant_fields__None")), "[]");
  EXPECT_EQ(show(b.fn("__type__Entity")),
            "{__type__: \"typedef\", name: \"Entity\", variants: [{fields: [\"name\", \"role\"], name: \"Person\"}, "
            "{fields: [\"name\", \"industry\"], name: \"Organization\"}, {fields: [\"name\", \"country\"], name: "
            "\"Location\"}]}");
  // The typedef is reachable only under its `__type__` name; looking up plain `Entity` gives null.
  EXPECT_EQ(b.fn("Entity").tag(), Tag::Null);

  std::shared_lock guard(b.scope->lock);
  // Dereferences the lookup unchecked, so it may only be given bound names and must run under the
  // guard above.
  auto flags = [&](const char* name) {
    const Binding& binding = b.scope->vars.find(name)->second;
    return std::pair(binding.is_mutable, binding.builtin);
  };
  // Constructors and field lists are immutable builtins, whereas type descriptors and `None` are
  // plain mutable variables.
  EXPECT_EQ(flags("Some"), std::pair(false, true));
  EXPECT_EQ(flags("__variant_fields__Some"), std::pair(false, true));
  EXPECT_EQ(flags("__type__Option"), std::pair(true, false));
  EXPECT_EQ(flags("None"), std::pair(true, false));
  const NativeFnObj& person = b.scope->vars.find("Person")->second.slot.as_native();
  EXPECT_EQ(person.arity, 2u);
  EXPECT_EQ(person.accepts_named, 0);
}

TEST(Registry, CoreHoldsBuiltinsConstructorsAndNone) {
  Builtins b;
  const ValueMap& members = b.fn("core").as_map();
  size_t builtins = 0;
  for (const BuiltinSlot& slot : builtin_slots()) builtins += slot.present ? 1 : 0;
  // Beyond the present slots core holds exactly fourteen members, `None` among them, so a change
  // to the builtin variants that core exposes has to change this sum.
  EXPECT_EQ(members.size(), builtins + 13 + 1);
  for (const char* name : {"Ok", "Err", "Some", "Positive", "Spam", "Person", "Location"}) {
    ASSERT_NE(members.find(name), nullptr) << name;
    EXPECT_TRUE(members.find(name)->is(Tag::NativeFn)) << name;
  }
  ASSERT_NE(members.find("None"), nullptr);
  EXPECT_TRUE(members.find("None")->is(Tag::Struct));
}

// The compiler learns the builtins from these tables, so they must name exactly what a
// registered scope holds.
TEST(Registry, StaticTablesNameWhatRegistrationBinds) {
  Builtins b;
  std::set<std::string> natives;
  std::map<std::string, std::string> variant_fields;
  {
    std::shared_lock guard(b.scope->lock);
    for (const auto& [name, binding] : b.scope->vars) {
      if (binding.slot.is(Tag::NativeFn)) natives.insert(name);
      // `rfind` anchored at 0 is a prefix test, and 18 is the length of that prefix, which leaves
      // the bare variant name as the key.
      if (name.rfind("__variant_fields__", 0) == 0) variant_fields[name.substr(18)] = show(binding.slot);
    }
  }
  std::set<std::string> listed(builtin_native_names().begin(), builtin_native_names().end());
  EXPECT_EQ(listed, natives);
  // The set above swallows duplicates, so only the sizes reveal a repeated name.
  EXPECT_EQ(listed.size(), builtin_native_names().size()) << "a name listed twice";
  std::map<std::string, std::string> declared;
  for (const BuiltinTypedef& type : builtin_typedefs()) {
    for (const BuiltinVariant& v : type.variants) {
      std::vector<Value> names;
      for (const std::string& f : v.fields) names.push_back(S(f.c_str()));
      // Field names go through the same `show` as the bound lists, so order counts as well as
      // content.
      declared[std::string(v.name)] = show(Value::list(std::move(names)));
    }
  }
  EXPECT_EQ(declared, variant_fields);
}

// The analysis learns the names and arities from builtin_bindings without making a scope.
TEST(Registry, BindingsListEveryNameOfARegisteredScopeWithItsArity) {
  Builtins b;
  std::map<std::string, std::optional<uint32_t>> bound;
  {
    std::shared_lock guard(b.scope->lock);
    for (const auto& [name, binding] : b.scope->vars)
      bound[name] = binding.slot.is(Tag::NativeFn) ? std::optional<uint32_t>(binding.slot.as_native().arity) : std::nullopt;
  }
  std::map<std::string, std::optional<uint32_t>> listed;
  std::string previous;
  for (const BuiltinBinding& binding : builtin_bindings()) {
    // Strictly less rules out both disorder and repeats, and since `previous` starts empty, an
    // empty name too.
    EXPECT_LT(previous, binding.name) << "not in byte order, or listed twice";
    previous = binding.name;
    listed[binding.name] = binding.arity;
  }
  EXPECT_EQ(listed, bound);
}

TEST(Registry, OnlyTheBuiltinErrorRaisesItsArgument) {
  Builtins b;
  Value error = b.fn("error");
  EXPECT_TRUE(raises_its_argument(error, false));
  EXPECT_FALSE(raises_its_argument(error, true));
  for (const char* other : {"assert", "print", "Err"}) EXPECT_FALSE(raises_its_argument(b.fn(other), false)) << other;
  // Same name and arity as the builtin with a different function, so recognition can't rest on
  // either.
  Value named_alike = make_native_fn("error", [](Value*, size_t, const EnvRef&) -> Expected<Value> { return Value(); },
                                     1, false);
  EXPECT_FALSE(raises_its_argument(named_alike, false));
}

TEST(Registry, RegisteringReplacesAnExistingBinding) {
  EnvRef scope = new_root_env();
  // The earlier integer must not survive or block registration: afterwards `len` is the native
  // function.
  define_mutable(*scope, "len", I(1));
  register_builtins(*scope);
  auto len = get_variable(*scope, "len");
  ASSERT_TRUE(len && len->is(Tag::NativeFn));
}

TEST(Registry, EachRegistrationBuildsNewValues) {
  Builtins a, b;
  // Two scopes get separate function objects, so neither registration hands out a cached value.
  EXPECT_FALSE(a.fn("len").shares_payload_with(b.fn("len")));
}

}  // namespace
}  // namespace vemo
