/*
 * Checks writes through a path of fields and indexes into nested values, and the struct
 * constructor that applies the same kind of field type check. A path mixes std::string segments,
 * which name fields, with Value segments, which are indexes. The write either changes the root and
 * returns nothing, or returns an error text and leaves the root as it was. Values share payloads
 * when copied, so the tests also look at payload identity to see what was copied.
 */
#include "runtime/assign_path.h"

#include <gtest/gtest.h>

#include <mutex>

#include "runtime/type_decl.h"
#include "runtime/value_text.h"
#include "parser/parser.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

// Registers `Box` with `items` typed List<Int>, so a write made with this scope is checked against
// that type.
EnvRef scope_with_box() {
  EnvRef env = new_root_env();
  auto fields = std::make_shared<TypeFields>();
  fields->emplace_back("items", std::move(parse_type_annotation("List<Int>")).value());
  env->types->register_typedef("Box", TypeFieldsRef(std::move(fields)));
  return env;
}

TEST(AssignPath, FailuresLeaveTheRootAsItWas) {
  EnvRef env = scope_with_box();
  Value root = M({{"box", St("Box", {{"items", L({I(1), I(2)})}})}});
  // The bad value sits one level below the typed field: "x" at index 0 would make `items` a list
  // that no longer fits List<Int>. The error therefore names the field and says "got list", and
  // the list must still read [1, 2].
  std::vector<PathSegment> deep{std::string("box"), std::string("items"), I(0)};
  auto err = assign_path(root, deep, S("x"), env);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "field `items` of `Box` expects List<Int>, got list");
  EXPECT_EQ(display_value(root), "{box: Box{items: [1, 2]}}");

  // The absent key counts as null, so the error comes from the second segment, and the failed walk
  // must not leave a `nope` key behind.
  std::vector<PathSegment> through_missing{std::string("nope"), std::string("x")};
  err = assign_path(root, through_missing, I(1), env);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "Can't assign field 'x' on null");
  EXPECT_EQ(display_value(root), "{box: Box{items: [1, 2]}}");

  EXPECT_FALSE(assign_path(root, deep, I(9), env).has_value());
  EXPECT_EQ(display_value(root), "{box: Box{items: [9, 2]}}");
}

TEST(AssignPath, CopiesOnlySharedContainers) {
  EnvRef env = new_root_env();
  Value root = L({L({I(1)}), L({I(2)})});
  Value other = root;
  // Both the outer list and its second element are shared with `other`, so both have to be copied
  // before the 5 is written. The first element is off the path and stays shared.
  ASSERT_FALSE(assign_path(root, {I(1), I(0)}, I(5), env).has_value());
  EXPECT_EQ(display_value(root), "[[1], [5]]");
  EXPECT_EQ(display_value(other), "[[1], [2]]");
  EXPECT_TRUE(root.as_list()[0].shares_payload_with(other.as_list()[0]));

  // A root held only once is changed in place.
  const HeapObject* payload = root.heap_object();
  // The outer list became root's own in the previous write, so its address must not change now.
  ASSERT_FALSE(assign_path(root, {I(0), I(0)}, I(7), env).has_value());
  EXPECT_EQ(root.heap_object(), payload);
}

TEST(AssignPath, Refusals) {
  EnvRef env = new_root_env();
  struct Case {
    Value root;
    std::vector<PathSegment> path;
    const char* error;
  };
  // A Value segment is an index even when it holds a string, so S("a") on a struct is refused as
  // indexing, while std::string("f") is refused as a field. A range is refused too, and is called
  // a list in the text.
  const Case cases[] = {
      {L({I(1), I(2), I(3)}), {I(3)}, "Index 3 out of bounds for list of length 3"},
      {L({I(1), I(2), I(3)}), {I(-4)}, "Index -4 out of bounds for list of length 3"},
      {M({}), {I(0)}, "Can't index-assign map with int"},
      {St("S", {}), {S("a")}, "Can't index-assign struct with string"},
      {R(0, 3), {I(0)}, "Can't index-assign list with int"},
      {I(1), {std::string("f")}, "Can't assign field 'f' on int"},
  };
  for (const Case& c : cases) {
    // Copied because the table is const and assign_path needs a root it can change.
    Value root = c.root;
    auto err = assign_path(root, c.path, I(0), env);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, c.error);
  }
}

TEST(AssignPath, TypeConstructorChecksFields) {
  auto types = std::make_shared<std::vector<TypeAnn>>();
  types->push_back(std::move(parse_type_annotation("Float")).value());
  Value circle = make_type_constructor("Circle", {"r"}, types);
  const NativeFnObj& ctor = circle.as_native();
  EXPECT_EQ(ctor.arity, 1u);
  EXPECT_EQ(ctor.accepts_named, 0);
  // Two arguments for one field: the call still succeeds. The int 2 is accepted for a Float field.
  Value args[] = {I(2), I(3)};
  auto made = ctor.func(args, 2, nullptr);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value().as_struct().name, "Circle");
  EXPECT_EQ(display_value(*made.value().as_struct().fields.find("__type__")), "Circle");
  // With no arguments the field counts as null, which Float refuses, so the constructor fails
  // instead of building a partial struct.
  auto refused = ctor.func(nullptr, 0, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "field `r` of `Circle` expects Float, got null");
}

}  // namespace
}  // namespace vemo
