/*
 * Extends a finished expression with the calls, indexes, slices and field accesses that follow it.
 * Each round of the loop wraps the tree so far in a new node, so `a.b(c)` becomes a Call whose
 * callee is the FieldAccess. The loop ends at the first token that continues nothing, and that
 * token is left for the caller.
 */
#include "parser/parser_state.h"
#include "support/huge_pages.h"

namespace vemo {
namespace {

bool is_slice_operator(TokenTag tag) {
  return tag == TokenTag::Colon || tag == TokenTag::DotDot || tag == TokenTag::DotDotEq;
}

}  // namespace

ExprPtr Parser::parse_postfix(ExprPtr expr) {
  // Nearly every node is made just before it comes here: a large file's tree outgrows
  // the thread's first heap, and the heaps it reaches are noted.
  note_heap_memory(expr.get());
  for (;;) {
    if (!continues_past_newlines(TokenTag::Dot)) return expr;
    // The node gets the position of its bracket or dot, not that of the expression it extends.
    Span span = here();
    switch (peek_tag()) {
      case TokenTag::LParen: {
        advance();
        ++bracket_depth;
        // Positional arguments gather on a stack shared with nested calls and lists. An inner call
        // takes its own items before it returns, so what lies above mark belongs to this call.
        std::size_t mark = expr_stack_.size();
        std::vector<std::pair<std::string, ExprPtr>> named;
        for (;;) {
          skip_newlines();
          if (at(TokenTag::RParen)) break;
          // Two tokens decide it: a name directly followed by `:` is a named argument. Once one is
          // seen, positional ones are refused, so `f(a: 1, 2)` fails.
          if (at(TokenTag::Ident) && peek_ahead(1).kind.tag == TokenTag::Colon) {
            std::string name = advance().kind.text;
            advance();  // :
            skip_newlines();
            named.emplace_back(std::move(name), parse_binary(0));
          } else {
            if (!named.empty()) fail("Positional argument after named argument");
            ExprPtr arg = parse_binary(0);
            expr_stack_.push_back(std::move(arg));
          }
          skip_newlines();
          if (!at(TokenTag::Comma)) break;
          advance();
        }
        --bracket_depth;
        expect_token_kind(TokenTag::RParen);
        expr = make_expr(span, ExprKind::Call{std::move(expr), take_exprs(mark), std::move(named)});
        break;
      }
      case TokenTag::LBracket: {
        advance();
        ++bracket_depth;
        ExprPtr start;
        // start stays null when the bracket opens with a slice operator. Level 10 leaves `..` and
        // `..=` unread for the test below.
        if (!is_slice_operator(peek_tag())) start = parse_binary(10);
        if (start && !at(TokenTag::DotDot) && !at(TokenTag::DotDotEq)) {
          expect_token_kind(TokenTag::RBracket);
          expr = make_expr(span, ExprKind::Index{std::move(expr), std::move(start)});
        } else {
          // `a[1..3]` has both bounds, `a[1..]` a null end and `a[..=3]` a null start with
          // inclusive set.
          bool inclusive = at(TokenTag::DotDotEq);
          advance();
          ExprPtr end;
          if (at(TokenTag::RBracket)) {
            if (inclusive) fail("`..=` needs an end index (use `..` for an open-ended slice)");
          } else {
            end = parse_binary(10);
          }
          expect_token_kind(TokenTag::RBracket);
          expr = make_expr(span, ExprKind::Slice{std::move(expr), std::move(start), std::move(end),
                                                 inclusive});
        }
        --bracket_depth;
        break;
      }
      case TokenTag::Dot: {
        advance();
        const Token& name = peek();
        std::string field;
        if (name.kind.tag == TokenTag::Ident) {
          // Keywords are valid after a dot; their spelling comes from token_kind_text.
          field = name.kind.text;
        } else if (is_keyword(name.kind.tag)) {
          field = token_kind_text(name.kind);
        } else {
          fail("Expected a field name after '.', but found '" + token_kind_text(name.kind) + "'");
        }
        advance();
        expr = make_expr(span, ExprKind::FieldAccess{std::move(expr), std::move(field)});
        break;
      }
      default:
        return expr;
    }
  }
}

}  // namespace vemo
