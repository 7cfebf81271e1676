/*
 * Turns tokens into a Pattern tree by recursive descent. parse_pattern picks a form from the
 * current token; struct, enum and list forms go to a helper, which calls parse_pattern again for
 * what they hold. Each helper starts on its opening bracket and returns just past the closing one.
 * Bad input leaves through fail, so no partial pattern is returned.
 */
#include "parser/parser_state.h"

namespace vemo {
namespace {

// Built in place: moving a literal into a fresh pattern trips a false uninitialised-use
// warning of the compiler.
Pattern literal_pattern(Literal value) {
  Pattern pattern{std::in_place_type<Pattern::Literal>};
  std::get<Pattern::Literal>(pattern).value = std::move(value);
  return pattern;
}

}  // namespace

Pattern Parser::parse_pattern() {
  // Lists, enum arguments and struct fields re-enter here once per level, so this one guard counts
  // the depth of the whole pattern.
  NestingGuard guard(*this, Nesting::Pattern);
  skip_newlines();
  const Token& t = peek();
  switch (t.kind.tag) {
    case TokenTag::Int:
    case TokenTag::Float:
    case TokenTag::Decimal:
    case TokenTag::Str:
    case TokenTag::RawStr:
    case TokenTag::Bytes:
    case TokenTag::True:
    case TokenTag::False:
    case TokenTag::Null:
      // String patterns are never interpolated.
      advance();
      return literal_pattern(token_literal(t.kind));
    // The sign is folded into the literal: `-5` becomes Integer{-5}, not a unary node as it would
    // in an expression. Only a number may follow.
    case TokenTag::Minus: {
      advance();
      const Token& number = advance();
      switch (number.kind.tag) {
        case TokenTag::Int:
          // The lexer never yields a magnitude above the largest integer, so this cannot
          // overflow.
          return literal_pattern(Literal::Integer{-number.kind.int_value});
        case TokenTag::Float:
          return literal_pattern(Literal::Float{-number.kind.float_value});
        case TokenTag::Decimal:
          return literal_pattern(Literal::Decimal{number.kind.decimal_value.negated()});
        default:
          fail("Expected a number after '-' in this pattern, but found '" +
               token_kind_text(number.kind) + "'");
      }
    }
    case TokenTag::Ident: {
      advance();
      const std::string& name = t.kind.text;
      // Tested before the lookahead below, so `_` is a wildcard whatever token follows it.
      if (name == "_") return Pattern::Wildcard{};
      if (at(TokenTag::LBrace)) return parse_struct_pattern(name);
      // A bare name leaves the enum type open: `Some(x)` gives no type, the variant `Some` and one
      // argument.
      if (at(TokenTag::LParen)) {
        return Pattern::Enum{std::nullopt, name, parse_pattern_list(TokenTag::RParen)};
      }
      if (at(TokenTag::ColonColon)) {
        advance();
        std::string variant = expect_name();
        std::vector<Pattern> args;
        // Without parentheses args stays empty, so `Color::Red` and `Color::Red()` give the same
        // pattern.
        if (at(TokenTag::LParen)) args = parse_pattern_list(TokenTag::RParen);
        return Pattern::Enum{name, std::move(variant), std::move(args)};
      }
      return Pattern::Identifier{name};
    }
    case TokenTag::LBrace:
      return parse_struct_pattern(std::nullopt);
    case TokenTag::LBracket:
      return Pattern::List{parse_pattern_list(TokenTag::RBracket)};
    default:
      fail("Unexpected token in pattern: '" + token_kind_text(t.kind) + "'");
  }
}

// Braced fields with a pattern each; `..` is only recognised after a type name.
Pattern Parser::parse_struct_pattern(std::optional<std::string> name) {
  advance();  // {
  bool rest = false;
  std::vector<std::pair<std::string, Pattern>> fields;
  for (;;) {
    skip_newlines();
    if (at(TokenTag::RBrace)) {
      advance();
      break;
    }
    if (name && at(TokenTag::DotDot)) {
      // `..` may stand anywhere in the list, with a comma after it like any field.
      advance();
      rest = true;
      skip_newlines();
      if (at(TokenTag::Comma)) advance();
      continue;
    }
    // Must be read before parse_field_key consumes the token; the returned string no longer tells
    // a keyword from a name.
    bool keyword_key = is_keyword(peek_tag());
    std::string key = parse_field_key();
    skip_newlines();
    if (at(TokenTag::Colon)) {
      advance();
      fields.emplace_back(std::move(key), parse_pattern());
    } else {
      if (keyword_key) {
        fail("'" + key + "' is a keyword - bind it explicitly, e.g. '" + key + ": name'");
      }
      // `{x}` is short for `{x: x}`. key is copied here because the next line moves it away.
      Pattern shorthand = Pattern::Identifier{key};
      fields.emplace_back(std::move(key), std::move(shorthand));
    }
    skip_newlines();
    if (at(TokenTag::Comma)) advance();
  }
  return Pattern::Struct{std::move(name), std::move(fields), rest};
}

// Commas are consumed when present but not required, and one may trail. An unclosed list cannot
// loop forever: the end-of-input token starts no pattern, so parse_pattern fails on it.
std::vector<Pattern> Parser::parse_pattern_list(TokenTag closing) {
  advance();  // ( or [
  std::vector<Pattern> items;
  for (;;) {
    skip_newlines();
    if (at(closing)) {
      advance();
      return items;
    }
    items.push_back(parse_pattern());
    skip_newlines();
    if (at(TokenTag::Comma)) advance();
  }
}

}  // namespace vemo
