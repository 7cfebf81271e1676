/*
 * Turns the text and hole pieces of a `sql` block into a literal with one query string and one
 * list of hole expressions. sql_query_text joins the pieces while a scanner follows the quoting
 * state from one to the next. build_sql_query then gathers the holes in the same order, so the
 * first "?" written for a hole belongs to the first entry of the list. A refused hole ends the
 * work before any expression is cloned.
 */
#include "runtime/sql.h"

#include <variant>

#include "support/utf8.h"

namespace vemo {
namespace {

constexpr const char* kQuotedHole =
    "A hole inside quotes in a sql { ... } block would send the text '?' instead of its value - write the "
    "hole without quotes (it is bound as a parameter)";

// Where the SQL text stands after each piece, so that a hole can tell whether it falls
// inside a quoted string or identifier.
class SqlScanner {
 public:
  // The state carries over between calls: after the piece `name = '` it is Single, so a hole that
  // follows is refused. A doubled quote needs no case of its own: in 'it''s' the second mark
  // leaves the string and the third enters it again.
  void feed(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      char next = i + 1 < text.size() ? text[i + 1] : '\0';
      switch (state_) {
        case State::Code:
          if (c == '\'') state_ = State::Single;
          else if (c == '"') state_ = State::Double;
          else if (c == '-' && next == '-') state_ = State::LineComment;
          else if (c == '/' && next == '*') {
            state_ = State::BlockComment;
            ++i;
          }
          break;
        case State::Single:
          if (c == '\'') state_ = State::Code;
          break;
        case State::Double:
          if (c == '"') state_ = State::Code;
          break;
        case State::LineComment:
          if (c == '\n') state_ = State::Code;
          break;
        case State::BlockComment:
          if (c == '*' && next == '/') {
            state_ = State::Code;
            ++i;
          }
          break;
      }
    }
  }
  bool in_quotes() const { return state_ == State::Single || state_ == State::Double; }

 private:
  enum class State { Code, Single, Double, LineComment, BlockComment };
  State state_ = State::Code;
};

}  // namespace

Expected<std::string> sql_query_text(const std::vector<SqlPart>& parts) {
  std::string query;
  SqlScanner scanner;
  for (const SqlPart& part : parts) {
    if (const auto* text = std::get_if<SqlPart::Text>(&part)) {
      query += text->text;
      scanner.feed(text->text);
    } else {
      if (scanner.in_quotes()) return error_text(kQuotedHole);
      query += '?';
    }
  }
  return std::string(trim_whitespace(query));
}

Expected<ExprPtr> build_sql_query(const std::vector<SqlPart>& parts, Span span) {
  auto query = sql_query_text(parts);
  if (!query) return error_text(std::move(query).error());
  std::vector<ExprPtr> holes;
  for (const SqlPart& part : parts) {
    if (const auto* hole = std::get_if<SqlPart::Param>(&part)) holes.push_back(clone_expr(*hole->expr));
  }
  std::vector<std::pair<std::string, ExprPtr>> fields;
  fields.emplace_back("query", make_expr(span, ExprKind::Literal{Literal::String{std::move(query).value()}}));
  fields.emplace_back("params", make_expr(span, ExprKind::List{std::move(holes)}));
  return make_expr(span, ExprKind::Struct{"", std::move(fields)});
}

}  // namespace vemo
