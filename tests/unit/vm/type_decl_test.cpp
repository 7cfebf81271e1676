// `type` declarations on both engines: one routine binds them, and compiled code hands
// it the declaration the compiler prepared.
#include <gtest/gtest.h>

#include "../compiler/listing.h"
#include "../parser/parse_text.h"
#include "../interpreter/value_builders.h"
#include "tree/tree_walker.h"
#include "runtime/type_decl.h"
#include "machine.h"
#include "bytecode/verifier.h"

namespace vemo {
namespace {
using namespace test;

// One variant has fields and one has none, so both shapes of constructor and field list are
// covered.
constexpr const char* kShape = "type Shape = Circle { r: Float, tags: List<String> } | Empty";
const char* const kBound[] = {"__type__Shape", "__variant_fields__Circle", "__variant_field_types__Circle",
                              "__variant_fields__Empty", "__variant_field_types__Empty"};

// Calls the constructor bound to `name`. The shared lock covers only the lookup and is released
// before the call, which receives the same globals and may need to lock them itself.
std::string call_text(Machine& m, const char* name, std::vector<Value> args) {
  std::optional<Value> fn;
  {
    std::shared_lock lock(m.globals->lock);
    fn = get_variable(*m.globals, name);
  }
  if (!fn || !fn->is(Tag::NativeFn)) return "not a constructor";
  auto r = fn->as_native().func(args.data(), args.size(), m.globals);
  return r.ok() ? debug_value(r.value()) : "error: " + r.error();
}

// Declares the same type through compiled code on one machine and through the tree walker on
// another, then expects equal bindings and constructors that behave alike.
TEST(TypeDecl, CompiledCodeBindsTheDeclarationTheCompilerParsed) {
  auto program = compile_source(kShape);
  ASSERT_TRUE(program.ok()) << program.error();
  const Chunk& main = *program.value().main;
  ASSERT_EQ(main.type_decls.size(), 1u);
  EXPECT_EQ(listing(main)[0], "DefineType 0");
  for (const Value& k : main.constants)
    EXPECT_EQ(display_value(k).find("Float"), std::string::npos) << "annotation text among the constants";
  const TypeDecl::Variant& circle = main.type_decls[0].variants[0];

  Machine compiled;
  compiled.install({});
  // The second run shows that binding does not use up the chunk's declaration: DefineType has to
  // find its record intact again.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(compiled.text(program.value().main), "Null");
    // The registry holds the very annotations the compiler parsed, every run.
    EXPECT_EQ(compiled.globals->types->lookup("Circle").get(), circle.fields.get());
  }

  Machine walked;
  auto stmts = parse_source(kShape);
  ASSERT_TRUE(stmts);
  auto tree = std::make_shared<const std::vector<Stmt>>(std::move(stmts).value());
  Evaluator ev = new_evaluator(walked.globals);
  // Gives the evaluator a share in owning the parsed statements it runs.
  ev.tree = tree;
  ASSERT_TRUE(exec_statement(ev, *tree).is_value());

  for (const char* name : kBound) EXPECT_EQ(compiled.global_text(name), walked.global_text(name)) << name;
  // The loop above proves only that the engines agree, so one binding is pinned to its exact text
  // in case both are wrong alike.
  EXPECT_EQ(compiled.global_text("__variant_field_types__Circle"), "List([String(\"Float\"), String(\"List<String>\")])");
  for (Machine* m : {&compiled, &walked}) {
    // An Int is accepted for the Float field `r` and stays Int(2). The elements of `tags` are
    // checked as well: [1] is a list, yet its Int fails List<String>, although the message says
    // only "got list".
    EXPECT_EQ(call_text(*m, "Circle", {I(2), L({S("a")})}),
              "Struct(Circle, {\"__type__\": String(\"Circle\"), \"r\": Int(2), \"tags\": List([String(\"a\")])})");
    EXPECT_EQ(call_text(*m, "Circle", {I(2), L({I(1)})}), "error: field `tags` of `Circle` expects List<String>, got list");
    EXPECT_EQ(call_text(*m, "Empty", {}), "Struct(Empty, {\"__type__\": String(\"Empty\")})");
    ASSERT_TRUE(m->globals->types->lookup("Empty"));
    EXPECT_TRUE(m->globals->types->lookup("Empty")->empty());
  }
}

// The builder is given no declarations, so even index 0 names nothing. The chunk is verified but
// never run.
TEST(TypeDecl, TheVerifierRefusesADeclarationOutsideTheTable) {
  ChunkBuilder b;
  b.op(Op::DefineType, {.x = 0}).ret();
  EXPECT_EQ(verify_chunk(*b.build(), 0), "DefineType at 0: record 0 out of range");
}

}  // namespace
}  // namespace vemo
