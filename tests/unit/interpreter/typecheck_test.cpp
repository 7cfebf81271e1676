/*
 * Checks the test of a value against a type annotation, the message for a field that does not fit,
 * and the lookup that turns hidden bindings in a scope into field types. Annotations are parsed
 * from text, and values come from short builders. A registry of declared variants links a struct
 * such as Circle to its type Shape; a lookup can fill that registry, after which checks work
 * without reading the scope.
 */
#include "runtime/typecheck.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "parser/parser.h"
#include "runtime/type_decl.h"
#include "runtime/value_text.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

// Uses EXPECT because ASSERT macros only work in functions that return void.
TypeAnn type(const char* text) {
  auto t = parse_type_annotation(text);
  EXPECT_TRUE(t.ok()) << text;
  return std::move(t).value();
}

// Types declared with several variants, as a `type` statement records them.
void declare_types(TypeRegistry& r) {
  r.register_variants("Shape", {"Circle", "Rect"});
  r.register_variants("Tree", {"Leaf", "Node"});
  r.register_variants("Option", {"Some", "None"});
  r.register_variants("Result", {"Ok", "Err"});
}

// An option or result value is an ordinary struct named after its variant, with its content in the
// field "value".
Value some(Value v) { return St("Some", {{"value", std::move(v)}}); }
Value ok(Value v) { return St("Ok", {{"value", std::move(v)}}); }
Value err(Value v) { return St("Err", {{"value", std::move(v)}}); }

// Every row is checked twice, with and without the registry, so a rule that leans on declarations
// by accident shows up. St("Circle") against "Shape" fits through the registry alone, since
// without it only the struct's own name counts.
TEST(TypesCompatible, Table) {
  struct Case {
    Value value;
    const char* type;
    bool fits;
    // Fits only as a variant of a declared type: without the registry it does not.
    bool as_variant = false;
  };
  // A plain type name turns away only structs of another name: 1, a text and null all fit "User",
  // but a Point does not. The spelling matters too: "bytes" is a built-in type that refuses text,
  // while "Bytes" is a name like any other.
  const Case cases[] = {
      {I(3), "Float", true},
      {F(3.5), "Float", true},
      {S("3"), "Float", false},
      {D("3"), "Float", false},
      {N(), "Option<Int>", true},
      {I(5), "Option<Int>", true},
      {S("5"), "Option<Int>", false},
      {N(), "List<Int>", false},
      {L({}), "List<Int>", true},
      {L({I(1), S("x"), I(2)}), "List<Int>", false},
      {R(0, 3), "List<Int>", false},
      {M({{"a", I(1)}}), "Map<String, Int>", true},
      {M({{"a", S("1")}}), "Map<String, Int>", false},
      {N(), "Map<String, Int>", false},
      {L({L({I(1)}), L({})}), "List<List<Int>>", true},
      {L({L({S("x")})}), "List<List<Int>>", false},
      {St("Point", {}), "User", false},
      {St("User", {}), "User", true},
      {S("text"), "User", true},
      {I(1), "User", true},
      {N(), "User", true},
      {S("s"), "bytes", false},
      {Bytes("b"), "bytes", true},
      {S("s"), "Bytes", true},
      {N(), "Int", false},
      {N(), "String", false},
      {N(), "_", true},
      {St("X", {}), "json", true},
      {I(1), "Bool", false},
      {B(true), "Bool", true},
      {I(1), "Set<Int>", true},
      {I(1), "{a: Int}", true},
      // A type of several variants takes each of them, and still what any type name takes.
      {St("Circle", {}), "Shape", true, true},
      {St("Rect", {}), "Shape", true, true},
      {St("Shape", {}), "Shape", true},
      {St("Point", {}), "Shape", false},
      {St("Leaf", {}), "Shape", false},
      {I(1), "Shape", true},
      {N(), "Shape", true},
      {St("Node", {}), "Tree", true, true},
      {St("Circle", {}), "Circle", true},
      {St("Rect", {}), "Circle", false},
      {L({St("Circle", {}), St("Rect", {})}), "List<Shape>", true, true},
      {L({St("Circle", {}), St("Point", {})}), "List<Shape>", false},
      {M({{"a", St("Rect", {})}}), "Map<String, Shape>", true, true},
      // Options: null, the value itself, None, and Some of a value that fits.
      {St("None", {}), "Option<Int>", true},
      {some(I(1)), "Option<Int>", true},
      {some(S("1")), "Option<Int>", false},
      {some(N()), "Option<Int>", false},
      {St("Some", {}), "Option<Int>", false},
      {some(St("Circle", {})), "Option<Shape>", true, true},
      {St("Circle", {}), "Option<Shape>", true, true},
      {some(St("Point", {})), "Option<Shape>", false},
      {some(some(I(1))), "Option<Option<Int>>", true},
      {some(some(S("1"))), "Option<Option<Int>>", false},
      {St("None", {}), "Option", true, true},
      // A Result, like every generic but List, Map and Option, takes any value; the bare
      // name Result is a declared type's, which takes its variants.
      {ok(I(1)), "Result<Int, String>", true},
      {ok(S("1")), "Result<Int, String>", true},
      {err(S("no")), "Result<Int, String>", true},
      {err(I(1)), "Result<Int, String>", true},
      {St("Circle", {}), "Result<Int, String>", true},
      {I(1), "Result<Int, String>", true},
      {N(), "Result<Int, String>", true},
      {err(I(1)), "Result<Int>", true},
      {ok(I(1)), "Result", true, true},
      {St("Circle", {}), "Result", false},
  };
  TypeRegistry registry;
  declare_types(registry);
  for (const Case& c : cases) {
    EXPECT_EQ(types_compatible(c.value, type(c.type), &registry), c.fits) << debug_value(c.value) << " " << c.type;
    // A row marked as_variant must turn false here, and the others must keep their result.
    EXPECT_EQ(types_compatible(c.value, type(c.type), nullptr), c.fits && !c.as_variant)
        << debug_value(c.value) << " " << c.type << " without declarations";
  }
}

// A struct is reported by its own name, Point, and other values by a general type word.
TEST(FieldTypeErrorText, NamesStructValuesByTheirOwnName) {
  EXPECT_EQ(field_type_error_text("User", "age", type("Int"), S("x")), "field `age` of `User` expects Int, got string");
  EXPECT_EQ(field_type_error_text("User", "home", type("Address"), St("Point", {})),
            "field `home` of `User` expects Address, got Point");
  // A range is called a list in the message even though it does not fit List<Int>.
  EXPECT_EQ(field_type_error_text("B", "xs", type("List<Int>"), R(0, 1)), "field `xs` of `B` expects List<Int>, got list");
}

TEST(LookupTypedef, RebuildsFromHiddenBindingsOnce) {
  EnvRef env = new_root_env();
  // Held for the whole test, as the definitions and lookups below work on the scope directly.
  std::unique_lock lock(env->lock);
  define_mutable(*env, "__variant_fields__V", L({S("a"), S("b")}));
  // Field names and field types are two parallel lists, paired by index: a is Int and b is
  // List<String>.
  define_mutable(*env, "__variant_field_types__V", L({S("Int"), S("List<String>")}));
  define_mutable(*env, "__variant_fields__Short", L({S("a")}));
  // One name but no type: lists of unequal length cannot be paired, so the lookup gives nothing
  // back.
  define_mutable(*env, "__variant_field_types__Short", L({}));
  define_mutable(*env, "__variant_fields__Bad", L({S("a")}));
  // The annotation is cut off and does not parse, which makes the whole entry unusable.
  define_mutable(*env, "__variant_field_types__Bad", L({S("List<")}));
  define_mutable(*env, "__type__Shape", typedef_descriptor("Shape", {{"Circle", {"r"}}, {"Rect", {"w", "h"}}}));
  define_mutable(*env, "__variant_fields__W", L({S("s")}));
  define_mutable(*env, "__variant_field_types__W", L({S("Option<Shape>")}));
  TypeFieldsRef v = lookup_typedef(*env, "V");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[1].first, "b");
  // A list holding 1 is refused, which shows that the text "List<String>" was parsed into a real
  // type with its element type.
  EXPECT_FALSE(types_compatible(L({I(1)}), (*v)[1].second, nullptr));
  // Cached in the registry: the same entry comes back.
  EXPECT_EQ(lookup_typedef(*env, "V"), v);
  EXPECT_EQ(env->types->lookup("V"), v);
  EXPECT_FALSE(lookup_typedef(*env, "Short"));
  EXPECT_FALSE(lookup_typedef(*env, "Bad"));
  EXPECT_FALSE(lookup_typedef(*env, "Unknown"));
  // The types its fields name are known to the registry from then on, for checks that
  // cannot read the scope.
  EXPECT_FALSE(env->types->knows_variants("Shape"));
  TypeFieldsRef w = lookup_typedef(*env, "W");
  ASSERT_TRUE(w);
  EXPECT_TRUE(env->types->has_variant("Shape", "Rect"));
  // Only the registry is passed in, not the scope: Some is unwrapped, and Circle is then accepted
  // as a variant of Shape.
  EXPECT_TRUE(types_compatible(St("Some", {{"value", St("Circle", {})}}), (*w)[0].second, env->types.get()));
}

}  // namespace
}  // namespace vemo
