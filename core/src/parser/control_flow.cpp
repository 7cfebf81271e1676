/*
 * Turns the control-flow keywords into expression nodes by recursive descent, so if, unless,
 * match, the loops and try all yield an ExprPtr. A keyword's method expects the parser to stand on
 * that keyword and consumes it without a check. Conditions, match subjects and loop sources go
 * through parse_binary; bodies go through parse_branch_body, parse_block_here or, for match arms,
 * parse_binary again. The tests for else, catch and finally run before the newlines in front of
 * those words are consumed.
 */
#include "parser/parser_state.h"

namespace vemo {

// The caller supplies the node's position, so each link of an `else if` chain is placed at its own
// `if`. Without an else, else_branch stays null.
ExprPtr Parser::parse_if(Span at_) {
  advance();  // if
  skip_newlines();
  ExprPtr condition = parse_binary(1);
  skip_newlines();
  ExprPtr then_branch = parse_branch_body();
  ExprPtr else_branch;
  if (else_follows()) {
    skip_newlines();
    advance();  // else
    skip_newlines();
    if (at(TokenTag::If)) {
      // An `else if` chain recurses without passing through an expression, so each link
      // counts as one.
      NestingGuard guard(*this, Nesting::Expression);
      else_branch = parse_if(here());
    } else {
      else_branch = parse_branch_body();
    }
  }
  return make_expr(at_, ExprKind::If{std::move(condition), std::move(then_branch),
                                     std::move(else_branch), false});
}

// `{` is tested before `=>`, so a brace opens a block here only when it comes first. The arrow is
// optional, and parse_binary skips any newlines after it.
ExprPtr Parser::parse_branch_body() {
  if (at(TokenTag::LBrace)) return parse_block(here());
  if (at(TokenTag::FatArrow)) advance();
  return parse_binary(0);
}

ExprPtr Parser::parse_unless() {
  Span span = here();
  advance();  // unless
  skip_newlines();
  ExprPtr condition = parse_binary(1);
  skip_newlines();
  ExprPtr then_branch = parse_branch_body();
  ExprPtr else_branch;
  if (else_follows()) {
    skip_newlines();
    advance();  // else
    skip_newlines();
    // Needs no `else if` case of its own: parse_branch_body passes an `if` to parse_binary, whose
    // guard counts the nesting.
    else_branch = parse_branch_body();
  }
  // The condition is stored as written, not negated; the final true is what tells this node from a
  // plain `if`.
  return make_expr(span, ExprKind::If{std::move(condition), std::move(then_branch),
                                      std::move(else_branch), true});
}

ExprPtr Parser::parse_match() {
  Span span = here();
  advance();  // match
  skip_newlines();
  ExprPtr subject = parse_binary(1);
  skip_newlines();
  expect_token_kind(TokenTag::LBrace);
  std::vector<MatchArm> arms;
  for (;;) {
    skip_newlines();
    if (at(TokenTag::RBrace)) break;
    Pattern pattern = parse_pattern();
    if (at(TokenTag::When)) {
      advance();
      ExprPtr condition = parse_binary(1);
      // The plain pattern moves to the heap first, then the guard that owns it takes its place in
      // the same variable.
      pattern = Pattern::Guard{std::make_unique<Pattern>(std::move(pattern)), std::move(condition)};
    }
    expect_token_kind(TokenTag::FatArrow);
    skip_newlines();
    ExprPtr body = parse_binary(0);
    arms.push_back(MatchArm{std::move(pattern), std::move(body)});
    // The comma is optional, so arms may be separated by newlines alone, and a trailing comma is
    // accepted.
    if (at(TokenTag::Comma)) advance();
  }
  advance();  // }
  return make_expr(span, ExprKind::Match{std::move(subject), std::move(arms)});
}

ExprPtr Parser::parse_for() {
  Span span = here();
  advance();  // for
  std::vector<std::string> vars;
  if (at(TokenTag::LParen)) {
    advance();
    vars.push_back(expect_name());
    while (at(TokenTag::Comma)) {
      advance();
      vars.push_back(expect_name());
    }
    expect_token_kind(TokenTag::RParen);
    // Rejects `(k)`: parentheses mean destructuring, while a single variable is written bare and
    // gives a vars of size one.
    if (vars.size() < 2) {
      fail("for-loop destructuring needs at least two names, e.g. for (k, v) in map");
    }
  } else {
    vars.push_back(expect_name());
  }
  expect_token_kind(TokenTag::In);
  skip_newlines();
  ExprPtr iter = parse_binary(1);
  skip_newlines();
  ExprPtr body = parse_block_here();
  return make_expr(span, ExprKind::For{std::move(vars), std::move(iter), std::move(body)});
}

ExprPtr Parser::parse_while() {
  Span span = here();
  advance();  // while
  skip_newlines();
  ExprPtr condition = parse_binary(1);
  skip_newlines();
  ExprPtr body = parse_block_here();
  return make_expr(span, ExprKind::While{std::move(condition), std::move(body)});
}

ExprPtr Parser::parse_loop() {
  Span span = here();
  advance();  // loop
  skip_newlines();
  ExprPtr body = parse_block_here();
  return make_expr(span, ExprKind::Loop{std::move(body)});
}

ExprPtr Parser::parse_try() {
  Span span = here();
  advance();  // try
  skip_newlines();
  ExprPtr try_block = parse_block_here();
  std::optional<std::string> catch_var;
  // A `try` without `catch` still carries a catch block: the null literal, at no position.
  ExprPtr catch_block = make_expr(Span{}, ExprKind::Literal{Literal::Null{}});
  if (catch_follows()) {
    skip_newlines();
    advance();  // catch
    if (at(TokenTag::LParen)) {
      advance();
      catch_var = expect_name();
      expect_token_kind(TokenTag::RParen);
    }
    skip_newlines();
    catch_block = parse_block_here();
  }
  // Unlike the catch block, this stays null when the clause is absent.
  ExprPtr finally_block;
  if (finally_follows()) {
    skip_newlines();
    advance();  // finally
    skip_newlines();
    finally_block = parse_block_here();
  }
  return make_expr(span, ExprKind::TryCatch{std::move(try_block), std::move(catch_var),
                                            std::move(catch_block), std::move(finally_block)});
}

}  // namespace vemo
