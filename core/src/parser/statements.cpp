/*
 * Parses statements, bindings, function declarations and blocks. parse_statement chooses by the
 * first token, and what no case claims is read as an expression, which becomes an assignment if
 * `=` follows. Blocks call parse_statement for each entry and are themselves expressions, so
 * statements and expressions recurse into each other. Statements of nested blocks share
 * stmt_stack_, where each block owns what lies above its own mark.
 */
#include "parser/parser_state.h"

namespace vemo {
namespace {

constexpr const char* kUntrustedMisplaced =
    "`@untrusted` may only mark a `let` binding or a function parameter";
constexpr const char* kNotAssignable = "That's not something you can assign to";

// Tells a constant string from one that needs evaluation. It also guards the std::get calls for
// `@tool`, which would throw on another kind of node.
bool is_plain_string_literal(const Expr& e) {
  const auto* lit = std::get_if<ExprKind::Literal>(&e.kind);
  return lit && std::holds_alternative<Literal::String>(lit->value);
}

}  // namespace

Stmt Parser::parse_statement() {
  skip_newlines();
  const Token& first = peek();
  Span start{first.line, first.col};
  switch (first.kind.tag) {
    case TokenTag::At: {
      const Token& next = peek_ahead(1);
      // Checked ahead of the attribute loop, because `@untrusted` takes no argument and marks a
      // binding, while the attributes below need parentheses and a function.
      if (next.kind.tag == TokenTag::Ident && next.kind.text == "untrusted") {
        advance();
        advance();
        skip_newlines();
        if (at(TokenTag::Let)) {
          advance();
          bool mutable_ = at(TokenTag::Mut);
          if (mutable_) advance();
          return parse_binding(mutable_, true, start);
        }
        if (at(TokenTag::Mut)) {
          advance();
          return parse_binding(true, true, start);
        }
        fail(kUntrustedMisplaced);
      }
      // Attributes come before the function they belong to, so they are collected here and
      // attached once the declaration is parsed. Several may be stacked, on one line or on
      // separate ones.
      std::vector<FnAttr> attrs;
      while (at(TokenTag::At)) {
        advance();
        std::string name = expect_name();
        expect_token_kind(TokenTag::LParen);
        ++bracket_depth;
        ExprPtr arg = parse_binary(0);
        --bracket_depth;
        expect_token_kind(TokenTag::RParen);
        if (name == "requires") {
          attrs.emplace_back(FnAttr::Requires{std::move(arg)});
        } else if (name == "ensures") {
          attrs.emplace_back(FnAttr::Ensures{std::move(arg)});
        } else if (name == "tool") {
          if (!is_plain_string_literal(*arg)) fail("@tool needs a string description, e.g. @tool(\"...\")");
          auto& lit = std::get<ExprKind::Literal>(arg->kind);
          // The description is moved out of the parsed argument, which is dropped at the end of
          // this round.
          attrs.emplace_back(FnAttr::Tool{std::move(std::get<Literal::String>(lit.value).value)});
        } else {
          fail("Unknown attribute: @" + name);
        }
        skip_newlines();
      }
      bool async_ = false;
      if (at(TokenTag::Async)) {
        advance();
        if (!at(TokenTag::Fn)) fail("Expected 'fn' after 'async'");
        async_ = true;
      } else if (!at(TokenTag::Fn)) {
        fail("Attributes can only be applied to function definitions");
      }
      Stmt fn = parse_fn_decl(async_, start);
      // Relies on parse_fn_decl returning a StmtKind::Fn; it leaves attrs empty for this
      // assignment to fill.
      std::get<StmtKind::Fn>(fn.kind).attrs = std::move(attrs);
      return fn;
    }
    case TokenTag::Fn:
      // `fn (` has no name, so it is a lambda opening an expression statement and is parsed after
      // the switch.
      if (peek_ahead(1).kind.tag == TokenTag::LParen) break;
      return parse_fn_decl(false, start);
    case TokenTag::Async:
      advance();
      if (!at(TokenTag::Fn)) fail("Expected 'fn' after 'async'");
      return parse_fn_decl(true, start);
    case TokenTag::Let: {
      advance();
      bool mutable_ = at(TokenTag::Mut);
      if (mutable_) advance();
      return parse_binding(mutable_, false, start);
    }
    case TokenTag::Mut:
      advance();
      return parse_binding(true, false, start);
    // Unlike `let`, a constant must have a value, and neither `mut` nor a list of names is
    // accepted.
    case TokenTag::Const: {
      advance();
      std::string name = expect_name();
      TypeAnnPtr type_ann;
      if (at(TokenTag::Colon)) {
        advance();
        type_ann = std::make_unique<TypeAnn>(parse_type());
      }
      expect_token_kind(TokenTag::Assign);
      ExprPtr value = parse_binary(0);
      return Stmt{start, StmtKind::Const{std::move(name), std::move(type_ann), std::move(value)}};
    }
    case TokenTag::Break:
    case TokenTag::Return: {
      bool is_break = first.kind.tag == TokenTag::Break;
      advance();
      ExprPtr value;
      // A value must begin on the same line. At a newline, `}` or end of input the pointer stays
      // null, which marks a bare `break` or `return`.
      if (!at(TokenTag::RBrace) && !at(TokenTag::Newline) && !at(TokenTag::Eof)) {
        value = parse_binary(0);
      }
      if (is_break) return Stmt{start, StmtKind::Break{std::move(value)}};
      return Stmt{start, StmtKind::Return{std::move(value)}};
    }
    case TokenTag::Continue:
      advance();
      return Stmt{start, StmtKind::Continue{}};
    case TokenTag::Import:
      advance();
      return parse_import(start);
    case TokenTag::Export:
      advance();
      return parse_export(start);
    case TokenTag::Type:
      advance();
      return parse_type_def(start);
    case TokenTag::Template:
      advance();
      return parse_template_decl(start);
    case TokenTag::LParen:
      // The test only looks ahead, so when it says no, the parenthesis is still unread for the
      // expression parser.
      if (destructuring_assignment_follows()) {
        std::vector<std::string> names = parse_destructure_names();
        advance();  // =
        ExprPtr value = parse_binary(0);
        return Stmt{start, StmtKind::Assign{AssignTarget::Destructure{std::move(names)},
                                            std::move(value)}};
      }
      break;
    default:
      break;
  }

  ExprPtr expr = parse_binary(0);
  if (!at(TokenTag::Assign)) {
    Span span = expr->span;
    return Stmt{span, StmtKind::Expr{std::move(expr)}};
  }
  Span span = expr->span;
  AssignTarget target;
  // The left side was parsed as an ordinary expression and is now taken apart: `a.b = 1` gives
  // Field with object `a` and name `b`, `a[0] = 1` gives Index. Calls, slices and literals are
  // refused.
  if (auto* id = std::get_if<ExprKind::Identifier>(&expr->kind)) {
    target = AssignTarget::Name{std::move(id->name)};
  } else if (auto* field = std::get_if<ExprKind::FieldAccess>(&expr->kind)) {
    target = AssignTarget::Field{std::move(field->object), std::move(field->field)};
  } else if (auto* index = std::get_if<ExprKind::Index>(&expr->kind)) {
    target = AssignTarget::Index{std::move(index->object), std::move(index->index)};
  } else {
    fail(kNotAssignable);
  }
  advance();
  ExprPtr value = parse_binary(0);
  return Stmt{span, StmtKind::Assign{std::move(target), std::move(value)}};
}

// Starts after `let` and `mut` have been consumed; at_ is the position of the statement's first
// token, which may be the `@`.
Stmt Parser::parse_binding(bool mutable_, bool untrusted, Span at_) {
  if (at(TokenTag::LParen)) {
    // The marker covers a single name only; LetDestructure has no place to carry it.
    if (untrusted) fail(kUntrustedMisplaced);
    std::vector<std::string> names = parse_destructure_names();
    expect_token_kind(TokenTag::Assign);
    ExprPtr value = parse_binary(0);
    return Stmt{at_, StmtKind::LetDestructure{std::move(names), mutable_, std::move(value)}};
  }
  std::string name = expect_name();
  TypeAnnPtr type_ann;
  if (at(TokenTag::Colon)) {
    advance();
    type_ann = std::make_unique<TypeAnn>(parse_type());
  }
  ExprPtr value;
  if (at(TokenTag::Assign)) {
    advance();
    value = parse_binary(0);
  } else {
    // `let x` alone binds an explicit null literal, so a Let built here has a value node in either
    // case.
    value = make_expr(Span{}, ExprKind::Literal{Literal::Null{}});
  }
  return Stmt{at_, StmtKind::Let{std::move(name), mutable_, std::move(type_ann), std::move(value),
                                 untrusted}};
}

// `(a, b, ...) =` with at least two names: the only way a statement that opens with a
// parenthesis is a destructuring assignment; anything else is read as an expression.
bool Parser::destructuring_assignment_follows() const {
  // Index 0 is the `(` itself. For `(a, b) =` the names are at 1 and 3, `)` at 4 and `=` at 5,
  // which gives true. `(a) = 1` counts one name and gives false, so it becomes a plain assignment.
  std::size_t i = 1;
  std::size_t names = 0;
  for (;;) {
    if (peek_ahead(i).kind.tag != TokenTag::Ident) return false;
    ++names;
    ++i;
    TokenTag next = peek_ahead(i).kind.tag;
    ++i;
    if (next == TokenTag::RParen) break;
    if (next != TokenTag::Comma) return false;
  }
  return names >= 2 && peek_ahead(i).kind.tag == TokenTag::Assign;
}

std::vector<std::string> Parser::parse_destructure_names() {
  expect_token_kind(TokenTag::LParen);
  std::vector<std::string> names;
  names.push_back(expect_name());
  while (at(TokenTag::Comma)) {
    advance();
    names.push_back(expect_name());
  }
  expect_token_kind(TokenTag::RParen);
  // Needed for `let (a) = x`, which arrives without the lookahead; for a plain assignment the
  // count has already been checked.
  if (names.size() < 2) fail("destructuring needs at least two names, e.g. (a, b) = pair");
  return names;
}

Stmt Parser::parse_fn_decl(bool async_, Span at_) {
  advance();  // fn
  std::string name = expect_name();
  expect_token_kind(TokenTag::LParen);
  ++bracket_depth;
  std::vector<Param> params = parse_params(TokenTag::RParen);
  --bracket_depth;
  expect_token_kind(TokenTag::RParen);
  TypeAnnPtr return_type;
  if (at(TokenTag::Arrow)) {
    advance();
    return_type = std::make_unique<TypeAnn>(parse_type());
  }
  // Lets the opening brace, or the `=` of a one-expression body, stand on a later line than the
  // signature.
  skip_newlines();
  ExprPtr body;
  if (at(TokenTag::Assign)) {
    advance();
    body = parse_binary(0);
  } else {
    body = parse_block(here());
  }
  return Stmt{at_, StmtKind::Fn{std::move(name), std::move(params), std::move(return_type),
                                std::move(body), async_, {}}};
}

// Stops at the closing token without consuming it; the caller does that, as it may be `)` or `|`.
// Named functions and both lambda forms share this method. An empty list gives an empty vector,
// and a comma may trail.
std::vector<Param> Parser::parse_params(TokenTag closing) {
  std::vector<Param> params;
  for (;;) {
    skip_newlines();
    if (at(closing)) break;
    bool untrusted = false;
    if (at(TokenTag::At)) {
      advance();
      std::string modifier = expect_name();
      if (modifier != "untrusted") {
        fail("`@" + modifier + "` is not a valid parameter modifier (only `@untrusted`)");
      }
      untrusted = true;
    }
    std::string name = expect_name();
    ExprPtr default_;
    if (at(TokenTag::Assign)) {
      advance();
      default_ = parse_binary(0);
    }
    params.push_back(Param{std::move(name), std::move(default_), untrusted});
    skip_newlines();
    if (!at(TokenTag::Comma)) break;
    advance();
  }
  return params;
}

ExprPtr Parser::parse_block(Span open) {
  NestingGuard guard(*this, Nesting::Block);
  expect_token_kind(TokenTag::LBrace);
  // A block inside `f(...)` starts with no open bracket of its own, so its statements parse as
  // they would at top level. The outer count is put back before the block returns, or the
  // surrounding call would go on with the wrong depth.
  uint32_t saved_brackets = bracket_depth;
  bracket_depth = 0;
  std::size_t mark = stmt_stack_.size();
  for (;;) {
    skip_newlines();
    if (at(TokenTag::RBrace)) {
      advance();
      bracket_depth = saved_brackets;
      return make_expr(open, ExprKind::Block{take_stmts(mark)});
    }
    if (at(TokenTag::Eof)) {
      bracket_depth = saved_brackets;
      // Reports the opening brace as well as the place where input ran out, since the two can be
      // far apart.
      throw ParseFailure{parse_error_text("This block is missing its closing '}'") +
                         " [opened at line " + std::to_string(open.line) + ", col " +
                         std::to_string(open.col) + "]"};
    }
    Stmt stmt = parse_statement();
    // Pushed only once complete: blocks nested in the statement used the same stack and have
    // already removed their entries.
    stmt_stack_.push_back(std::move(stmt));
  }
}

ExprPtr Parser::parse_block_here() { return parse_block(here()); }

}  // namespace vemo
