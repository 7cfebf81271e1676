/*
 * Parses one `ai` expression: an optional result type in brackets, an optional vote count, the
 * prompt, then the optional modifiers in a fixed order. Everything is gathered into one node
 * first, and combinations that can't go together are refused at the end, when all the parts are
 * known.
 */
#include "parser/parser_state.h"

namespace vemo {
namespace {

// The message in `parse_ai` spells this limit out, so the two have to change together.
constexpr int64_t kMaxVotes = 25;

// The modifiers of `ai` are plain names, recognised only in their places.
bool at_word(const Parser& p, std::string_view word) {
  return p.at(TokenTag::Ident) && p.peek().kind.text == word;
}

// Tells a vote count from a prompt that begins with a number: in `ai 3 "x"` the 3 is a count,
// while in `ai 3 + x` it belongs to the prompt.
bool starts_prompt_after_votes(TokenTag tag) {
  return tag == TokenTag::Str || tag == TokenTag::RawStr || tag == TokenTag::Ident ||
         tag == TokenTag::LBracket || tag == TokenTag::LParen;
}

// The first refused combination, or null.
const char* refused_combination(const ExprKind::Ai& ai) {
  // A count of 1 is not voting, so `ai 1 "x" -> stream` is accepted.
  bool voting = ai.votes > 1;
  if (ai.stream && voting) return "ai voting can't be combined with -> stream";
  if (ai.stream && ai.tools) return "ai tool calling (using) can't be combined with -> stream";
  if (!ai.stream && ai.tools && voting) {
    return "ai tool calling (using) can't be combined with voting";
  }
  if (ai.session && (voting || ai.tools || ai.stream)) {
    return "ai ... with <session> can't be combined with using / voting / -> stream";
  }
  if (ai.images && ai.stream) {
    return "ai ... on <image> can't be combined with -> stream (not yet supported)";
  }
  if (ai.images && ai.tools) {
    return "ai ... on <image> can't be combined with using <tools> (not yet supported)";
  }
  if (ai.images && ai.session) {
    return "ai ... on <image> can't be combined with a session (not yet supported)";
  }
  if (ai.images && voting) {
    return "ai ... on <image> can't be combined with voting (not yet supported)";
  }
  return nullptr;
}

}  // namespace

ExprPtr Parser::parse_ai() {
  Span span = here();
  advance();  // ai
  ExprKind::Ai ai;
  if (at(TokenTag::LBracket)) {
    advance();
    ++bracket_depth;
    ai.type_ann = parse_type();
    --bracket_depth;
    expect_token_kind(TokenTag::RBracket);
  }
  if (at(TokenTag::Int) && starts_prompt_after_votes(peek_ahead(1).kind.tag)) {
    int64_t votes = peek().kind.int_value;
    if (votes < 1 || votes > kMaxVotes) fail("ai vote count must be between 1 and 25");
    advance();
    ai.votes = static_cast<uint32_t>(votes);
  }
  ai.prompt = parse_binary(2);
  // Each modifier is tried once, in this order. An `on` written after `using` is not taken here
  // and stays for the caller.
  if (at_word(*this, "on")) {
    advance();
    ai.images = parse_binary(2);
  }
  if (at_word(*this, "using")) {
    advance();
    ai.tools = parse_binary(2);
  }
  if (at_word(*this, "with")) {
    advance();
    ai.session = parse_binary(2);
  }
  if (at(TokenTag::Arrow)) {
    advance();
    if (!at_word(*this, "stream")) fail("Expected 'stream' after '->' in ai expression");
    advance();
    ai.stream = true;
  }
  if (const char* refused = refused_combination(ai)) fail(refused);
  return make_expr(span, std::move(ai));
}

}  // namespace vemo
