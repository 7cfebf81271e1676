#include "runtime/typecheck.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "parser/parser.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

TypeAnn type(const char* text) {
  auto t = parse_type_annotation(text);
  EXPECT_TRUE(t.ok()) << text;
  return std::move(t).value();
}

TEST(TypesCompatible, Table) {
  struct Case {
    Value value;
    const char* type;
    bool fits;
  };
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(types_compatible(c.value, type(c.type)), c.fits) << c.type;
  }
}

TEST(FieldTypeErrorText, NamesStructValuesByTheirOwnName) {
  EXPECT_EQ(field_type_error_text("User", "age", type("Int"), S("x")), "field `age` of `User` expects Int, got string");
  EXPECT_EQ(field_type_error_text("User", "home", type("Address"), St("Point", {})),
            "field `home` of `User` expects Address, got Point");
  EXPECT_EQ(field_type_error_text("B", "xs", type("List<Int>"), R(0, 1)), "field `xs` of `B` expects List<Int>, got list");
}

TEST(LookupTypedef, RebuildsFromHiddenBindingsOnce) {
  EnvRef env = new_root_env();
  std::unique_lock lock(env->lock);
  define_mutable(*env, "__variant_fields__V", L({S("a"), S("b")}));
  define_mutable(*env, "__variant_field_types__V", L({S("Int"), S("List<String>")}));
  define_mutable(*env, "__variant_fields__Short", L({S("a")}));
  define_mutable(*env, "__variant_field_types__Short", L({}));
  define_mutable(*env, "__variant_fields__Bad", L({S("a")}));
  define_mutable(*env, "__variant_field_types__Bad", L({S("List<")}));
  TypeFieldsRef v = lookup_typedef(*env, "V");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[1].first, "b");
  EXPECT_FALSE(types_compatible(L({I(1)}), (*v)[1].second));
  // Cached in the registry: the same entry comes back.
  EXPECT_EQ(lookup_typedef(*env, "V"), v);
  EXPECT_EQ(env->types->lookup("V"), v);
  EXPECT_FALSE(lookup_typedef(*env, "Short"));
  EXPECT_FALSE(lookup_typedef(*env, "Bad"));
  EXPECT_FALSE(lookup_typedef(*env, "Unknown"));
}

}  // namespace
}  // namespace vemo
