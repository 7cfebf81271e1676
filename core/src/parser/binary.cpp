#include "parser/parser_state.h"

namespace vemo {
namespace {

// Indexed by token tag minus 36, for the tags `and` (36) to `|>` (61). The formatter's
// parenthesis rules use the same levels.
constexpr int kFirstOperatorTag = 36;
constexpr int kLevels[] = {
    3,  2,  0,  7,  5,  6,  8,  8,  0,  0, 0, 0, 0,  // and or not band bor bxor shl shr bnot when ai py template
    10, 10, 11, 11, 11, 0,                          // + - * / % =
    4,  4,  4,  4,  4,  4,                          // == != < > <= >=
    1,                                               // |>
};
constexpr int kOperatorCount = sizeof(kLevels) / sizeof(kLevels[0]);

// BinaryOp numbers for the tags 36..60; -1 where the tag is no binary operator.
constexpr int kOps[] = {
    11, 12, -1, 13, 14, 15, 16, 17, -1, -1, -1, -1, -1,  // and or not band bor bxor shl shr ...
    0,  1,  2,  3,  4,  -1,                              // + - * / % =
    5,  6,  7,  8,  9,  10,                              // == != < > <= >=
};
static_assert(kOperatorCount == 26, "one level per tag from `and` to `|>`");

int operator_level(TokenTag tag) {
  int i = static_cast<int>(tag) - kFirstOperatorTag;
  return i >= 0 && i < kOperatorCount ? kLevels[i] : 0;
}

}  // namespace

ExprPtr Parser::parse_binary(int min_level) {
  NestingGuard guard(*this, Nesting::Expression);
  skip_newlines();
  ExprPtr left = parse_primary();
  for (;;) {
    if (!continues_past_newlines(TokenTag::PipeGt)) return left;
    const Token& op = peek();
    Span span{op.line, op.col};
    TokenTag tag = op.kind.tag;
    if (tag == TokenTag::DotDot || tag == TokenTag::DotDotEq) {
      if (min_level > 9) return left;
      advance();
      skip_newlines();
      ExprPtr end = parse_binary(10);
      left = make_expr(span, ExprKind::Range{std::move(left), std::move(end),
                                             tag == TokenTag::DotDotEq});
      continue;
    }
    int level = operator_level(tag);
    if (level == 0 || level < min_level) return left;
    advance();
    skip_newlines();
    ExprPtr right = parse_binary(level + 1);
    if (tag == TokenTag::PipeGt) {
      left = make_expr(span, ExprKind::Pipeline{std::move(left), std::move(right)});
    } else {
      auto op_number = static_cast<BinaryOp>(kOps[static_cast<int>(tag) - kFirstOperatorTag]);
      left = make_expr(span, ExprKind::Binary{std::move(left), op_number, std::move(right)});
    }
  }
}

}  // namespace vemo
