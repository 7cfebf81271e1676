// The compiler seen through its output: listings where the instruction choice is the
// behaviour (fusion, jump patching, fast paths), compile errors where it refuses.
#include "compiler/compiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/builtins/registry.h"
#include "listing.h"
#include "../parser/parse_text.h"
#include "bytecode/verifier.h"

namespace vemo {
namespace {
using test::compile_source;
using test::listing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

Program compiled(std::string_view source, bool allow_top_level_locals = true) {
  auto p = compile_source(source, allow_top_level_locals);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  return p.ok() ? std::move(p).value() : Program{};
}

std::string compile_error(std::string_view source) {
  auto p = compile_source(source);
  return p.ok() ? "(compiled)" : p.error();
}

// The listing of the function named `name` (the first of that name in the table).
std::vector<std::string> function_listing(const Program& p, std::string_view name) {
  for (const CompiledFunction& f : *p.functions)
    if (f.name == name) return listing(*f.chunk);
  ADD_FAILURE() << "no function " << name;
  return {};
}

bool has_op(const std::vector<std::string>& lines, std::string_view op) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(op, 0) == 0; });
}

TEST(Compiler, EmptyProgramReturnsNull) {
  Program p = compiled("");
  EXPECT_THAT(listing(*p.main), ElementsAre("LoadConst null", "ReturnValue"));
  ASSERT_EQ(p.main->positions.size(), 2u);
  EXPECT_EQ(p.main->positions[0].line, 0u);
  EXPECT_EQ(p.main->positions[1].col, 0u);
  EXPECT_TRUE(p.functions->empty());
  EXPECT_TRUE(p.main->declared_names.empty());
}

TEST(Compiler, TopLevelVariablesAreSlotsUntilTheProgramHasFunctions) {
  EXPECT_THAT(listing(*compiled("let x = 1\nx + 1").main),
              ElementsAre("LoadConst 1", "LocalOpConst 0 0 1", "ReturnValue"));
  auto with_fn = listing(*compiled("let x = 1\nfn f() { x }\nx + 1").main);
  EXPECT_THAT(with_fn, Contains("DefineName 0 \"x\""));
  EXPECT_THAT(with_fn, Contains("LoadName \"x\""));
  // A session snippet always binds globals, so the next snippet sees them.
  EXPECT_THAT(listing(*compiled("let x = 1", false).main), Contains("DefineName 0 \"x\""));
}

// A jump that lands between two instructions keeps them apart: fusing them would
// move the landing point past the fused instruction.
TEST(Compiler, FusionNeverSwallowsAJumpTarget) {
  EXPECT_THAT(listing(*compiled("let x = 500\n(if x > 100 { 1 } else { x }) + 10").main),
              ElementsAre("LoadConst 500", "CompareLocalConstJump 1 0 100 ->4", "LoadConst 1", "Jump ->5",
                          "LoadLocal 0", "TopOpConst 0 10", "ReturnValue"));
  // The test of an outer `if` whose condition ends in a comparison that a jump lands after.
  auto lines = listing(*compiled("let a = 1\nlet b = 2\nif (if a > 0 { a < 1 } else { b < 2 }) { 7 }").main);
  EXPECT_THAT(lines, Not(Contains(HasSubstr("CompareLocalConstJump 0 1"))));
  EXPECT_THAT(lines, Contains("JumpIfFalse ->11"));
}

TEST(Compiler, TestsFuseWithTheComparisonBeforeThem) {
  struct Row {
    const char* test;
    const char* expected;
  };
  const Row rows[] = {
      {"a < 3", "CompareLocalConstJump 0 0 3 ->"},
      {"a == b", "CompareJump 4 ->"},
      {"a >= b", "CompareJump 3 ->"},
      {"g() == 1", "CompareJump 4 ->"},
      {"a != 2", "CompareLocalConstJump 5 0 2 ->"},
      {"g()", "JumpIfFalse ->"},
      {"a and b", "JumpIfFalse ->"},
  };
  for (const Row& row : rows) {
    Program p = compiled(std::string("fn g() { true }\nfn f(a, b) { if ") + row.test + " { 1 } }");
    auto lines = function_listing(p, "f");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(row.expected, 0) == 0; }))
        << row.test;
  }
  auto unless = function_listing(compiled("fn f(a) { unless a < 3 { 1 } }"), "f");
  EXPECT_TRUE(has_op(unless, "TopCompareConst 0"));
  EXPECT_THAT(unless, Contains("LogicalNot"));
  EXPECT_TRUE(has_op(unless, "JumpIfFalse"));
}

// The right operand of an arithmetic operator that is a plain local is read in place by
// the operator, whatever the left one is; a comparison keeps its own forms.
TEST(Compiler, ArithmeticWithALocalOnTheRightIsOneInstruction) {
  EXPECT_THAT(function_listing(compiled("fn f(p, i) { p.v + i }"), "f"),
              ElementsAre("LocalField 0 \"v\"", "TopOpLocal 0 1", "ReturnValue"));
  EXPECT_THAT(function_listing(compiled("fn f(a, b, c) { a * b % c }"), "f"),
              ElementsAre("LocalOpLocal 2 0 1", "TopOpLocal 4 2", "ReturnValue"));
  EXPECT_THAT(function_listing(compiled("fn f(a, b) { a.n < b }"), "f"), Contains("BinLt"));
}

TEST(Compiler, AComparisonWithAConstantKeptAsAValueIsOneInstruction) {
  EXPECT_THAT(function_listing(compiled("fn f(x) { x % 2 == 0 }"), "f"),
              ElementsAre("LocalOpConst 4 0 2", "TopCompareConst 4 0", "ReturnValue"));
  // Tests of a jump take the comparison back apart into their own fused forms.
  EXPECT_THAT(function_listing(compiled("fn f(x) { while x % 2 == 0 { x = x + 1 } }"), "f"),
              Not(Contains(::testing::StartsWith("TopCompareConst"))));
}

TEST(Compiler, EveryChunkIsWellFormed) {
  const char* programs[] = {
      "let x = 1\nwhile x < 10 { x = x + 1 }",
      "fn f(a, b = a + 1) { b }\nf(1)",
      "fn f(n) { if n < 2 { n } else { f(n - 1) + f(n - 2) } }\nf(10)",
      "let m = {a: 1}\nm.a = 2\nlet l = [1, 2]\nl[0] = 3",
      "for i in 0..10 { if i == 3 { continue } if i == 5 { break } }",
      "let xs = [1, 2]\nfor x in xs { print(x) }\nfor (k, v) in {a: 1} { print(k) }",
      "match 3 { 1 => \"a\", n when n > 2 => \"b\", _ => \"c\" }",
      "try { error(\"x\") } catch (e) { e } finally { 1 }",
      "fn outer() { let n = 0\n let inc = fn() { n = n + 1 }\n inc()\n n }",
      "template tt(t) = \"x {t} {for c in [1, 2]}{c}{end}\"\ntt(1)",
      "loop { break 5 }",
  };
  for (const char* source : programs) {
    Program p = compiled(source);
    if (!p.main) continue;
    EXPECT_EQ(verify_chunk(*p.main, p.functions->size()), std::nullopt) << source;
    for (const CompiledFunction& f : *p.functions)
      EXPECT_EQ(verify_chunk(*f.chunk, p.functions->size()), std::nullopt) << source << " in " << f.name;
  }
}

TEST(Compiler, TopLevelFunctionsGetSlotsUnlessRebound) {
  Program once = compiled("fn f() { 1 }\nf()");
  EXPECT_EQ(once.functions->size(), 1u);
  EXPECT_THAT(listing(*once.main), Contains("CallSlotExact 0 0"));

  // A call that gives every parameter a value needs no arity check at run time; one that
  // leaves a default to fill, or gives too many, keeps it.
  Program defaults = compiled("fn f(a, b = 2) { a + b }\nf(1, 2)\nf(1)\nf(1, 2, 3)\nfn g() { f(4, 5) }");
  EXPECT_THAT(listing(*defaults.main),
              testing::IsSupersetOf({"CallSlotExact 0 2", "CallFunctionSlot 0 1", "CallFunctionSlot 0 3"}));
  EXPECT_THAT(function_listing(defaults, "g"), Contains("CallSlotExact 0 2"));

  // A second definition of the same name takes a new record and calls go by name.
  Program twice = compiled("fn f() { 1 }\nfn f() { 2 }\nf()");
  EXPECT_EQ(twice.functions->size(), 2u);
  EXPECT_THAT(listing(*twice.main), ElementsAre("DefineFunction 0", "DefineFunction 1", "CallName \"f\" 0",
                                                "ReturnValue"));
  EXPECT_THAT(listing(*compiled("fn f() { 1 }\nlet f = 2\nf()").main), Contains("CallName \"f\" 0"));
  // A function with contracts is compiled and gets a slot; an async one is called by
  // name, since its call starts a task, which a slot call would not.
  Program attributed = compiled("@requires(true)\nfn g() { 1 }\nasync fn h() { 2 }\ng()\nh()");
  EXPECT_TRUE(attributed.main->ast_prototypes.empty());
  ASSERT_EQ(attributed.functions->size(), 2u);
  EXPECT_THAT(listing(*attributed.main), Contains("CallSlotExact 0 0"));
  EXPECT_THAT(listing(*attributed.main), Contains("CallName \"h\" 0"));
  EXPECT_FALSE((*attributed.functions)[0].is_async);
  EXPECT_TRUE((*attributed.functions)[1].is_async);
  ASSERT_TRUE((*attributed.functions)[0].attrs);
  EXPECT_EQ((*attributed.functions)[0].attrs->size(), 1u);
  // One whose compiled form would answer otherwise stays syntax for the tree-walker.
  Program kept = compiled("async fn k() {\n  fn a() = b()\n  fn b() = 1\n  a()\n}\nk()");
  EXPECT_EQ(kept.main->ast_prototypes.size(), 1u);
  EXPECT_THAT(listing(*kept.main), Contains("CallName \"k\" 0"));
}

TEST(Compiler, ContractsAreCheckedInTheFunctionsOwnCode) {
  // A precondition costs a passing call one fused compare and jump: the failure is a stub
  // after the function's return. Its expression's code is marked, so that an error
  // leaving it gets the contract's prefix.
  Program pre = compiled("@requires(n >= 0)\nfn f(n) = n\nf(1)");
  EXPECT_THAT(function_listing(pre, "f"),
              ElementsAre("CompareLocalConstJump 3 0 0 ->3", "LoadLocal 0", "ReturnValue",
                          "RaiseAtCall \"Precondition failed (@requires)\""));
  const Chunk& f = *(*pre.functions)[0].chunk;
  ASSERT_EQ(f.contract_regions.size(), 1u);
  EXPECT_EQ(f.contract_regions[0].begin, 0u);
  EXPECT_EQ(f.contract_regions[0].end, 1u);
  EXPECT_FALSE(f.contract_regions[0].ensures);
  // Every `return` meets the body's value at the postconditions, the body's locals gone;
  // each postcondition sees the value as a `result` of its own, and the value itself is
  // what the function returns.
  Program post = compiled("@ensures(result > 0)\nfn g(n) {\n  let m = n\n  if m == 0 { return 1 }\n  m\n}\ng(1)");
  EXPECT_THAT(function_listing(post, "g"),
              ElementsAre("LoadLocal 0", "CompareLocalConstJump 4 1 0 ->6", "LoadConst 1", "PopUnder 0 1", "Jump ->8",
                          "Jump ->6", "LoadLocal 1", "PopUnder 0 1", "LoadLocal 1", "CompareLocalConstJump 1 2 0 ->12",
                          "PopN 0 1", "ReturnValue", "RaiseAtCall \"Postcondition failed (@ensures)\""));
  EXPECT_TRUE((*post.functions)[0].chunk->contract_regions.at(0).ensures);
  // A sentence goes to the model with the parameters' names.
  Program prose = compiled("@requires(\"small\")\n@ensures(\"smaller\")\nfn h(a, b) = a\nh(1, 2)");
  EXPECT_THAT(function_listing(prose, "h"), Contains(HasSubstr("CheckRequiresProse \"small\" [a, b]")));
  EXPECT_THAT(function_listing(prose, "h"), Contains(HasSubstr("CheckEnsuresProse \"smaller\"")));
}

TEST(Compiler, BuiltinCallSitesOnlyForBuiltinsNothingRebinds) {
  EXPECT_THAT(listing(*compiled("len([1])").main), Contains("CallNameSite 0 \"len\" 1"));
  EXPECT_THAT(listing(*compiled("fn f() { len = 3 }\nlen([1])").main), Contains("CallName \"len\" 1"));
  EXPECT_THAT(listing(*compiled("import \"./other\"\nlen([1])").main), Contains("CallName \"len\" 1"));
  // A type definition, at any depth, binds its variants: one named like a builtin takes it.
  EXPECT_THAT(listing(*compiled("len([1])\nfn f() { type T = len { n: Int } | U }").main),
              Contains("CallName \"len\" 1"));
  EXPECT_TRUE(has_op(listing(*compiled("for i in range(0, 3) { i }\ntype R = range { a: Int }").main), "IterNext"));
  // Snippet code outlives its snippet, and a later snippet may rebind any builtin.
  EXPECT_THAT(listing(*compiled("len([1])", false).main), Contains("CallName \"len\" 1"));
  // A slot whose family has not landed is no builtin yet.
  for (const BuiltinSlot& slot : builtin_slots()) {
    if (slot.present) continue;
    std::string name(slot.name);
    EXPECT_THAT(listing(*compiled(name + "(1)").main), Contains("CallName \"" + name + "\" 1"));
    break;
  }
}

TEST(Compiler, BuiltInVariantsAreKnownFromTheRegistry) {
  Program person = compiled("Person(\"Ada\")");
  EXPECT_THAT(listing(*person.main), Contains("MakeStruct 0 3"));
  ASSERT_EQ(person.main->struct_literals.size(), 1u);
  EXPECT_THAT(person.main->struct_literals[0].field_names, ElementsAre("__type__", "name", "role"));
  Program none = compiled("match 1 { None => 0, Ok(v) => v, _ => 2 }");
  ASSERT_EQ(none.main->patterns.size(), 3u);
  const auto* bare = std::get_if<Pattern::Enum>(&none.main->patterns[0]);
  ASSERT_NE(bare, nullptr) << "None compiled as a binding";
  EXPECT_EQ(bare->variant, "None");
  ASSERT_TRUE(none.main->pattern_variants[1].contains("Ok"));
  EXPECT_THAT(*none.main->pattern_variants[1].at("Ok"), ElementsAre("value"));
}

TEST(Compiler, TreeWalkerCodeAsksOnlyAboutVariantsNotSettledAbove) {
  // The names a function's declaration tests ask about, and its MatchPattern count.
  auto asked = [](const Program& p) {
    std::vector<std::string> names;
    for (const CompiledFunction& f : *p.functions) {
      if (f.name != "f") continue;
      for (const Pattern& record : f.chunk->patterns)
        if (auto* g = std::get_if<Pattern::Guard>(&record))
          names.push_back(declaration_asked(*g) ? *declaration_asked(*g) : "(a guard that asks nothing)");
    }
    return names;
  };
  auto tests = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("MatchPattern"); });
  };
  const char* above = "type Early = Dot\n";
  const char* body = "(v) = match v {\n  Dot => 1\n  Late => 2\n  None => 3\n  x => x\n}\n";
  const char* below = "type Shape = Late\nf(1)";
  // A plain function of the main program settles every name when it compiles.
  Program plain = compiled(std::string(above) + "fn f" + body + below);
  EXPECT_THAT(asked(plain), ElementsAre());
  EXPECT_EQ(tests(function_listing(plain, "f")), 4);
  // An async one asks about `Late` alone: `Dot` and `None` are declared before it can run,
  // `x` is no variant anywhere. That arm compiles twice, after the question.
  Program async = compiled(std::string(above) + "async fn f" + body + below);
  EXPECT_THAT(asked(async), ElementsAre("__variant_fields__Late"));
  EXPECT_EQ(tests(function_listing(async, "f")), 6);
}

TEST(Compiler, MainFrameIsBoxedOnlyForClosuresAmongTopLevelStatements) {
  EXPECT_TRUE(has_op(listing(*compiled("{ let y = 1\n let g = fn() { y }\n g() }").main), "MakeCell"));
  EXPECT_FALSE(has_op(listing(*compiled("fn f() { fn() { 1 } }\n{ let y = 1\n y }").main), "MakeCell"));
  // A lambda in a match guard runs in the arm's frame like any other.
  EXPECT_TRUE(has_op(listing(*compiled("match 2 { n when len(filter([1, 2], fn(e) { e == n })) > 0 => 1, _ => 2 }").main),
                     "BoxTop"));
}

// In a file with functions, a top-level variable that no function or lambda names is a
// slot of the main frame; one that any of them names is a global, read by name.
TEST(Compiler, TopLevelVariablesNoFunctionNamesAreSlots) {
  struct Row {
    const char* source;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"fn f(x) = x\nmut s = 1\ns = f(s)", {"StoreLocal 0"}},
      {"fn f(x) = x + s\nmut s = 1\ns = f(s)", {"DefineName 1 \"s\"", "StoreName \"s\""}},
      {"let g = fn() s\nmut s = 1\ns = g()", {"DefineName 1 \"s\""}},
      {"fn f() { s = 2 }\nmut s = 1\nf()", {"DefineName 1 \"s\""}},
      // A name shared with a function or a variant stays global.
      {"fn f() = 1\nlet f2 = 2\nlet None = 3", {"DefineName 0 \"None\""}},
      // One destructuring binds slots together or globals together.
      {"fn f() = b\nlet (a, b) = [1, 2]\nprint(a)", {"DefineName 0 \"a\"", "DefineName 0 \"b\""}},
      {"fn f() = 1\nlet (a, b) = [1, 2]\nprint(a)", {"DestructureList 0 2", "LoadLocal 0"}},
  };
  for (const Row& row : rows) {
    auto lines = listing(*compiled(row.source).main);
    auto at = lines.begin();
    for (const std::string& want : row.expected) {
      at = std::find(at, lines.end(), want);
      EXPECT_NE(at, lines.end()) << row.source << ": missing " << want << "\n" << testing::PrintToString(lines);
    }
  }
  // Imports, exports and ai expressions keep every top-level variable global.
  EXPECT_TRUE(has_op(listing(*compiled("import std.math\nfn f() = 1\nlet s = 1\nprint(s)").main), "DefineName"));
  EXPECT_TRUE(has_op(listing(*compiled("fn f() = 1\nexport let s = 1").main), "DefineName"));
}

// A callee held by a local of the calling frame is called from its slot, unless an
// argument names it (it could be rebound before the call) or it lives in a cell.
// `e + k` with `k` a captured variable reads the cell in place.
TEST(Compiler, ArithmeticOnAnUpvalueReadsItsCell) {
  EXPECT_THAT(function_listing(compiled("fn make(k) = fn(x) x + k"), "<lambda>"),
              ElementsAre("LoadLocal 0", "TopOpUpvalue 0 0", "ReturnValue"));
  EXPECT_THAT(function_listing(compiled("fn make(k) = fn(x) x < k"), "<lambda>"), Contains("LoadUpvalue 0"));
}

TEST(Compiler, CalleesInPlainSlotsAreCalledWhereTheyAre) {
  EXPECT_THAT(function_listing(compiled("fn f(g, x) = g(x, 1)"), "f"), Contains("CallLocal 0 2"));
  EXPECT_THAT(listing(*compiled("fn f() = 1\nlet g = len\ng([1])").main), Contains("CallLocal 0 1"));
  EXPECT_FALSE(has_op(function_listing(compiled("fn f(g) = g(g)"), "f"), "CallLocal"));
  EXPECT_FALSE(has_op(function_listing(compiled("fn f(g) { let h = fn() g\n g(1) }"), "f"), "CallLocal"));
}

TEST(Compiler, AssignmentFastPaths) {
  struct Row {
    const char* body;
    std::vector<std::string> expected;  // instructions that must appear, in this order
  };
  const Row rows[] = {
      {"x = push(x, 1)", {"LoadConst 1", "TakeLocal 0", "StoreLocal 1", "CallNameSite 0 \"push\" 2", "StoreLocal 0"}},
      {"x = x + 1", {"AddLocalImm 0 1"}},
      {"x = x + 1 + 2", {"AddLocalImm 0 1", "AddLocalImm 0 2"}},
      {"x = x + len(x)", {"LoadLocal 0", "CallNameSite 0 \"len\" 1", "StoreLocal 0"}},
      {"x = x + x", {"AddLocalToLocal 0 0"}},
      {"x = x + \"ab\" + 2.5", {"LocalOpConstAssign 0 0 \"ab\"", "LocalOpConstAssign 0 0 2.5"}},
      {"let y = 2\n x = x + y", {"AddLocalToLocal 0 1"}},
      {"let y = 2\n x = x + y + 1", {"AddLocalToLocal 0 1", "AddLocalImm 0 1"}},
      {"x = len(x) - 3", {"CallNameSite 0 \"len\" 1", "TopOpConst 1 3", "StoreLocal 0"}},
      {"x = x - 1.5", {"LocalOpConstAssign 1 0 1.5"}},
      {"x = x % 4", {"LocalOpConstAssign 4 0 4"}},
      {"x = 1 - x", {"ConstOpLocal 1 1 0", "StoreLocal 0"}},
      {"x.a = 1", {"LoadConst 1", "SetLocalField 0 \"a\""}},
  };
  for (const Row& row : rows) {
    auto lines = function_listing(compiled(std::string("fn f() { let mut x = [] \n ") + row.body + "\n x }"), "f");
    auto at = lines.begin();
    for (const std::string& want : row.expected) {
      at = std::find(at, lines.end(), want);
      EXPECT_NE(at, lines.end()) << row.body << ": missing " << want;
    }
  }
  // A field of an immutable local, a local in a cell or a longer path takes the general way.
  for (const char* body : {"let y = {a: 1}\n y.a = 2", "let mut y = {a: 1}\n let g = fn() y\n y.a = 2",
                           "let mut y = {a: {b: 1}}\n y.a.b = 2"})
    EXPECT_FALSE(has_op(function_listing(compiled(std::string("fn f() { ") + body + " }"), "f"), "SetLocalField"))
        << body;
  auto not_taken = function_listing(compiled("fn f() { let mut x = []\n x = push(x, x) }"), "f");
  EXPECT_FALSE(has_op(not_taken, "TakeLocal"));
  // A program that assigns `push` anywhere never moves lists into it.
  auto rebound = function_listing(compiled("fn f() { let mut x = []\n x = push(x, 1) }\nfn g() { push = 1 }"), "f");
  EXPECT_FALSE(has_op(rebound, "TakeLocal"));
  // `t` stays a named global because a function names it.
  EXPECT_THAT(listing(*compiled("let mut t = 1\nfn f() { t }\nt = t + 1").main), Contains("AddToName \"t\""));
  // A sum with a call in it reads the global first and stores it with the add, in one
  // instruction; another operator keeps its own store.
  EXPECT_THAT(listing(*compiled("let mut t = 1\nfn f() { t }\nt = t + f()").main),
              testing::IsSupersetOf({"LoadName \"t\"", "CallSlotExact 0 0", "AddStoreName \"t\""}));
  auto product = listing(*compiled("let mut t = 1\nfn f() { t }\nt = t * f()").main);
  EXPECT_THAT(product, testing::IsSupersetOf({"BinMul", "StoreName \"t\""}));
  EXPECT_FALSE(has_op(product, "AddStoreName"));
  // Writing an immutable variable is an error of the running program, not of the compiler.
  EXPECT_THAT(function_listing(compiled("fn f() { let x = 1\n x = 2 }"), "f"),
              Contains("RaiseConst \"Can't reassign immutable variable 'x' (declared with let/const; use 'mut' "
                       "to allow reassignment)\""));
}

TEST(Compiler, FieldsOfPlainLocalsAreReadInPlace) {
  auto lines = function_listing(compiled("fn f(p, q) { p.x + q.y.z }"), "f");
  EXPECT_THAT(lines, Contains("LocalField 0 \"x\""));
  EXPECT_THAT(lines, Contains("LocalField 1 \"y\""));
  EXPECT_THAT(lines, Contains("GetField \"z\""));
  // A captured local lives in a cell and is read through it.
  auto boxed = function_listing(compiled("fn f(p) { let g = fn() p\n p.x }"), "f");
  EXPECT_FALSE(has_op(boxed, "LocalField"));
}

TEST(Compiler, PathAssignmentPushesTheValueThenTheKeysFromTheLastBracketBack) {
  auto lines = listing(*compiled("fn f() { m }\nlet m = {}\nm[\"a\"].c[\"b\"] = 1").main);
  auto path = std::find(lines.begin(), lines.end(), "LoadConst 1");
  ASSERT_NE(path, lines.end());
  EXPECT_THAT(std::vector<std::string>(path, lines.end()),
              ElementsAre("LoadConst 1", "LoadConst \"b\"", "LoadConst \"a\"", "LoadName \"m\"",
                          "AssignPath [null, c, null]", "StoreName \"m\"", "LoadConst null", "ReturnValue"));
  EXPECT_THAT(compile_error("fn f() { 1 }\nf().x = 1"), HasSubstr("Invalid assignment target: Call {"));
}

TEST(Compiler, CountedLoopsOnlyOverRangesThatStayRanges) {
  EXPECT_THAT(listing(*compiled("for i in 0..3 { i }").main), Contains("CountLoopInit 0 0"));
  // The step writes the loop's variable itself: no value goes through the stack. A step
  // guards the entry and another ends the body, jumping back to its start.
  EXPECT_THAT(listing(*compiled("for i in 0..3 { i }").main),
              ElementsAre("LoadConst 0", "LoadConst 3", "CountLoopInit 0 0", "LoadConst null", "CountLoopStep 0 ->8",
                          "LoadLocal 2", "Pop", "CountLoopBack 0 ->5", "PopN 0 3", "LoadConst null", "ReturnValue"));
  // `continue` goes to the closing step, `break` past it.
  auto jumps = listing(*compiled("for i in 0..3 { if i == 1 { continue }\n if i == 2 { break } }").main);
  const auto back = std::find_if(jumps.begin(), jumps.end(), [](const std::string& l) { return l.rfind("CountLoopBack", 0) == 0; });
  ASSERT_NE(back, jumps.end());
  const auto at = std::to_string(back - jumps.begin());
  EXPECT_THAT(jumps, Contains("Jump ->" + at));
  EXPECT_THAT(jumps, Contains("Jump ->" + std::to_string(back - jumps.begin() + 1)));
  EXPECT_FALSE(has_op(listing(*compiled("for i in 0..3 { i }").main), "StoreLocal"));
  EXPECT_THAT(listing(*compiled("for i in 0..=3 { i }").main), Contains("CountLoopInit 1 0"));
  // A variable that closures share is counted too, each value stored into its cell.
  auto shared = listing(*compiled("mut f = null\nfor i in 0..=3 { f = fn() i }").main);
  EXPECT_THAT(shared, Contains("CountLoopInit 1 0"));
  EXPECT_TRUE(has_op(shared, "CountLoopNext"));
  EXPECT_FALSE(has_op(shared, "IterNext"));
  EXPECT_THAT(listing(*compiled("for i in range(0, 3) { i }").main), Contains("CountLoopInit 0 1"));
  EXPECT_TRUE(has_op(listing(*compiled("for i in range(0, 3) { i }\nfn f() { range = 1 }").main), "IterNext"));
  EXPECT_TRUE(has_op(listing(*compiled("let r = 0..3\nfor i in r { i }").main), "IterNext"));
  EXPECT_TRUE(has_op(listing(*compiled("for (k, v) in [[1, 2]] { k }").main), "DestructureList 0 2"));
}

TEST(Compiler, CompileErrors) {
  struct Row {
    const char* source;
    const char* message;
  };
  const Row rows[] = {
      {"break", "Runtime error: 'break' outside of a loop"},
      {"continue", "Runtime error: 'continue' outside of a loop"},
      {"while true { fn f() { break } }", "Runtime error: 'break' outside of a loop"},
      {"fn f() { import \"std.fs\" }", "VM Phase 4: imports must be at the top level"},
      {"{ import \"std.fs\" }", "VM Phase 4: imports must be at the top level"},
      {"fn f() { export import \"./lib\" }", "VM Phase 4: imports must be at the top level"},
      {"if true { export import std.fs }", "VM Phase 4: imports must be at the top level"},
  };
  for (const Row& row : rows) EXPECT_EQ(compile_error(row.source), row.message) << row.source;
}

// Nothing imports the program, so its `export import` is its `import` and its other
// re-exports are nothing, wherever they stand; a module's code keeps them to pass its
// exports on.
TEST(Compiler, TheProgramsReExports) {
  for (std::string path : {"std.fs", "\"std.vemo\"", "mylib", "\"./lib\""}) {
    EXPECT_EQ(listing(*compiled("export import " + path + "\nlet x = 1\nx").main),
              listing(*compiled("import " + path + "\nlet x = 1\nx").main))
        << path;
  }
  const std::string reexports = "export * from \"./missing\"\nexport { a, b as c } from \"./lib\"\n";
  EXPECT_EQ(listing(*compiled(reexports + "let x = 1\nx").main), listing(*compiled("let x = 1\nx").main));
  Program nested = compiled("fn f() {\n" + reexports + "  1\n}\nf()");
  EXPECT_EQ(function_listing(nested, "f"), function_listing(compiled("fn f() {\n  1\n}\nf()"), "f"));

  auto stmts = test::parse_source(reexports + "export import \"./other\"\n");
  ASSERT_TRUE(stmts.ok());
  auto file = std::make_shared<const SourceFile>(SourceFile{"hub.vemo", "", "/project/hub.vemo"});
  auto module = compile_program(stmts.value(), {}, {}, true, file);
  ASSERT_TRUE(module.ok()) << module.error();
  EXPECT_THAT(listing(*module->main),
              ElementsAre("ImportModule [1, ./missing]", "ImportModule [2, ./lib, a, , b, c]",
                          "ImportModule [3, ./other]", "LoadConst null", "ReturnValue"));
}

TEST(Compiler, ReturnLeavesEveryTryItIsIn) {
  auto lines = function_listing(
      compiled("fn f() { try { error(\"x\") } catch (e) { try { return 1 } finally { print(\"f\") } } }"), "f");
  auto ret = std::find(lines.begin(), lines.end(), "PopTryN 2");
  ASSERT_NE(ret, lines.end());
  ASSERT_GE(lines.end() - ret, 6);
  EXPECT_THAT(std::vector<std::string>(ret, ret + 6),
              ElementsAre("PopTryN 2", "LoadConst \"f\"", "CallNameSite 1 \"print\" 1", "Pop", "PopCaught",
                          "ReturnValue"));
}

// Control flow inside a finally block leaves only what surrounds the construct: the
// finally code is not compiled again into itself.
TEST(Compiler, FinallyBlocksMayLeaveTheirFunction) {
  EXPECT_TRUE(compile_source("fn f() { try { 1 } finally { return 2 } }").ok());
  EXPECT_TRUE(compile_source("fn f() { try { return 1 } finally { return 2 } }").ok());
  EXPECT_TRUE(compile_source("while true { try { break } finally { continue } }").ok());
}

TEST(Compiler, DeepOperatorChainsAreRefusedNotOverflowed) {
  std::string source = "1";
  for (int i = 0; i < 30000; ++i) source += " + 1";
  EXPECT_THAT(compile_error(source), HasSubstr("expression nests too deeply to compile"));
}

}  // namespace
}  // namespace vemo
