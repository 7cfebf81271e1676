/*
 * Checks the text printed for syntax trees and type annotations, and the functions that copy such
 * trees. Small trees, built by hand from the innermost node outwards, fix the exact format; parsed
 * source supplies the trees for the copying test and the long chain. Copies are compared by
 * printing them next to the original. The deep trees check that printing, copying and destroying
 * do not use a stack frame for each level, so a failure there is likely to be a crash and not a
 * failed comparison.
 */
#include "parser/ast_debug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "parse_text.h"
#include "parser/type_text.h"

namespace vemo {
namespace {

// The caller picks the span because the printer writes it out, and the expected strings depend on
// it.
ExprPtr lit(Span span, Literal value) { return make_expr(span, ExprKind::Literal{std::move(value)}); }

TEST(AstDebug, WorkedExamples) {
  ExprKind call = ExprKind::Call{make_expr({1, 1}, ExprKind::Identifier{"f"}), {}, {}};
  EXPECT_EQ(debug_text(call),
            "Call { callee: Expr { span: Span { line: 1, col: 1 }, kind: Identifier(\"f\") }, "
            "args: [], named: [] }");

  EXPECT_EQ(debug_text(ExprKind{ExprKind::Literal{Literal::Integer{1}}}), "Literal(Integer(1))");

  // A map literal is a struct with an empty name, and the printer keeps the empty quotes in place
  // of a name.
  ExprKind::Struct map{"", {}};
  map.fields.emplace_back("a", lit({2, 7}, Literal::Bool{true}));
  EXPECT_EQ(debug_text(ExprKind{std::move(map)}),
            "Struct(\"\", [(\"a\", Expr { span: Span { line: 2, col: 7 }, kind: "
            "Literal(Bool(true)) })])");

  ExprKind::Block block;
  block.stmts.push_back(
      Stmt{{1, 3}, StmtKind::Expr{make_expr({1, 3}, ExprKind::Identifier{"x"})}});
  EXPECT_EQ(debug_text(ExprKind{std::move(block)}),
            "Block([Stmt { span: Span { line: 1, col: 3 }, kind: Expr(Expr { span: Span { line: "
            "1, col: 3 }, kind: Identifier(\"x\") }), exported: false }])");

  // A null default prints as None and any other is wrapped in Some, so the two parameters cover
  // both branches.
  std::vector<Param> params;
  params.push_back(Param{"b", nullptr, false});
  params.push_back(Param{"n", lit({1, 12}, Literal::Integer{2}), false});
  EXPECT_EQ(debug_text(params),
            "[Param { name: \"b\", default: None, untrusted: false }, Param { name: \"n\", "
            "default: Some(Expr { span: Span { line: 1, col: 12 }, kind: Literal(Integer(2)) }), "
            "untrusted: false }]");

  // The quote and the tab are escaped, while the two bytes of the accented letter pass through as
  // they are.
  EXPECT_EQ(debug_text(ExprKind{ExprKind::Literal{Literal::String{"\"\t\xC3\xA9"}}}),
            "Literal(String(\"\\\"\\t\xC3\xA9\"))");

  ExprKind neg = ExprKind::Unary{UnaryOp::Neg, lit({1, 2}, Literal::Float{0.5})};
  EXPECT_EQ(debug_text(neg),
            "Unary { op: Neg, expr: Expr { span: Span { line: 1, col: 2 }, kind: "
            "Literal(Float(0.5)) } }");
}

// The text has the fewest digits that read back as the same number, which is why 0.1 + 0.2 needs
// seventeen of them. Whole numbers keep a .0 so that they differ from integers. Exponents take
// over at 1e16 and below 0.0001, and the rows sit on both sides of each switch.
TEST(AstDebug, FloatText) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},         {1.0, "1.0"},
      {0.5, "0.5"},         {-3.25, "-3.25"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {0.0001, "0.0001"},
      {0.00001, "1e-5"},    {1.5e-5, "1.5e-5"},
      {-2e20, "-2e20"},     {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    std::string out;
    debug_float(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

TEST(AstDebug, TextEscapes) {
  struct Case {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"plain 'single' quotes", "\"plain 'single' quotes\""},
      {"a\\b\"c", "\"a\\\\b\\\"c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {"\xC2\xA0", "\"\\u{a0}\""},                  // no-break space, Zs
      {"e\xCC\x81", "\"e\\u{301}\""},               // combining acute, Grapheme_Extend
      {"\xE2\x80\x8D", "\"\\u{200d}\""},            // zero width joiner, Cf
      {"\x7F", "\"\\u{7f}\""},                      // delete, Cc
      {"\xEE\x80\x80", "\"\\u{e000}\""},            // private use
      {"\xCD\xB8", "\"\\u{378}\""},                 // unassigned
      {"\xE2\x80\xA8", "\"\\u{2028}\""},            // line separator
      {"\xE2\x80\xA9", "\"\\u{2029}\""},            // paragraph separator
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    debug_quoted(out, c.text);
    EXPECT_EQ(out, c.quoted) << c.text;
  }
  std::string nul;
  // The length is given because a view made from the bare literal would end at the NUL. This is
  // also why the case stands outside the table, whose rows are plain C strings.
  debug_quoted(nul, std::string_view("a\0b", 3));
  EXPECT_EQ(nul, "\"a\\0b\"");
}

TEST(AstDebug, LiteralsKeepTheirDigitsAndBytes) {
  // The trailing zero must survive, so 2.50 may not be shortened to 2.5.
  EXPECT_EQ(debug_text(Literal{Literal::Decimal{*Decimal::parse("2.50")}}), "Decimal(2.50)");
  EXPECT_EQ(debug_text(Literal{Literal::Decimal{*Decimal::parse("-0.10")}}), "Decimal(-0.10)");
  EXPECT_EQ(debug_text(Literal{Literal::Bytes{{104, 105}}}), "Bytes([104, 105])");
  EXPECT_EQ(debug_text(Literal{Literal::Bytes{}}), "Bytes([])");
  EXPECT_EQ(debug_text(Literal{Literal::Null{}}), "Null");
  EXPECT_EQ(debug_text(Literal{Literal::Integer{-7}}), "Integer(-7)");
}

TypeAnn named(const char* n) { return TypeAnn::Named{n}; }
// Kinds such as List, Option and Fn reach their inner type through an owning pointer, since a type
// cannot hold itself by value; Generic keeps its arguments in a vector and needs no box.
std::unique_ptr<TypeAnn> boxed(TypeAnn t) { return std::make_unique<TypeAnn>(std::move(t)); }

// Two printers are compared here: type_to_text gives the form a user would write, debug_text the
// structure behind it.
TEST(AstDebug, TypeText) {
  // Each argument vector is moved into its parent, so the inner type has to be finished before the
  // outer one is built.
  std::vector<TypeAnn> list_args;
  list_args.push_back(named("int"));
  std::vector<TypeAnn> map_args;
  map_args.push_back(named("string"));
  map_args.push_back(TypeAnn::Generic{"list", std::move(list_args)});
  TypeAnn map = TypeAnn::Generic{"map", std::move(map_args)};
  EXPECT_EQ(type_to_text(map), "map<string, list<int>>");
  EXPECT_EQ(debug_text(map), "Generic(\"map\", [Named(\"string\"), Generic(\"list\", [Named(\"int\")])])");

  TypeAnn::Struct person;
  person.fields.emplace_back("name", named("string"));
  person.fields.emplace_back("age", named("int"));
  EXPECT_EQ(type_to_text(TypeAnn{std::move(person)}), "{name: string, age: int}");

  // The built-in List kind prints with a capital, whereas the Generic above prints its name as it
  // was given.
  EXPECT_EQ(type_to_text(TypeAnn::List{boxed(named("int"))}), "List<int>");
  std::vector<TypeAnn> fn_params;
  fn_params.push_back(named("int"));
  fn_params.push_back(named("int"));
  TypeAnn fn = TypeAnn::Fn{std::move(fn_params), boxed(TypeAnn::Option{boxed(named("int"))})};
  EXPECT_EQ(type_to_text(fn), "Fn(int, int) -> Option<int>");
  EXPECT_EQ(debug_text(fn), "Fn([Named(\"int\"), Named(\"int\")], Option(Named(\"int\")))");
  EXPECT_EQ(type_to_text(TypeAnn::Fn{{}, boxed(named("bool"))}), "Fn() -> bool");

  TypeAnn::Struct infer_field;
  infer_field.fields.emplace_back("a", TypeAnn::Infer{});
  EXPECT_EQ(type_to_text(TypeAnn{std::move(infer_field)}), "{a: _}");
  EXPECT_EQ(type_to_text(TypeAnn::Struct{}), "{}");
  EXPECT_EQ(type_to_text(TypeAnn::Map{boxed(named("string")), boxed(named("int"))}),
            "Map<string, int>");
  EXPECT_EQ(type_to_text(TypeAnn::Result{boxed(named("int")), boxed(named("string"))}),
            "Result<int, string>");
  EXPECT_EQ(type_to_text(TypeAnn::Infer{}), "_");
}

TEST(AstDebug, CopiesAreIndependent) {
  // One short function brings together a default value, a list, a let, a field access, an index
  // and a sum, so that the copy has many kinds of node to get through.
  auto program = test::parse_source("fn f(a, b = [1, 2]) {\n  let x = a.b[0]\n  x + b\n}");
  ASSERT_TRUE(program) << program.error();
  std::string original = debug_text(program.value());

  Stmt copy = clone_stmt(program.value()[0]);
  // The program prints as a list in square brackets, and the substring drops the first and last
  // character. This works because the program holds a single statement.
  EXPECT_EQ(debug_text(copy), original.substr(1, original.size() - 2));

  // Emptying the body and dropping the default of the copy would change the original's text if the
  // two shared either subtree.
  auto& fn = std::get<StmtKind::Fn>(copy.kind);
  std::get<ExprKind::Block>(fn.body->kind).stmts.clear();
  fn.params[1].default_ = nullptr;
  EXPECT_EQ(debug_text(program.value()), original);

  // Now the other way round: the original is destroyed first, and a copy that still pointed into
  // it would read freed memory. The 2 it looks for occurs only inside the default list of b.
  Stmt second = clone_stmt(program.value()[0]);
  program.value().clear();
  EXPECT_NE(debug_text(second).find("Literal(Integer(2))"), std::string::npos);
}

// Operator and postfix chains are as deep as they are long; destroying, copying and
// printing them must not recurse along the chain.
TEST(AstDebug, VeryDeepChainsAreSafe) {
  constexpr int kTerms = 100000;
  std::string source = "x";
  // Even steps add .f and odd steps +1, so the source begins x.f+1.f+1 and holds 50000 additions,
  // which is the number of Binary nodes counted below.
  for (int i = 0; i < kTerms; ++i) source += i % 2 ? "+1" : ".f";
  auto program = test::parse_source(source);
  ASSERT_TRUE(program) << program.error();
  Stmt copy = clone_stmt(program.value()[0]);
  std::string text = debug_text(copy);
  size_t binaries = 0;
  for (size_t at = text.find("Binary {"); at != std::string::npos; at = text.find("Binary {", at + 1)) {
    ++binaries;
  }
  EXPECT_EQ(binaries, static_cast<size_t>(kTerms / 2));
  EXPECT_EQ(text, debug_text(program.value()[0]));
}


// The search resumes one character after each hit, so overlapping matches would count separately;
// the parts searched for here cannot overlap themselves.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Blocks, parameter defaults, patterns, types and template parts nest through one
// another; with the nesting limit raised, a tree can be deeper than any stack holds
// recursion for. Copying, printing and destroying such trees finishes on the main
// thread's small stack.
constexpr size_t kDepth = 20000;

TEST(AstDebug, DeeplyNestedBlocksAndDefaultsAreSafe) {
  const Span at{1, 1};
  {
    // The inner braces end the life of both trees inside the test, so their destruction is part of
    // what is tried.
    ExprPtr e = make_expr(at, ExprKind::Literal{Literal::Integer{1}});
    for (size_t i = 0; i < kDepth; ++i) {
      std::vector<Stmt> stmts;
      stmts.push_back(Stmt{at, StmtKind::Expr{std::move(e)}});
      // Each pass wraps the tree in exactly one block, which is why the count equals kDepth. Odd
      // passes leave the block bare and even ones put it in the default of a lambda parameter, so
      // the nesting alternates between two routes.
      if (i % 2) {
        e = make_expr(at, ExprKind::Block{std::move(stmts)});
      } else {
        std::vector<Param> params;
        params.push_back(Param{"p", make_expr(at, ExprKind::Block{std::move(stmts)})});
        e = make_expr(at, ExprKind::Lambda{std::move(params), make_expr(at, ExprKind::Identifier{"p"})});
      }
    }
    ExprPtr copy = clone_expr(*e);
    std::string text = debug_text(*copy);
    EXPECT_EQ(count_of(text, "Block("), kDepth);
    EXPECT_EQ(text, debug_text(*e));
  }
}

TEST(AstDebug, DeeplyNestedPatternsAreSafe) {
  {
    Pattern p = Pattern::Identifier{"x"};
    for (size_t i = 0; i < kDepth; ++i) {
      std::vector<Pattern> items;
      items.push_back(std::move(p));
      // p was moved from just above and gets a fresh value here, so each pass adds one list around
      // the previous pattern.
      p = Pattern::List{std::move(items)};
    }
    Pattern copy = clone_pattern(p);
    std::string text = debug_text(copy);
    EXPECT_EQ(count_of(text, "List("), kDepth);
    EXPECT_EQ(text, debug_text(p));
  }
}

TEST(AstDebug, DeeplyNestedTypesAreSafe) {
  {
    TypeAnn t = TypeAnn::Named{"Int"};
    for (size_t i = 0; i < kDepth; ++i) {
      std::vector<TypeAnn> args;
      args.push_back(std::move(t));
      t = TypeAnn::Generic{"List", std::move(args)};
    }
    TypeAnn copy = clone_type_ann(t);
    // Each level adds "List<" and ">", six characters, around the three of "Int": 20000 levels
    // make 120003.
    EXPECT_EQ(type_to_text(copy).size(), kDepth * 6 + 3);
    EXPECT_EQ(count_of(debug_text(copy), "Generic("), kDepth);
  }
}

TEST(AstDebug, DeeplyNestedTemplatePartsAreSafe) {
  const Span at{1, 1};
  {
    std::vector<TemplatePart> parts;
    parts.emplace_back(TemplatePart::Text{"y"});
    for (size_t i = 0; i < kDepth; ++i) {
      std::vector<TemplatePart> outer;
      // The parts so far become the content of a new If whose last list stays empty, so the
      // nesting runs through one branch.
      outer.emplace_back(TemplatePart::If{make_expr(at, ExprKind::Identifier{"c"}), std::move(parts), {}});
      parts = std::move(outer);
    }
    ExprPtr copy = make_expr(at, ExprKind::TemplateString{clone_template_parts(parts)});
    EXPECT_EQ(count_of(debug_text(*copy), "If {"), kDepth);
  }
}

// A thread's own caches may hold the last copy of a tree (the declared fields of a struct
// type, say) and free it as the thread ends, after the thread's other thread-locals made
// later than the cache are gone. It asserts nothing: freeing in the wrong order is a use
// after free, which only the sanitizers report.
TEST(AstDebug, TreesFreedAsTheirThreadEndsRunCleanUnderTheSanitizers) {
  // Joining waits until the thread's thread-locals have been destroyed, so the frees under test
  // are over before the test returns.
  std::thread([] {
    struct Cache {
      std::unique_ptr<TypeAnn> kept;
    };
    // Thread-locals are destroyed in the reverse order of their construction. The declaration has
    // to stay ahead of the block that frees a tree; below it, the cache would go first and the
    // order under test would not arise.
    thread_local Cache cache;
    std::vector<TypeAnn> args;
    args.push_back(TypeAnn::Named{"Int"});
    cache.kept = std::make_unique<TypeAnn>(TypeAnn::Generic{"List", std::move(args)});
    // Freeing a tree here makes the thread's own list of parts to free, after the cache.
    {
      std::vector<TypeAnn> inner;
      inner.push_back(TypeAnn::Named{"String"});
      TypeAnn dropped = TypeAnn::Generic{"Option", std::move(inner)};
    }
  }).join();
}

}  // namespace
}  // namespace vemo
