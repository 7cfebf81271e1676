/*
 * Parses the operands of expressions: literals, names, brackets, lambdas, prefix operators, and
 * the keyword forms it hands to other methods. parse_primary switches on the current token, and
 * forms that can be called, indexed or accessed go through parse_postfix before they are returned.
 * Where `{` could open either a literal or a block, the code steps past it, asks
 * struct_literal_follows, and puts pos back before parsing for real. Inner expressions go through
 * parse_binary, whose argument sets how tightly an operator must bind to be taken in.
 */
#include "parser/embedded_text.h"
#include "parser/parser_state.h"

namespace vemo {

// Call it only with a literal token: whatever the other cases don't name becomes a String of the
// token's text.
Literal token_literal(const TokenKind& kind) {
  switch (kind.tag) {
    case TokenTag::Int: return Literal::Integer{kind.int_value};
    case TokenTag::Float: return Literal::Float{kind.float_value};
    case TokenTag::Decimal: return Literal::Decimal{kind.decimal_value};
    case TokenTag::Bytes:
      return Literal::Bytes{std::vector<uint8_t>(kind.text.begin(), kind.text.end())};
    case TokenTag::True: return Literal::Bool{true};
    case TokenTag::False: return Literal::Bool{false};
    case TokenTag::Null: return Literal::Null{};
    default: return Literal::String{kind.text};  // Str and RawStr
  }
}

// Expects the caller to have moved past `{` and any newlines. A key directly followed by `:` means
// a literal, so `{ a: 1 }` qualifies while `{ a }` and `{}` do not.
bool Parser::struct_literal_follows() const {
  TokenTag tag = peek_tag();
  bool key = tag == TokenTag::Str || tag == TokenTag::RawStr || tag == TokenTag::Ident ||
             is_keyword(tag);
  return key && peek_ahead(1).kind.tag == TokenTag::Colon;
}

// Keywords and quoted strings count as keys as well as names. Struct patterns use this too, so a
// change here alters both grammars.
std::string Parser::parse_field_key() {
  const Token& t = peek();
  if (is_keyword(t.kind.tag)) {
    advance();
    return token_kind_text(t.kind);
  }
  if (t.kind.tag == TokenTag::Str || t.kind.tag == TokenTag::RawStr) return advance().kind.text;
  return expect_name();
}

// Keeps the fields in source order and passes duplicate keys through unchecked. A comma may trail,
// since the closing brace is tested again after each one.
std::vector<std::pair<std::string, ExprPtr>> Parser::parse_struct_fields() {
  expect_token_kind(TokenTag::LBrace);
  ++bracket_depth;
  std::vector<std::pair<std::string, ExprPtr>> fields;
  for (;;) {
    skip_newlines();
    if (at(TokenTag::RBrace)) break;
    std::string key = parse_field_key();
    expect_token_kind(TokenTag::Colon);
    ExprPtr value = parse_binary(0);
    skip_newlines();
    fields.emplace_back(std::move(key), std::move(value));
    if (!at(TokenTag::Comma)) {
      skip_newlines();
      break;
    }
    advance();
  }
  --bracket_depth;
  expect_token_kind(TokenTag::RBrace);
  return fields;
}

ExprPtr Parser::parse_list_literal() {
  Span span = here();
  advance();  // [
  ++bracket_depth;
  // Items wait on the shared stack above mark; nested lists and calls take theirs off before
  // control returns here.
  std::size_t mark = expr_stack_.size();
  for (;;) {
    skip_newlines();
    if (at(TokenTag::RBracket)) break;
    ExprPtr item = parse_binary(0);
    expr_stack_.push_back(std::move(item));
    skip_newlines();
    if (!at(TokenTag::Comma)) break;
    advance();
  }
  --bracket_depth;
  expect_token_kind(TokenTag::RBracket);
  return make_expr(span, ExprKind::List{take_exprs(mark)});
}

// The first expression is the callee and the rest are arguments: `py(f, 1, 2)` gives func `f` and
// two args. `py(f,)` gives none.
ExprPtr Parser::parse_py_call() {
  Span span = here();
  advance();  // py
  expect_token_kind(TokenTag::LParen);
  ++bracket_depth;
  ExprPtr func = parse_binary(0);
  std::vector<ExprPtr> args;
  for (;;) {
    skip_newlines();
    if (!at(TokenTag::Comma)) break;
    advance();
    skip_newlines();
    if (at(TokenTag::RParen)) break;
    args.push_back(parse_binary(0));
  }
  --bracket_depth;
  expect_token_kind(TokenTag::RParen);
  return make_expr(span, ExprKind::PyCall{std::move(func), std::move(args)});
}

// Starts on `fn`; a caller that saw `async` has already consumed it and passes its position. The
// `=>` is optional.
ExprPtr Parser::parse_fn_lambda(Span at_, bool async_) {
  advance();  // fn
  expect_token_kind(TokenTag::LParen);
  ++bracket_depth;
  std::vector<Param> params = parse_params(TokenTag::RParen);
  --bracket_depth;
  expect_token_kind(TokenTag::RParen);
  if (at(TokenTag::FatArrow)) advance();
  skip_newlines();
  ExprPtr body;
  if (at(TokenTag::LBrace)) {
    std::size_t brace = pos;
    advance();
    skip_newlines();
    // `{ a: 1 }` is a map to return, other braces are a block. An empty `{}` therefore is an empty
    // block here, whereas parse_primary reads it as an empty struct.
    bool map_literal = struct_literal_follows();
    pos = brace;
    body = map_literal ? parse_binary(2) : parse_block(here());
  } else {
    body = parse_binary(2);
  }
  return make_expr(at_, ExprKind::Lambda{std::move(params), std::move(body), async_, false});
}

// `|a, b| a + b` gives two parameters. The last flag of the node records the pipe form, which
// parse_fn_lambda leaves false.
ExprPtr Parser::parse_pipe_lambda(Span at_, bool async_) {
  advance();  // |
  std::vector<Param> params;
  if (!at(TokenTag::Pipe)) params = parse_params(TokenTag::Pipe);
  expect_token_kind(TokenTag::Pipe);
  ExprPtr body = parse_binary(2);
  return make_expr(at_, ExprKind::Lambda{std::move(params), std::move(body), async_, true});
}

ExprPtr Parser::parse_primary() {
  skip_newlines();
  const Token& t = peek();
  Span span{t.line, t.col};
  switch (t.kind.tag) {
    case TokenTag::Int:
    case TokenTag::Float:
    case TokenTag::Decimal:
    case TokenTag::RawStr:
    case TokenTag::Bytes:
    case TokenTag::True:
    case TokenTag::False:
    case TokenTag::Null:
      advance();
      return parse_postfix(make_expr(span, ExprKind::Literal{token_literal(t.kind)}));
    case TokenTag::Str: {
      advance();
      // Text without `{` has nothing to interpolate and becomes a literal at once. RawStr is
      // handled above and keeps its braces as text.
      if (t.kind.text.find('{') == std::string::npos) {
        return parse_postfix(make_expr(span, ExprKind::Literal{Literal::String{t.kind.text}}));
      }
      return parse_postfix(parse_string_interpolation(t, depth, enclosing_text, notes));
    }
    case TokenTag::Sql:
      advance();
      return parse_postfix(parse_sql_block(t));
    case TokenTag::Ident: {
      advance();
      if (at(TokenTag::LBrace)) {
        std::size_t brace = pos;
        advance();
        skip_newlines();
        // `Point { x: 1 }` is a struct literal. In `if ready { go() }` the brace must stay unread
        // for the `if` body, so a name before other braces, empty ones included, is a plain
        // identifier.
        bool literal = struct_literal_follows();
        pos = brace;
        if (literal) {
          auto fields = parse_struct_fields();
          return parse_postfix(make_expr(span, ExprKind::Struct{t.kind.text, std::move(fields)}));
        }
      }
      return parse_postfix(make_expr(span, ExprKind::Identifier{t.kind.text}));
    }
    case TokenTag::LBrace: {
      std::size_t brace = pos;
      advance();
      skip_newlines();
      bool literal = struct_literal_follows() || at(TokenTag::RBrace);
      pos = brace;
      // Returned without parse_postfix, so a `(` or `[` after a block's closing brace is not taken
      // as a call or index on it.
      if (!literal) return parse_block(span);
      auto fields = parse_struct_fields();
      return parse_postfix(make_expr(span, ExprKind::Struct{std::string(), std::move(fields)}));
    }
    case TokenTag::LBracket:
      return parse_postfix(parse_list_literal());
    // Grouping leaves no node of its own: `(a)` yields the same Identifier as `a`, only with
    // postfix parts allowed after the parenthesis.
    case TokenTag::LParen: {
      advance();
      ++bracket_depth;
      ExprPtr inner = parse_binary(0);
      --bracket_depth;
      expect_token_kind(TokenTag::RParen);
      return parse_postfix(std::move(inner));
    }
    case TokenTag::Py:
      return parse_postfix(parse_py_call());
    case TokenTag::Not:
    case TokenTag::BNot:
    case TokenTag::Minus: {
      TokenTag tag = t.kind.tag;
      advance();
      // Not takes the lower level, so its operand may span operators that end the operand of `-`.
      // Postfix parts belong to the operand: `-a.b` negates the field.
      ExprPtr operand = parse_binary(tag == TokenTag::Not ? 4 : 12);
      UnaryOp op = tag == TokenTag::Not    ? UnaryOp::Not
                   : tag == TokenTag::BNot ? UnaryOp::BNot
                                           : UnaryOp::Neg;
      return make_expr(span, ExprKind::Unary{op, std::move(operand)});
    }
    case TokenTag::Await: {
      advance();
      ExprPtr operand = parse_binary(2);
      return make_expr(span, ExprKind::Await{std::move(operand)});
    }
    case TokenTag::Fn:
      return parse_fn_lambda(span, false);
    case TokenTag::Pipe:
      return parse_pipe_lambda(span, false);
    case TokenTag::Async:
      // async is consumed here because both lambda methods expect to start on their own opening
      // token; span still points at `async`.
      advance();
      if (at(TokenTag::Fn)) return parse_fn_lambda(span, true);
      if (at(TokenTag::Pipe)) return parse_pipe_lambda(span, true);
      fail("Expected 'fn' or '|' after 'async'");
    case TokenTag::Ai:
      return parse_ai();
    case TokenTag::If:
      return parse_if(span);
    case TokenTag::Unless:
      return parse_unless();
    case TokenTag::Match:
      return parse_match();
    case TokenTag::For:
      return parse_for();
    case TokenTag::While:
      return parse_while();
    case TokenTag::Loop:
      return parse_loop();
    case TokenTag::Try:
      return parse_try();
    default:
      fail("Unexpected token: '" + token_kind_text(t.kind) + "'");
  }
}

}  // namespace vemo
