/*
 * Checks how the pieces of a sql { ... } block become one query text and a list of bound values. A
 * small builder turns strings into text and hole parts; these go to the text step alone, and then
 * to the step that wraps text and values in a syntax tree node. A refusal in the text step has to
 * come out of the second step too.
 */
#include "runtime/sql.h"

#include <gtest/gtest.h>

#include "parser/ast_debug.h"

namespace vemo {
namespace {

// Each hole gets the same identifier `v` at span 1:1, so the tests can count holes but not tell
// them apart.
std::vector<SqlPart> parts_of(std::initializer_list<const char*> pieces) {
  // "{}" marks a hole; every other piece is SQL text.
  std::vector<SqlPart> parts;
  for (const char* p : pieces) {
    if (std::string(p) == "{}") {
      parts.emplace_back(SqlPart::Param{make_expr(Span{1, 1}, ExprKind::Identifier{"v"})});
    } else {
      parts.emplace_back(SqlPart::Text{p});
    }
  }
  return parts;
}

TEST(SqlQueryText, Table) {
  struct Case {
    std::vector<SqlPart> parts;
    const char* query;  // null: refused as a quoted hole
  };
  Case cases[] = {
      {parts_of({"\n  SELECT * FROM t WHERE id = ", "{}", "\n\n"}), "SELECT * FROM t WHERE id = ?"},
      {parts_of({"a = ", "{}", " AND b = ", "{}"}), "a = ? AND b = ?"},
      {parts_of({" SELECT 1 "}), "SELECT 1"},
      {parts_of({"\u00a0SELECT 'x'\u3000"}), "SELECT 'x'"},
      {parts_of({"WHERE name = '", "{}", "'"}), nullptr},
      {parts_of({"SELECT \"", "{}", "\""}), nullptr},
      {parts_of({"WHERE a = 'it''s' AND b = ", "{}"}), "WHERE a = 'it''s' AND b = ?"},
      {parts_of({"-- don't\nWHERE b = ", "{}"}), "-- don't\nWHERE b = ?"},
      {parts_of({"/* it's */ WHERE b = ", "{}"}), "/* it's */ WHERE b = ?"},
      {parts_of({"WHERE b = 'a' || ", "{}"}), "WHERE b = 'a' || ?"},
  };
  for (const Case& c : cases) {
    auto q = sql_query_text(c.parts);
    if (c.query) {
      // Leaves the test before value() is read from a refused query; the rows after a failing one
      // then do not run.
      ASSERT_TRUE(q.ok()) << q.error();
      EXPECT_EQ(q.value(), c.query);
    } else {
      ASSERT_FALSE(q.ok());
      EXPECT_EQ(q.error(),
                "A hole inside quotes in a sql { ... } block would send the text '?' instead of its value - write "
                "the hole without quotes (it is bound as a parameter)");
    }
  }
}

TEST(BuildSqlQuery, MakesAMapLiteralOfQueryAndParams) {
  auto node = build_sql_query(parts_of({" SELECT ", "{}", ", ", "{}", " "}), Span{3, 5});
  ASSERT_TRUE(node.ok());
  const Expr& e = *node.value();
  EXPECT_EQ(e.span.line, 3u);
  const auto& s = std::get<ExprKind::Struct>(e.kind);
  EXPECT_EQ(s.name, "");
  ASSERT_EQ(s.fields.size(), 2u);
  EXPECT_EQ(s.fields[0].first, "query");
  // Outer spaces are trimmed and each hole becomes one `?`, while the ", " between the holes is
  // kept.
  EXPECT_EQ(std::get<Literal::String>(std::get<ExprKind::Literal>(s.fields[0].second->kind).value).value, "SELECT ?, ?");
  EXPECT_EQ(s.fields[1].first, "params");
  const auto& params = std::get<ExprKind::List>(s.fields[1].second->kind);
  ASSERT_EQ(params.items.size(), 2u);
  EXPECT_EQ(std::get<ExprKind::Identifier>(params.items[1]->kind).name, "v");
  EXPECT_EQ(s.fields[1].second->span.col, 5u);

  EXPECT_FALSE(build_sql_query(parts_of({"'", "{}", "'"}), Span{1, 1}).ok());
}

}  // namespace
}  // namespace vemo
