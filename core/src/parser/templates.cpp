// Template bodies: text with interpolations and the directives {for}, {if}, {else},
// {end} and {input}.
#include "lexer/lexer.h"
#include "parser/parser_state.h"
#include "support/utf8.h"

namespace vemo {
namespace {

enum class Directive { For, If, Input, Else, End, Interpolation };

// How a part list ended.
enum class BodyEnd { Text, End, Else };

struct Body {
  std::vector<TemplatePart> parts;
  BodyEnd end;
};

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_unicode_whitespace(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_unicode_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

bool word_then(std::u32string_view t, std::u32string_view word, std::u32string_view followers) {
  return t.size() > word.size() && t.substr(0, word.size()) == word &&
         followers.find(t[word.size()]) != std::u32string_view::npos;
}

Directive classify(std::u32string_view t) {
  if (t == U"for" || word_then(t, U"for", U" \t")) return Directive::For;
  if (t == U"if" || word_then(t, U"if", U" \t(")) return Directive::If;
  if (word_then(t, U"input", U" \t")) return Directive::Input;
  if (t == U"else") return Directive::Else;
  if (t == U"end") return Directive::End;
  return Directive::Interpolation;
}

ExprPtr parse_template_interpolation(std::u32string_view text, Span at, uint32_t depth) {
  return parse_embedded_expression(encode_utf8(text), at, depth, "In template interpolation: ",
                                   "Expected an expression in template interpolation");
}

class TemplateBodyParser {
 public:
  TemplateBodyParser(std::u32string_view text, Span at, uint32_t depth)
      : text_(text), at_(at), depth_(depth) {}

  Body parse_body() {
    std::vector<TemplatePart> parts;
    std::string pending;
    auto flush = [&] {
      if (!pending.empty()) parts.emplace_back(TemplatePart::Text{std::move(pending)});
      pending.clear();
    };
    for (;;) {
      if (p_ >= text_.size()) {
        flush();
        return {std::move(parts), BodyEnd::Text};
      }
      char32_t c = text_[p_];
      if (c == U'\\' && p_ + 1 < text_.size() && (text_[p_ + 1] == U'{' || text_[p_ + 1] == U'}')) {
        append_utf8(pending, text_[p_ + 1]);
        p_ += 2;
        continue;
      }
      if (c != U'{') {
        append_utf8(pending, c);
        ++p_;
        continue;
      }
      std::size_t inner_start = p_ + 1;
      std::size_t close = closing_brace(inner_start);
      std::u32string_view inner = text_.substr(inner_start, close - inner_start);
      std::u32string_view trimmed = trim(inner);
      Span inner_at = hole_position(text_, inner_start, at_);
      p_ = close + 1;
      Directive directive = classify(trimmed);
      if (directive != Directive::Interpolation) drop_standalone_line(pending);
      flush();
      switch (directive) {
        case Directive::End:
          return {std::move(parts), BodyEnd::End};
        case Directive::Else:
          return {std::move(parts), BodyEnd::Else};
        case Directive::For:
          parts.push_back(parse_for(inner, inner_at));
          break;
        case Directive::If:
          parts.push_back(parse_if(inner, inner_at));
          break;
        case Directive::Input:
          parts.emplace_back(TemplatePart::Input{
              parse_template_interpolation(trim(trimmed.substr(5)), inner_at, depth_)});
          break;
        case Directive::Interpolation:
          parts.emplace_back(
              TemplatePart::Interp{parse_template_interpolation(inner, inner_at, depth_)});
          break;
      }
    }
  }

 private:
  std::size_t closing_brace(std::size_t from) const {
    int open = 1;
    for (std::size_t i = from; i < text_.size(); ++i) {
      if (text_[i] == U'{') {
        ++open;
      } else if (text_[i] == U'}' && --open == 0) {
        return i;
      }
    }
    throw ParseFailure{"Unclosed '{' in template body"};
  }

  // A directive alone on its line leaves no blank line behind.
  void drop_standalone_line(std::string& pending) {
    std::size_t newline = pending.rfind('\n');
    std::size_t line_start = newline == std::string::npos ? 0 : newline + 1;
    for (std::size_t i = line_start; i < pending.size(); ++i) {
      if (pending[i] != ' ' && pending[i] != '\t') return;
    }
    if (p_ < text_.size() && text_[p_] != U'\n') return;
    pending.resize(line_start);
    if (p_ < text_.size()) ++p_;
  }

  // A fresh parser over a directive's own text.
  std::vector<Token> lex_directive(std::u32string_view inner, Span at, const char* prefix) {
    Lexer lexer(encode_utf8(inner), at.line, at.col);
    auto tokens = tokenize(lexer);
    if (!tokens) throw ParseFailure{prefix + tokens.error()};
    return std::move(tokens).value();
  }

  template <class F>
  static auto with_prefix(const char* prefix, F&& step) {
    try {
      return step();
    } catch (ParseFailure& failure) {
      throw ParseFailure{prefix + failure.message};
    }
  }

  TemplatePart parse_for(std::u32string_view inner, Span at) {
    const char* prefix = "In template {for}: ";
    std::vector<Token> tokens = lex_directive(inner, at, prefix);
    Parser head(tokens, depth_);
    if (!head.at(TokenTag::For)) throw ParseFailure{"Malformed {for} directive"};
    head.advance();
    std::string var = with_prefix(prefix, [&] { return head.expect_name(); });
    if (!head.at(TokenTag::In)) throw ParseFailure{"Expected 'in' in template {for} directive"};
    head.advance();
    ExprPtr iter = with_prefix(prefix, [&] { return head.parse_binary(0); });
    NestingGuard guard(depth_, Nesting::Block, at);
    Body body = parse_body();
    if (body.end != BodyEnd::End) throw ParseFailure{"{for} block is missing its {end}"};
    return TemplatePart::For{std::move(var), std::move(iter), std::move(body.parts)};
  }

  TemplatePart parse_if(std::u32string_view inner, Span at) {
    const char* prefix = "In template {if}: ";
    std::vector<Token> tokens = lex_directive(inner, at, prefix);
    Parser head(tokens, depth_);
    if (!head.at(TokenTag::If)) throw ParseFailure{"Malformed {if} directive"};
    head.advance();
    ExprPtr cond = with_prefix(prefix, [&] { return head.parse_binary(0); });
    NestingGuard guard(depth_, Nesting::Block, at);
    Body then_body = parse_body();
    if (then_body.end == BodyEnd::End) {
      return TemplatePart::If{std::move(cond), std::move(then_body.parts), {}};
    }
    if (then_body.end == BodyEnd::Text) throw ParseFailure{"{if} block is missing its {end}"};
    Body else_body = parse_body();
    if (else_body.end != BodyEnd::End) {
      throw ParseFailure{"{if}...{else} block is missing its {end}"};
    }
    return TemplatePart::If{std::move(cond), std::move(then_body.parts),
                            std::move(else_body.parts)};
  }

  std::u32string_view text_;
  Span at_;
  uint32_t depth_;
  std::size_t p_ = 0;
};

}  // namespace

std::vector<TemplatePart> parse_template_text(const std::string& text, Span at, uint32_t depth) {
  std::u32string chars = decode_utf8(text);
  Body body = TemplateBodyParser(chars, at, depth).parse_body();
  if (body.end == BodyEnd::End) {
    throw ParseFailure{"Unexpected {end} without a matching {for} or {if}"};
  }
  if (body.end == BodyEnd::Else) throw ParseFailure{"Unexpected {else} without a matching {if}"};
  return std::move(body.parts);
}

}  // namespace vemo
