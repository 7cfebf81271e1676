/*
 * Reads type annotations by recursive descent, one parse_type call per nesting level.
 * parse_type_annotation wraps this for standalone text: it tokenizes, parses one type, demands the
 * end of input and turns tokenizer and parse failures into error results.
 */
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "parser/parser_state.h"
#include "support/utf8.h"

namespace vemo {

TypeAnn Parser::parse_type() {
  NestingGuard guard(*this, Nesting::Type);
  skip_newlines();
  if (at(TokenTag::Ident)) {
    std::string name = advance().kind.text;
    if (!at(TokenTag::Lt)) return TypeAnn::Named{std::move(name)};
    advance();
    std::vector<TypeAnn> args;
    for (;;) {
      // A missing type is accepted as Infer, so `list<>` yields one Infer argument, not zero
      // arguments.
      args.push_back(parse_type());
      if (!at(TokenTag::Comma)) break;
      advance();
      skip_newlines();
    }
    expect_token_kind(TokenTag::Gt);
    return TypeAnn::Generic{std::move(name), std::move(args)};
  }
  if (at(TokenTag::LBrace)) {
    advance();
    std::vector<std::pair<std::string, TypeAnn>> fields;
    while (at(TokenTag::Ident)) {
      std::string field = advance().kind.text;
      expect_token_kind(TokenTag::Colon);
      fields.emplace_back(std::move(field), parse_type());
      // The comma is optional: `{a: int b: int}` parses, and so does a trailing comma.
      if (at(TokenTag::Comma)) advance();
    }
    expect_token_kind(TokenTag::RBrace);
    return TypeAnn::Struct{std::move(fields)};
  }
  // The current token is left in place for the caller to accept or reject.
  return TypeAnn::Infer{};
}

Expected<TypeAnn> parse_type_annotation(std::string_view text) {
  bool blank = true;
  for (char32_t c : decode_utf8(text)) {
    if (!is_unicode_whitespace(c)) {
      blank = false;
      break;
    }
  }
  // Without this test blank text would succeed as Infer.
  if (blank) return ErrorText{"empty type annotation"};
  Lexer lexer(text);
  auto tokens = tokenize(lexer);
  if (!tokens) return ErrorText{tokens.error()};
  try {
    Parser parser(tokens.value());
    TypeAnn type = parser.parse_type();
    if (!parser.at(TokenTag::Eof)) {
      return ErrorText{"unexpected trailing token '" + token_kind_text(parser.peek().kind) +
                     "' after type annotation '" + std::string(text) + "'"};
    }
    return type;
  } catch (ParseFailure& failure) {
    return ErrorText{std::move(failure.message)};
  }
}

}  // namespace vemo
