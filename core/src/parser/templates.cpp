// Template bodies: text with interpolations and the directives {for}, {if}, {else},
// {end} and {input}. The body is scanned as UTF-8 bytes; every character that shapes it
// is ASCII.
#include "lexer/lexer.h"
#include "parser/embedded_text.h"
#include "parser/parser_state.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// What the text between two braces asks for. Interpolation is the fallback when no directive word
// matches.
enum class Directive { For, If, Input, Else, End, Interpolation };

// How a part list ended.
enum class BodyEnd { Text, End, Else };

// One run of parts and the reason it stopped; the caller decides whether that ending is legal
// where it stands.
struct Body {
  std::vector<TemplatePart> parts;
  BodyEnd end;
};

// True only if t goes on after word with one of the followers. This keeps `formula` from matching
// `for`.
bool word_then(std::string_view t, std::string_view word, std::string_view followers) {
  return t.size() > word.size() && t.substr(0, word.size()) == word &&
         followers.find(t[word.size()]) != std::string_view::npos;
}

// Expects trimmed text. `if(x)` is a directive but `iffy` is an interpolation. `input` with
// nothing after it is also an interpolation, so a variable of that name can be printed.
Directive classify(std::string_view t) {
  if (t == "for" || word_then(t, "for", " \t")) return Directive::For;
  if (t == "if" || word_then(t, "if", " \t(")) return Directive::If;
  if (word_then(t, "input", " \t")) return Directive::Input;
  if (t == "else") return Directive::Else;
  if (t == "end") return Directive::End;
  return Directive::Interpolation;
}

ExprPtr parse_template_interpolation(std::string_view text, TextPositions& positions, uint32_t depth,
                                     ParseNotes* notes) {
  return parse_embedded_expression(text, positions, depth, notes, "In template interpolation: ",
                                   "Expected an expression in template interpolation");
}

// Walks the body once with a single cursor. parse_body and the two section methods call each
// other, and each nested parse_body picks up at p_ where the last one stopped. text_ is a view
// into the token, so the token must outlive the parser.
class TemplateBodyParser {
 public:
  TemplateBodyParser(const Token& body, uint32_t depth, ParseNotes* notes)
      : text_(body.kind.text), positions_(body), depth_(depth), notes_(notes) {}

  Body parse_body() {
    std::vector<TemplatePart> parts;
    std::string pending;
    // Empty text produces no part. The clear after the move puts pending back into a known state
    // for the next run.
    auto flush = [&] {
      if (!pending.empty()) parts.emplace_back(TemplatePart::Text{std::move(pending)});
      pending.clear();
    };
    for (;;) {
      p_ = take_literal_text(text_, p_, pending);
      if (p_ >= text_.size()) {
        flush();
        return {std::move(parts), BodyEnd::Text};
      }
      std::size_t inner_start = p_ + 1;
      std::size_t close = closing_brace(text_, inner_start);
      if (close == std::string_view::npos) throw ParseFailure{"Unclosed '{' in template body"};
      std::string_view inner = text_.substr(inner_start, close - inner_start);
      std::string_view trimmed = trim_whitespace(inner);
      // Moved past the brace before anything else: drop_standalone_line looks at the character
      // after the directive, and a section's body starts here.
      p_ = close + 1;
      Directive directive = classify(trimmed);
      // Has to run before flush, while the indentation in front of the directive can still be cut
      // from pending.
      if (directive != Directive::Interpolation) drop_standalone_line(pending);
      flush();
      switch (directive) {
        case Directive::End:
          return {std::move(parts), BodyEnd::End};
        case Directive::Else:
          return {std::move(parts), BodyEnd::Else};
        case Directive::For:
          // Returns with p_ after the matching `{end}`, so this loop resumes with the text behind
          // the section.
          parts.push_back(parse_for(inner));
          break;
        case Directive::If:
          parts.push_back(parse_if(inner));
          break;
        case Directive::Input:
          // 5 is the length of `input`; classify has made sure that a blank and something more
          // follow. `{input name}` leaves `name`.
          parts.emplace_back(TemplatePart::Input{
              parse_template_interpolation(trim_whitespace(trimmed.substr(5)), positions_, depth_, notes_)});
          break;
        case Directive::Interpolation:
          parts.emplace_back(
              TemplatePart::Interp{parse_template_interpolation(inner, positions_, depth_, notes_)});
          break;
      }
    }
  }

 private:
  // A directive alone on its line leaves no blank line behind.
  void drop_standalone_line(std::string& pending) {
    // With pending `a\n  ` and the text `{if x}\nb`, pending is cut back to `a\n` and p_ skips the
    // newline, so the section starts at `b`. If anything but blanks precedes the directive on its
    // line, or anything but a newline follows it, both stay as they are.
    std::size_t newline = pending.rfind('\n');
    std::size_t line_start = newline == std::string::npos ? 0 : newline + 1;
    for (std::size_t i = line_start; i < pending.size(); ++i) {
      if (pending[i] != ' ' && pending[i] != '\t') return;
    }
    if (p_ < text_.size() && text_[p_] != '\n') return;
    pending.resize(line_start);
    if (p_ < text_.size()) ++p_;
  }

  // The tokens of a directive's own text, and where the directive starts.
  std::vector<Token> lex_directive(std::string_view inner, Span& at, const char* prefix) {
    at = positions_.at(inner);
    auto tokens = lex_hole(inner, positions_);
    if (!tokens) throw ParseFailure{prefix + tokens.error()};
    return std::move(tokens).value();
  }

  // Runs step and puts the directive's name in front of any ParseFailure. Only the head is
  // wrapped, not the body, so an error in a nested section doesn't collect the prefixes of the
  // sections around it.
  template <class F>
  static auto with_prefix(const char* prefix, F&& step) {
    try {
      return step();
    } catch (ParseFailure& failure) {
      throw ParseFailure{prefix + failure.message};
    }
  }

  TemplatePart parse_for(std::string_view inner) {
    const char* prefix = "In template {for}: ";
    Span at;
    std::vector<Token> tokens = lex_directive(inner, at, prefix);
    // The head gets a parser of its own over just the directive's tokens, but shares positions and
    // notes with the body so that both report in the same terms.
    Parser head(tokens, depth_);
    head.enclosing_text = &positions_;
    head.notes = notes_;
    if (!head.at(TokenTag::For)) throw ParseFailure{"Malformed {for} directive"};
    head.advance();
    std::string var = with_prefix(prefix, [&] { return head.expect_name(); });
    if (!head.at(TokenTag::In)) throw ParseFailure{"Expected 'in' in template {for} directive"};
    head.advance();
    ExprPtr iter = with_prefix(prefix, [&] {
      ExprPtr e = head.parse_binary(0);
      expect_hole_end(head);
      return e;
    });
    // Sections nest by recursion, so each one counts towards the nesting limit.
    NestingGuard guard(depth_, Nesting::Block, at);
    Body body = parse_body();
    // An `{else}` ends the body as well, so it fails here just as running out of text does.
    if (body.end != BodyEnd::End) throw ParseFailure{"{for} block is missing its {end}"};
    return TemplatePart::For{std::move(var), std::move(iter), std::move(body.parts)};
  }

  // Reads the condition, then one or two bodies. Without `{else}` the second part list is empty,
  // the same result as an `{else}` with nothing after it.
  TemplatePart parse_if(std::string_view inner) {
    const char* prefix = "In template {if}: ";
    Span at;
    std::vector<Token> tokens = lex_directive(inner, at, prefix);
    Parser head(tokens, depth_);
    head.enclosing_text = &positions_;
    head.notes = notes_;
    if (!head.at(TokenTag::If)) throw ParseFailure{"Malformed {if} directive"};
    head.advance();
    ExprPtr cond = with_prefix(prefix, [&] {
      ExprPtr e = head.parse_binary(0);
      expect_hole_end(head);
      return e;
    });
    NestingGuard guard(depth_, Nesting::Block, at);
    Body then_body = parse_body();
    if (then_body.end == BodyEnd::End) {
      return TemplatePart::If{std::move(cond), std::move(then_body.parts), {}};
    }
    if (then_body.end == BodyEnd::Text) throw ParseFailure{"{if} block is missing its {end}"};
    // Continues right behind `{else}`. A second `{else}` would end this body with BodyEnd::Else
    // and is refused below.
    Body else_body = parse_body();
    if (else_body.end != BodyEnd::End) {
      throw ParseFailure{"{if}...{else} block is missing its {end}"};
    }
    return TemplatePart::If{std::move(cond), std::move(then_body.parts),
                            std::move(else_body.parts)};
  }

  std::string_view text_;
  TextPositions positions_;
  uint32_t depth_;
  ParseNotes* notes_;
  // Byte offset of the next unread character, shared by all levels of the recursion and only ever
  // moved forward.
  std::size_t p_ = 0;
};

}  // namespace

// At the outermost level only running out of text is a proper end; an `{end}` or `{else}` seen
// here has no open section to close.
std::vector<TemplatePart> parse_template_text(const Token& body_token, uint32_t depth, ParseNotes* notes) {
  Body body = TemplateBodyParser(body_token, depth, notes).parse_body();
  if (body.end == BodyEnd::End) {
    throw ParseFailure{"Unexpected {end} without a matching {for} or {if}"};
  }
  if (body.end == BodyEnd::Else) throw ParseFailure{"Unexpected {else} without a matching {if}"};
  return std::move(body.parts);
}

}  // namespace vemo
