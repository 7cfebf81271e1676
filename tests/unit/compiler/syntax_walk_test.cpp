// The pre-pass walks: direct children in their fixed order, and the whole-subtree
// questions, down to the places the parser tucks expressions away (guards, templates,
// sql holes, blocks inside lambdas).
#include "compiler/syntax_walk.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "../parser/parse_text.h"
#include "parser/ast.h"

namespace vemo {
namespace {

std::vector<Stmt> parsed(std::string_view source) {
  auto program = test::parse_source(source);
  EXPECT_TRUE(program.ok()) << source << ": " << (program.ok() ? "" : program.error());
  return program.ok() ? std::move(program.value()) : std::vector<Stmt>{};
}

// A name for each child: an identifier's name, else its kind's debug name.
std::string names(const std::vector<const Expr*>& children) {
  std::string out;
  for (const Expr* e : children) {
    if (!out.empty()) out += " ";
    if (auto* id = std::get_if<ExprKind::Identifier>(&e->kind)) {
      out += id->name;
    } else {
      std::string text = debug_text(e->kind);
      out += text.substr(0, text.find_first_of("( "));
    }
  }
  return out;
}

TEST(SyntaxWalkChildren, StatementsAndExpressionsInTheirFixedOrder) {
  const std::pair<const char*, const char*> stmts[] = {
      {"@requires(r)\n@ensures(s)\nfn f(a = d, b) -> int { body }", "d r s Block"},
      {"m[k] = v", "v m k"},
      {"o.f = v", "v o"},
      {"let x: list<int> = v", "v"},
      {"type T = A { x: int }", ""},
      {"return", ""},
  };
  for (const auto& [source, want] : stmts) {
    auto program = parsed(source);
    ASSERT_EQ(program.size(), 1u) << source;
    EXPECT_EQ(names(stmt_children(program[0])), want) << source;
  }
  const std::pair<const char*, const char*> exprs[] = {
      {"sql { SELECT {a} FROM t WHERE x = {b} }", "a b"},
      {"match v { n when g => body, _ => other }", "v body other"},
      {"ai[int] \"q\" using t", "Literal t"},
      {"{ a\n b }", ""},
      {"xs[i..=j]", "xs i j"},
      {"f(a, k: b)", "f a b"},
  };
  for (const auto& [source, want] : exprs) {
    auto program = parsed(source);
    ASSERT_EQ(program.size(), 1u) << source;
    const auto& stmt = std::get<StmtKind::Expr>(program[0].kind);
    EXPECT_EQ(names(expr_children(*stmt.expr)), want) << source;
  }
}

TEST(SyntaxWalkChildren, ClosuresAndFeatures) {
  // Whether a closure may reach a local of the frame whose code is the expression, with
  // `k` as its one parameter when `param` is set.
  struct Reach {
    const char* source;
    bool param;
    bool want;
  };
  const Reach reaches[] = {
      {"[1, fn(x) x]", false, false},
      {"fn(x) x + k", false, false},
      {"fn(x) x + k", true, true},
      {"fn(x = k) x", true, true},
      {"fn(k) k", true, false},
      {"fn(a) fn(b) a + b + k", true, true},
      {"fn(a) fn(b) a + b", true, false},
      {"{ let k = 1\n fn(x) x + k }", false, true},
      {"for i in xs { fn() i }", false, true},
      {"for x in xs { map(ys, fn(x) x * 2) }", false, false},
      {"match v { Some(n) => fn() n, _ => null }", false, true},
      {"match v { {n} => fn() n, _ => null }", false, true},
      {"match v { n when [fn() n] => 1 }", false, true},
      {"try { f() } catch (e) { fn() e }", false, true},
      {"{ mut n = 0\n each(xs, fn(x) { n = n + x }) }", false, true},
      {"{ mut n = 0\n fn() { (n, m) = p } }", false, true},
      {"{ let (a, b) = p\n fn() \"{b}\" }", false, true},
      {"{ let k = 1\n [fn() { fn g() { k }\n g }] }", false, true},
      {"{ fn g() { 1 }\n g() }", false, true},
      // A compiled async lambda reaches what it names; one left to the tree-walker
      // takes every visible local.
      {"[async fn() 1]", false, false},
      {"[async fn() k]", true, true},
      {"fn() [async fn() { if true { break } }]", false, true},
      {"f(x) + [y] + \"{z}\"", true, false},
  };
  for (const Reach& row : reaches) {
    auto program = parsed(row.source);
    ASSERT_EQ(program.size(), 1u) << row.source;
    const Expr* root = std::get<StmtKind::Expr>(program[0].kind).expr.get();
    std::vector<std::string> params;
    if (row.param) params.push_back("k");
    EXPECT_EQ(locals_reached_by_closures({root}, params).any(), row.want) << row.source;
  }
  // Which of the frame's names closures reach; "*" for all of them.
  const std::pair<const char*, const char*> named[] = {
      {"{ mut total = 0\n for x in xs { total = total + x }\n map(xs, fn(v) v / total) }", "total"},
      {"for round in 0..3 { map(xs, fn(x) x * round) }", "round"},
      {"{ let (a, b) = p\n let c = 1\n fn() a + k }", "a k"},
      // A script's own two-underscore name is no compiler local.
      {"{ let __coll = 1\n let a = 2\n fn() __coll }", "__coll"},
      {"{ fn g() { 1 }\n g() }", "*"},
  };
  for (const auto& [source, want] : named) {
    auto program = parsed(source);
    ASSERT_EQ(program.size(), 1u) << source;
    ReachedLocals got = locals_reached_by_closures({std::get<StmtKind::Expr>(program[0].kind).expr.get()}, {"k"});
    std::vector<std::string> sorted(got.names.begin(), got.names.end());
    std::sort(sorted.begin(), sorted.end());
    std::string text = got.all ? "*" : "";
    for (const std::string& name : sorted) text += (text.empty() ? "" : " ") + name;
    EXPECT_EQ(text, want) << source;
  }
  struct Row {
    const char* source;
    ProgramFeatures want;
  };
  const Row rows[] = {
      {"let x = 1", {}},
      {"export let x = 1", {.exported = true}},
      {"let f = [fn() 1]", {.function = true}},
      {"if a { import std.fs }", {.import = true}},
      {"let t = [1, ai \"q\"]", {.ai = true}},
      {"match v { n when py(\"m.f\") => 1 }", {.py = true}},
  };
  for (const Row& row : rows) {
    ProgramFeatures got;
    for (const Stmt& s : parsed(row.source)) scan_program_features(s, got);
    EXPECT_EQ(got.exported, row.want.exported) << row.source;
    EXPECT_EQ(got.function, row.want.function) << row.source;
    EXPECT_EQ(got.import, row.want.import) << row.source;
    EXPECT_EQ(got.ai, row.want.ai) << row.source;
    EXPECT_EQ(got.py, row.want.py) << row.source;
  }
}

TEST(SyntaxWalkChildren, FunctionsLeftToTheTreeWalker) {
  // The first statement is the function asked about.
  const std::pair<const char*, bool> rows[] = {
      {"async fn f(x) { let y = x\n y }", false},
      {"@requires(n > 0)\n@ensures(result > n)\nfn f(n) { return n + 1 }", false},
      {"@tool(\"t\")\nfn f(q = 1) = q", false},
      {"async fn f(xs) { for x in xs { if x { break } }\n fn() { loop { continue } } }", false},
      // An attributed `ai` body: its postconditions ask the model again.
      {"@tool(\"t\")\nfn f(q) = ai q", true},
      {"async fn f(q) = ai q", false},
      // Exits the compiler refuses, which the tree-walker reports only when they run.
      {"async fn f() { if false { break } }", true},
      {"async fn f() { fn() { continue } }", true},
      {"@requires(true)\nfn f() { import std.math }", true},
      {"@requires(if true { return 1 } else { 2 })\nfn f() = 1", true},
      {"@requires(fn() { return 1 })\nfn f() = 1", false},
      {"@requires(loop { break })\nfn f() = 1", false},
      // Names the compiled form resolves where the tree-walker would not.
      {"@ensures(result == y)\nfn f() { let y = 1\n y }", true},
      {"@ensures(result == y)\nfn f() { let z = 1\n z }", false},
      {"@requires(true)\nfn f(a, b = a) = b", false},
      // Every parameter is bound before the defaults run, on both engines alike.
      {"@requires(true)\nfn f(a = fn(b) b, b = 1) = a(5)", false},
      {"@requires(true)\nfn f(a = b, b = a) = [a, b]", false},
      {"async fn f() { fn a() = b()\n fn b() = 1\n a() }", true},
      {"async fn f() { fn b() = 1\n fn a() = b()\n a() }", false},
      {"async fn f() { fn down(k) = if k == 0 { 0 } else { down(k - 1) }\n down(3) }", false},
      {"async fn f() { let down = fn(k) down(k)\n down(3) }", true},
      {"async fn f() { if true { let g = fn() h() }\n fn h() = 1 }", true},
      {"async fn f() { let x = 1\n let g = fn() x\n let x = 2\n g() }", true},
      // A type declared in it belongs to its scope.
      {"async fn f() { type T = A\n A() }", true},
      {"@requires(true)\nfn f() { let g = fn() { type T = A }\n g() }", true},
      {"@requires(true)\nfn f(a = { type T = A\n 1 }) = a", true},
  };
  for (const auto& [source, want] : rows) {
    auto program = parsed(source);
    ASSERT_FALSE(program.empty()) << source;
    const auto& fn = std::get<StmtKind::Fn>(program[0].kind);
    EXPECT_EQ(fn_stays_on_tree_walker(fn), want) << source;
  }
  // Plain functions always compile.
  auto plain = parsed("fn f() { if false { break } }");
  EXPECT_FALSE(fn_stays_on_tree_walker(std::get<StmtKind::Fn>(plain[0].kind)));
}

TEST(SyntaxWalkChildren, MatchesOnTooManyLaterVariantsStayOnTheTreeWalker) {
  // Six names asked at run time make 64 copies of the arm, seven 128; nested arms
  // multiply. Names that no type declares are never asked.
  const std::pair<const char*, bool> rows[] = {
      {"async fn f(v) = match v { [A, B, C, D, E, F] => 1 }", false},
      {"async fn f(v) = match v { [A, B, C, D, E, F, G] => 1 }", true},
      {"async fn f(v) = match v { [A, B, C, D, E, F, A] => 1 }", false},
      {"async fn f(v) = match v { [a, b, c, d, e, f, g] => 1 }", false},
      {"async fn f(v) = match v { [A, B, C] => match v { [D, E, F] => 1 } }", false},
      {"async fn f(v) = match v { [A, B, C] => match v { [D, E, F, G] => 1 } }", true},
      {"async fn f(v) = match v { [A, B, C] when match v { [D, E, F, G] => true } => 1 }", true},
      {"async fn f(v) = match v { [A, B, C] => fn() match v { [D, E, F, G] => 1 } }", true},
      {"async fn f(v) = [match v { [A, B, C] => 1 }, match v { [D, E, F, G] => 1 }]", false},
  };
  std::unordered_set<std::string> later;
  for (char c = 'A'; c < 'H'; ++c) later.insert(std::string(1, c));
  for (const auto& [source, want] : rows) {
    auto program = parsed(source);
    ASSERT_FALSE(program.empty()) << source;
    const auto& fn = std::get<StmtKind::Fn>(program[0].kind);
    {
      LaterVariants declared(later);
      EXPECT_EQ(fn_stays_on_tree_walker(fn), want) << source;
    }
    EXPECT_FALSE(fn_stays_on_tree_walker(fn)) << "without later variants: " << source;
  }
}

TEST(SyntaxWalkChildren, AModuleKeepsItsPlainFunctionsOnTheSameGrounds) {
  // The first statement is the function asked about; the lambda is the body's first.
  const std::pair<const char*, bool> rows[] = {
      {"fn f() { if false { break } }", true},
      {"fn f() { let down = fn(k) down(k)\n down(3) }", true},
      {"fn f() { import std.math }", true},
      {"fn f(a, b = a) = b", false},
      {"fn f() { let x = 1\n x }", false},
  };
  for (const auto& [source, want] : rows) {
    auto program = parsed(source);
    ASSERT_FALSE(program.empty()) << source;
    const auto& fn = std::get<StmtKind::Fn>(program[0].kind);
    {
      UncheckedCode module;
      EXPECT_EQ(fn_stays_on_tree_walker(fn), want) << source;
    }
    EXPECT_FALSE(fn_stays_on_tree_walker(fn)) << "outside a module: " << source;
  }
  auto lambda = parsed("let g = fn() { if false { break } }");
  const auto& let = std::get<StmtKind::Let>(lambda[0].kind);
  const auto& l = std::get<ExprKind::Lambda>(let.value->kind);
  EXPECT_FALSE(lambda_stays_on_tree_walker(l));
  UncheckedCode module;
  EXPECT_TRUE(lambda_stays_on_tree_walker(l));
}

}  // namespace
}  // namespace vemo
