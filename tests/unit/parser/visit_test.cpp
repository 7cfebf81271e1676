// The syntax-tree walk: every kind of node is reached from where the parser puts it,
// in order, and a caller can leave children out or stop; and the names a statement
// defines or writes, which the engines and the analysis read alike.
#include "parser/visit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "parse_text.h"

namespace vemo {
namespace {

// A node kind: which union (0 statement, 1 expression, 2 pattern, 3 type, 4 template
// part, 5 sql part) and the alternative's index in it.
using Kind = std::pair<int, size_t>;

template <class Union, class Alternative, size_t I = 0>
constexpr size_t index_in() {
  // This has to be if constexpr, since a plain if would instantiate the else branch even after a
  // match and recurse past the end.
  if constexpr (std::is_same_v<std::variant_alternative_t<I, typename Union::variant>, Alternative>) {
    return I;
  } else {
    return index_in<Union, Alternative, I + 1>();
  }
}
// These shorthands turn a type into the Kind a table expects. The first number of each has to
// agree with the kind_of overload for the same union below, or the expected kinds would not be
// found.
template <class Alternative>
constexpr Kind S() { return {0, index_in<StmtKind, Alternative>()}; }
template <class Alternative>
constexpr Kind E() { return {1, index_in<ExprKind, Alternative>()}; }
template <class Alternative>
constexpr Kind P() { return {2, index_in<Pattern, Alternative>()}; }
template <class Alternative>
constexpr Kind T() { return {3, index_in<TypeAnn, Alternative>()}; }
template <class Alternative>
constexpr Kind TP() { return {4, index_in<TemplatePart, Alternative>()}; }
template <class Alternative>
constexpr Kind Q() { return {5, index_in<SqlPart, Alternative>()}; }

// The overloads let a generic callback ask for the kind of whatever node it is given. Statements
// and expressions hold their variant in kind, next to a span, while the other four unions are
// asked for the index directly.
Kind kind_of(const Stmt& s) { return {0, s.kind.index()}; }
Kind kind_of(const Expr& e) { return {1, e.kind.index()}; }
Kind kind_of(const Pattern& p) { return {2, p.index()}; }
Kind kind_of(const TypeAnn& t) { return {3, t.index()}; }
Kind kind_of(const TemplatePart& t) { return {4, t.index()}; }
Kind kind_of(const SqlPart& q) { return {5, q.index()}; }

// The result is a set, so it tells whether a kind was met, not how often or in what order. The
// callback returns nothing, which lets the walk go on into the children.
std::set<Kind> kinds_reached(const std::vector<Stmt>& program) {
  std::set<Kind> kinds;
  for (const Stmt& s : program) walk_syntax(&s, [&](const auto& node) { kinds.insert(kind_of(node)); });
  return kinds;
}

std::vector<Stmt> parsed(std::string_view source) {
  // A failed parse is recorded with EXPECT, because ASSERT cannot be used in a function that
  // returns a value; the caller then gets an empty program.
  auto program = test::parse_source(source);
  EXPECT_TRUE(program.ok()) << source << ": " << (program.ok() ? "" : program.error());
  return program.ok() ? std::move(program.value()) : std::vector<Stmt>{};
}

// The kinds the parser never writes, in a tree made by hand: a let whose type is a
// function type over the compound types, and a match arm with a key-destructuring
// pattern under a guard.
std::vector<Stmt> hand_made() {
  // The type is a function from a list of int and an option of int to a result whose second side
  // is a map. The walk has to descend through Fn, Result and Map to reach k and v.
  std::vector<TypeAnn> params;
  params.emplace_back(TypeAnn::List{std::make_unique<TypeAnn>(TypeAnn::Named{"int"})});
  params.emplace_back(TypeAnn::Option{std::make_unique<TypeAnn>(TypeAnn::Named{"int"})});
  auto result = std::make_unique<TypeAnn>(TypeAnn::Result{std::make_unique<TypeAnn>(TypeAnn::Named{"a"}),
                                                          std::make_unique<TypeAnn>(TypeAnn::Map{
                                                              std::make_unique<TypeAnn>(TypeAnn::Named{"k"}),
                                                              std::make_unique<TypeAnn>(TypeAnn::Named{"v"})})});
  std::vector<Stmt> out;
  out.push_back(Stmt{{1, 1},
                     StmtKind::Let{"f", false, std::make_unique<TypeAnn>(TypeAnn::Fn{std::move(params), std::move(result)}),
                                   make_expr(Span{1, 1}, ExprKind::Literal{Literal::Null{}})}});
  std::vector<std::pair<std::string, Pattern>> keys;
  keys.emplace_back("k", Pattern::Identifier{"k"});
  // A guard is a pattern of its own that holds the inner pattern and the condition, so the arm
  // below is given just this pattern and a body.
  Pattern::Guard guard{std::make_unique<Pattern>(Pattern::Destructure{std::move(keys)}),
                       make_expr(Span{2, 1}, ExprKind::Identifier{"k"})};
  std::vector<MatchArm> arms;
  arms.push_back(MatchArm{Pattern(std::move(guard)), make_expr(Span{2, 1}, ExprKind::Literal{Literal::Integer{1}})});
  out.push_back(Stmt{{2, 1},
                     StmtKind::Expr{make_expr(Span{2, 1}, ExprKind::Match{make_expr(Span{2, 1}, ExprKind::Identifier{"m"}),
                                                                          std::move(arms)})}});
  return out;
}

// Checks two things: the kinds listed for a row must be reached in that row, and all trees
// together must cover each alternative of the six unions.
TEST(SyntaxWalk, ReachesEveryKindOfNode) {
  struct Row {
    const char* source;
    std::vector<Kind> kinds;  // among those reached
  };
  using K = ExprKind;
  // Further kinds may be reached without being listed. Some kinds occur in one spot only: in the
  // @requires row Binary is found just inside the attribute and FieldAccess just in the default of
  // b, so a walk that left out either place would fail there. The match row likewise reaches
  // Binary only through the guard.
  const Row rows[] = {
      {"let x: map<string, list<>> = 1",
       {S<StmtKind::Let>(), T<TypeAnn::Generic>(), T<TypeAnn::Named>(), T<TypeAnn::Infer>(), E<K::Literal>()}},
      {"const C: {a: int} = -b", {S<StmtKind::Const>(), T<TypeAnn::Struct>(), E<K::Unary>(), E<K::Identifier>()}},
      {"let (a, b) = [p]", {S<StmtKind::LetDestructure>(), E<K::List>()}},
      {"@requires(a > 0)\nfn f(a, b = x.y) -> list<int> { return a }",
       {S<StmtKind::Fn>(), E<K::Binary>(), E<K::FieldAccess>(), T<TypeAnn::Generic>(), E<K::Block>(),
        S<StmtKind::Return>()}},
      {"type Shape = Circle { r: float } | Empty", {S<StmtKind::TypeDef>(), T<TypeAnn::Named>()}},
      {"import std.fs\nexport * from \"./x.vemo\"\nexport import std.json",
       {S<StmtKind::Import>(), S<StmtKind::ReExport>(), S<StmtKind::ExportImport>()}},
      {"m[k()] = P { a: v }", {S<StmtKind::Assign>(), E<K::Call>(), E<K::Struct>()}},
      {"loop { break 5 }\nwhile c { continue }",
       {E<K::Loop>(), S<StmtKind::Break>(), E<K::While>(), S<StmtKind::Continue>(), S<StmtKind::Expr>()}},
      {"for x in 1..=n { x |> g }", {E<K::For>(), E<K::Range>(), E<K::Pipeline>()}},
      {"f(a, b: \"n {x}\")", {E<K::Call>(), E<K::InterpolatedString>()}},
      {"template t(xs) = \"a{for x in xs}{if x}{x}{else}{input x}{end}{end}\"",
       {E<K::TemplateString>(), TP<TemplatePart::Text>(), TP<TemplatePart::For>(), TP<TemplatePart::If>(),
        TP<TemplatePart::Interp>(), TP<TemplatePart::Input>()}},
      {"let g = fn(x = 1) if x { 1 } else { 2 }", {E<K::Lambda>(), E<K::If>()}},
      {"match v { [a, _] => 1, Some(b) when b > 1 => 2, P { k: 1 } => 3 }",
       {E<K::Match>(), P<Pattern::List>(), P<Pattern::Identifier>(), P<Pattern::Wildcard>(), P<Pattern::Enum>(),
        P<Pattern::Guard>(), E<K::Binary>(), P<Pattern::Struct>(), P<Pattern::Literal>()}},
      {"xs[i][1..j]", {E<K::Index>(), E<K::Slice>()}},
      {"try { await t } catch (e) { e } finally { f() }", {E<K::TryCatch>(), E<K::Await>()}},
      {"sql { SELECT * FROM t WHERE id = {id} }", {E<K::SqlBlock>(), Q<SqlPart::Text>(), Q<SqlPart::Param>()}},
      {"ai[list<int>] \"q\" using tools", {E<K::Ai>(), T<TypeAnn::Generic>()}},
      {"ai \"q\" on img", {E<K::Ai>()}},
      {"py(\"math.sqrt\", 2)", {E<K::PyCall>()}},
  };
  std::set<Kind> all;
  for (const Row& row : rows) {
    std::set<Kind> reached = kinds_reached(parsed(row.source));
    for (const Kind& k : row.kinds)
      EXPECT_TRUE(reached.contains(k)) << row.source << ": no node of kind " << k.first << "." << k.second;
    all.insert(reached.begin(), reached.end());
  }
  const std::set<Kind> by_hand = kinds_reached(hand_made());
  for (const Kind& k : {T<TypeAnn::Fn>(), T<TypeAnn::List>(), T<TypeAnn::Option>(), T<TypeAnn::Result>(),
                        T<TypeAnn::Map>(), P<Pattern::Destructure>(), P<Pattern::Guard>(), E<K::Identifier>()})
    EXPECT_TRUE(by_hand.contains(k)) << "hand-made tree: no node of kind " << k.first << "." << k.second;
  all.insert(by_hand.begin(), by_hand.end());

  // Together the rows reach every alternative of every union.
  const size_t sizes[] = {std::variant_size_v<StmtKind::variant>, std::variant_size_v<ExprKind::variant>,
                          std::variant_size_v<Pattern::variant>,  std::variant_size_v<TypeAnn::variant>,
                          std::variant_size_v<TemplatePart::variant>, std::variant_size_v<SqlPart::variant>};
  // u runs in the order of sizes, which has to match the union numbers in Kind. An alternative
  // added to a union fails here until a row or the hand-made tree reaches it.
  for (int u = 0; u < 6; ++u)
    for (size_t i = 0; i < sizes[u]; ++i) EXPECT_TRUE(all.contains({u, i})) << "kind " << u << "." << i << " not reached";
}

// Enter and leave nest like brackets; children come in source order.
std::string shape(const Stmt& stmt) {
  // Identifiers appear by name and integer literals by value; other expressions become e, patterns
  // p and the rest s. The statement f(a) thus gives (s(e(f)(a))).
  std::string out;
  auto label = Overloaded{
      [](const Expr& e) -> std::string {
        if (auto* id = std::get_if<ExprKind::Identifier>(&e.kind)) return id->name;
        if (auto* lit = std::get_if<ExprKind::Literal>(&e.kind))
          if (auto* i = std::get_if<Literal::Integer>(&lit->value)) return std::to_string(i->value);
        return "e";
      },
      [](const Pattern&) -> std::string { return "p"; },
      [](const auto&) -> std::string { return "s"; },
  };
  walk_syntax(
      &stmt, [&](const auto& node) { out += "(" + label(node); },
      [&](const auto&) { out += ")"; });
  return out;
}

TEST(SyntaxWalk, ParentsComeBeforeChildrenInSourceOrder) {
  // In the first row the index node holds the call and then d, and the call holds f, a and the
  // sum. In the second each arm shows its pattern before its body. In the third the blocks put an
  // e and an s around b and c.
  const std::pair<const char*, const char*> cases[] = {
      {"f(a, b + c)[d]", "(s(e(e(f)(a)(e(b)(c)))(d)))"},
      {"match v { [x] => 1, _ => 2 }", "(s(e(v)(p(p))(1)(p)(2)))"},
      {"if a { b } else { c }", "(s(e(a)(e(s(b)))(e(s(c)))))"},
  };
  for (const auto& [source, want] : cases) {
    auto program = parsed(source);
    ASSERT_EQ(program.size(), 1u) << source;
    EXPECT_EQ(shape(program[0]), want) << source;
  }
}

TEST(SyntaxWalk, SkipLeavesOutChildrenOnly) {
  // Skipping the lambda hides y and z, while w after it is still visited.
  auto program = parsed("f(x, fn(y) y + z, w)");
  std::vector<std::string> names;
  int left = 0;
  bool completed = walk_syntax(
      &program[0],
      Overloaded{
          [&](const Expr& e) {
            if (std::holds_alternative<ExprKind::Lambda>(e.kind)) return Walk::Skip;
            if (auto* id = std::get_if<ExprKind::Identifier>(&e.kind)) names.push_back(id->name);
            return Walk::Descend;
          },
          [](const auto&) { return Walk::Descend; },
      },
      Overloaded{
          [&](const Expr& e) { left += std::holds_alternative<ExprKind::Lambda>(e.kind); },
          [](const auto&) {},
      });
  EXPECT_TRUE(completed);
  EXPECT_EQ(names, (std::vector<std::string>{"f", "x", "w"}));
  EXPECT_EQ(left, 0) << "a skipped node is not left";
}

TEST(SyntaxWalk, StopEndsTheWholeWalk) {
  // Only names are recorded, so the lists around them do not show. a is entered and left, b is
  // entered and stops the walk before it is left, and c and d are not entered.
  auto program = parsed("[a, [b, c], d]");
  std::vector<std::string> entered, left;
  bool completed = walk_syntax(
      &program[0],
      Overloaded{
          [&](const Expr& e) {
            if (auto* id = std::get_if<ExprKind::Identifier>(&e.kind)) {
              entered.push_back(id->name);
              if (id->name == "b") return Walk::Stop;
            }
            return Walk::Descend;
          },
          [](const auto&) { return Walk::Descend; },
      },
      Overloaded{
          [&](const Expr& e) {
            if (auto* id = std::get_if<ExprKind::Identifier>(&e.kind)) left.push_back(id->name);
          },
          [](const auto&) {},
      });
  EXPECT_FALSE(completed);
  EXPECT_EQ(entered, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(left, (std::vector<std::string>{"a"}));
}

// Operator chains are trees as deep as they are long; the walk keeps its own stack.
TEST(SyntaxWalk, WalksChainsDeeperThanTheNativeStack) {
  // Gives 199999 additions nested in one another, so a recursive walk would need a native stack
  // frame for each level. Parsing and freeing the tree have to cope with the same depth for the
  // test to finish.
  constexpr int kTerms = 200000;
  std::string source = "x";
  for (int i = 1; i < kTerms; ++i) source += " + x";
  auto program = parsed(source);
  ASSERT_EQ(program.size(), 1u);
  int names = 0;
  walk_syntax(&program[0], Overloaded{
                               [&](const Expr& e) { names += std::holds_alternative<ExprKind::Identifier>(e.kind); },
                               [](const auto&) {},
                           });
  // One identifier for each x: the full count shows that no term was lost.
  EXPECT_EQ(names, kTerms);
}

// What `export` records of a statement: only the names it binds itself.
TEST(SyntaxNames, DefinedNames) {
  // The expected names are joined by blanks in the order they are returned, so a type comes before
  // its variants. let (a, b) gives both names, but the assignment (a, b) = p gives none, unlike x
  // = 1. inner is bound in the function body and is not a name of the statement.
  const std::pair<const char*, const char*> cases[] = {
      {"let x = 1", "x"},
      {"mut n = 0", "n"},
      {"const K = 2", "K"},
      {"fn f() { let inner = 1 }", "f"},
      {"let (a, b) = p", "a b"},
      {"type Shape = Circle { r: float } | Square", "Shape Circle Square"},
      {"x = 1", "x"},
      {"(a, b) = p", ""},
      {"o.f = 2", ""},
      {"f(x)", ""},
  };
  for (const auto& [source, want] : cases) {
    auto program = parsed(source);
    ASSERT_EQ(program.size(), 1u) << source;
    std::string got;
    for (const std::string& name : defined_names(program[0])) got += (got.empty() ? "" : " ") + name;
    EXPECT_EQ(got, want) << source;
  }
}

TEST(SyntaxNames, WrittenNamesAtAnyDepth) {
  // Expected are names that are assigned or bound by destructuring: a, b and x from assignments, c
  // and d from a let, z in a block inside a match guard, w in a loop inside a lambda. Left out are
  // plain and g, bound by a simple let, the loop variable i, the pattern name n, the function f
  // and the field write o.f.
  auto program = parsed(
      "fn f() {\n  (a, b) = p\n  let (c, d) = q\n  x = 1\n  o.f = 2\n  let plain = 3\n}\n"
      "match v { n when { z = 1\n true } => 1 }\n"
      "let g = fn() { for i in xs { w = i } }");
  std::unordered_set<std::string> written;
  // Names are added to the set passed in, so one set gathers those of all three statements.
  for (const Stmt& s : program) collect_written_names(s, written);
  EXPECT_EQ(written, (std::unordered_set<std::string>{"a", "b", "c", "d", "x", "z", "w"}));
}

}  // namespace
}  // namespace vemo
