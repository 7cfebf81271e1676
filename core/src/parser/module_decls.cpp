/*
 * Turns imports, exports, type definitions and template declarations into statements by moving the
 * parser's token cursor, with ParseFailure thrown at the first error. Imports and re-exports share
 * one path reader and one item-list reader, while other exports go back through parse_statement
 * and are then marked. The statement routines start behind their own keyword, so the caller must
 * have consumed it.
 */
#include "parser/embedded_text.h"
#include "parser/parser_state.h"

namespace vemo {
namespace {

// Whether an exported statement binds at least one name.
bool binds_a_name(const Stmt& stmt) {
  return std::visit(
      [](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, StmtKind::Let> || std::is_same_v<T, StmtKind::Const> ||
                      std::is_same_v<T, StmtKind::LetDestructure> ||
                      std::is_same_v<T, StmtKind::Fn> || std::is_same_v<T, StmtKind::TypeDef>) {
          return true;
        } else if constexpr (std::is_same_v<T, StmtKind::Assign>) {
          // `export x = 1` passes; an assignment to any other kind of target gives no name to
          // export.
          return std::holds_alternative<AssignTarget::Name>(n.target);
        } else {
          return false;
        }
      },
      stmt.kind);
}

std::string template_error_text(std::string_view message, std::string_view name, uint32_t line) {
  std::string out(message);
  out += " (template '";
  out += name;
  out += "', line ";
  out += std::to_string(line);
  out += ')';
  return out;
}

}  // namespace

// A quoted path is the token's text as it stands, while `std.fs` is joined from its tokens into
// "std.fs". Only identifiers pass expect_name, so a reserved word cannot be a part of an unquoted
// path.
std::string Parser::parse_import_path() {
  if (at(TokenTag::Str)) return advance().kind.text;
  std::string path = expect_name();
  while (at(TokenTag::Dot)) {
    advance();
    path += '.';
    path += expect_name();
  }
  return path;
}

// The cursor must be on the `{`, which is consumed unchecked. Input that ends early cannot loop
// forever, since expect_name fails at Eof.
std::vector<ImportItem> Parser::parse_import_items() {
  advance();  // {
  std::vector<ImportItem> items;
  for (;;) {
    skip_newlines();
    if (at(TokenTag::RBrace)) {
      advance();
      return items;
    }
    std::string name = expect_name();
    std::optional<std::string> alias;
    if (at(TokenTag::As)) {
      advance();
      alias = expect_name();
    }
    items.emplace_back(std::move(name), std::move(alias));
    if (at(TokenTag::Comma)) advance();
  }
}

Stmt Parser::parse_import(Span at_) {
  std::string path = parse_import_path();
  std::optional<std::string> alias;
  if (at(TokenTag::As)) {
    advance();
    alias = expect_name();
  }
  std::vector<ImportItem> items;
  if (at(TokenTag::LBrace)) {
    // The one parse error that carries neither prefix nor position.
    if (alias) throw ParseFailure{"`import ... as <name>` cannot be combined with a { ... } selection"};
    items = parse_import_items();
  }
  return Stmt{at_, StmtKind::Import{std::move(path), std::move(items), std::move(alias)}};
}

Stmt Parser::parse_export(Span at_) {
  if (at(TokenTag::Import)) {
    advance();
    return Stmt{at_, StmtKind::ExportImport{parse_import_path()}};
  }
  if (at(TokenTag::Star)) {
    advance();
    if (!at(TokenTag::From)) fail("expected `from` after `export *`");
    advance();
    return Stmt{at_, StmtKind::ReExport{parse_import_path(), ImportItems::All{}}};
  }
  if (at(TokenTag::LBrace)) {
    std::vector<ImportItem> items = parse_import_items();
    if (!at(TokenTag::From)) {
      fail("the bare `export { }` list was removed - put `export` on each definition, or "
           "re-export with `export { \xE2\x80\xA6 } from \"./file\"`");
    }
    advance();
    return Stmt{at_, StmtKind::ReExport{parse_import_path(), ImportItems::Named{std::move(items)}}};
  }
  // `export export ...` nests statements without passing through a block.
  NestingGuard guard(*this, Nesting::Block);
  Stmt stmt = parse_statement();
  // Tested after the whole statement is parsed, so the error carries the position of the token
  // that follows it.
  if (!binds_a_name(stmt)) fail("only a definition can be exported (fn, type, or a let/const/= binding)");
  stmt.exported = true;
  return stmt;
}

Stmt Parser::parse_type_def(Span at_) {
  std::string name = expect_name();
  expect_token_kind(TokenTag::Assign);
  std::vector<TypeVariant> variants;
  for (;;) {
    skip_newlines();
    std::string variant = expect_name();
    std::vector<std::pair<std::string, TypeAnn>> fields;
    if (at(TokenTag::LBrace)) {
      advance();
      for (;;) {
        skip_newlines();
        if (at(TokenTag::RBrace)) {
          advance();
          break;
        }
        std::string field = expect_name();
        expect_token_kind(TokenTag::Colon);
        fields.emplace_back(std::move(field), parse_type());
        // A comma may come before the closing brace, but a line break alone does not separate two
        // fields.
        if (at(TokenTag::Comma)) {
          advance();
        } else {
          skip_newlines();
          if (!at(TokenTag::RBrace)) fail("Expected ',' or '}' in type fields");
        }
      }
    }
    variants.emplace_back(std::move(variant), std::move(fields));
    // A variant list goes on over line breaks only when the next token is `|`. Otherwise the
    // cursor returns to the first break, so that the caller still sees where the statement ends.
    std::size_t before_newlines = pos;
    skip_newlines();
    if (!at(TokenTag::Pipe)) {
      pos = before_newlines;
      break;
    }
    advance();
  }
  return Stmt{at_, StmtKind::TypeDef{std::move(name), std::move(variants)}};
}

Stmt Parser::parse_template_decl(Span at_) {
  std::string name = expect_name();
  expect_token_kind(TokenTag::LParen);
  // While this is above zero, continues_past_newlines lets an expression run on over line breaks,
  // as inside any bracket.
  ++bracket_depth;
  std::vector<Param> params = parse_params(TokenTag::RParen);
  --bracket_depth;
  expect_token_kind(TokenTag::RParen);
  expect_token_kind(TokenTag::Assign);
  skip_newlines();
  const Token& body = peek();
  Span body_span{body.line, body.col};
  std::vector<TemplatePart> parts;
  if (body.kind.tag == TokenTag::Str) {
    try {
      // Passing the current depth makes nesting inside the holes add to that of the code around
      // the template.
      parts = parse_template_text(body, depth, notes);
    } catch (ParseFailure& failure) {
      // Thrown directly, since fail would wrap the message in a "Parse error" prefix and a
      // position.
      throw ParseFailure{template_error_text(failure.message, name, body.line)};
    }
  } else if (body.kind.tag == TokenTag::RawStr) {
    // A raw string has no holes: its text is one part, or no part at all when empty.
    if (!body.kind.text.empty()) parts.emplace_back(TemplatePart::Text{body.kind.text});
  } else {
    fail("Template body must be a string literal, got '" + token_kind_text(body.kind) + "'");
  }
  advance();
  ExprPtr template_body = make_expr(body_span, ExprKind::TemplateString{std::move(parts)});
  // A template becomes an ordinary Fn statement with a TemplateString as its body, which is why
  // binds_a_name needs no case of its own for it.
  return Stmt{at_, StmtKind::Fn{std::move(name), std::move(params), nullptr,
                                std::move(template_body), false, {}}};
}

}  // namespace vemo
