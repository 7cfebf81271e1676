// Literals, escapes, keys, template bodies and match patterns.
#include <cmath>
#include <string>

#include "formatter/format_context.h"
#include "lexer/identifier.h"
#include "parser/visit.h"
#include "support/bytes_text.h"
#include "support/float_text.h"

namespace vemo {
namespace {

// Turns parsed values back into source text that reads as the same value. literal_text picks the
// form by the literal's type, and quoted text goes through escape_into, whose flag decides whether
// braces are escaped as well. template_parts_text and pattern_text call themselves for nested
// parts and hand embedded expressions to format_expr. A string or bytes literal whose spelling the
// context holds for its position is repeated as written; without a context, as in patterns, it is
// rebuilt from its value.
std::string float_literal_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Negative zero compares equal to 0, so the sign bit is what tells the two apart.
  if (value == 0 && std::signbit(value)) return "-0.0";
  std::string out;
  append_plain_digits(out, shortest_digits(value));
  // Without a point the text would read back as an integer: digits of 3 become 3.0, while 2.5
  // stays as it is.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

void escape_into(std::string& out, std::string_view text, bool braces) {
  // Works byte by byte, which leaves UTF-8 intact: the bytes of a multi-byte character are all
  // above the ASCII range and fall through to the default case.
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '{':
      case '}':
        if (braces) out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
}

}  // namespace

std::string literal_text(const FormatContext* ctx, const Literal& literal, uint32_t line, uint32_t col) {
  return std::visit(Overloaded{
                        [](const Literal::Integer& i) { return std::to_string(i.value); },
                        [](const Literal::Float& f) { return float_literal_text(f.value); },
                        [](const Literal::Decimal& d) { return d.value.to_string() + "m"; },
                        [&](const Literal::String& s) {
                          // ctx may be null, and then line and col go unused. With a context, the
                          // spelling found at that position wins over the value, which keeps the
                          // escapes as they were written.
                          if (ctx) {
                            if (const std::string* raw = ctx->raw_literal(line, col)) return *raw;
                          }
                          // In an expression a "{" starts a hole, so a rebuilt text that
                          // holds one escapes both braces; a pattern's text is never split.
                          if (ctx && s.value.find('{') != std::string::npos) {
                            // The value a{b} is written "a\{b\}", while a} holds no opening brace
                            // and keeps its closing one bare.
                            return "\"" + escape_template_text(s.value) + "\"";
                          }
                          return "\"" + escape_string(s.value) + "\"";
                        },
                        [&](const Literal::Bytes& b) {
                          if (ctx) {
                            if (const std::string* raw = ctx->raw_literal(line, col)) return *raw;
                          }
                          return bytes_literal_text(
                              std::string_view(reinterpret_cast<const char*>(b.value.data()), b.value.size()));
                        },
                        [](const Literal::Bool& b) { return std::string(b.value ? "true" : "false"); },
                        [](const Literal::Null&) { return std::string("null"); },
                    },
                    literal);
}

std::string escape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_into(out, text, false);
  return out;
}

std::string escape_template_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_into(out, text, true);
  return out;
}

// Bare only when the key reads back as the one name it is: "²x" would not lex. A keyword
// is a name too, and every keyword stands as a key.
std::string key_text(std::string_view key) {
  // The key name stays bare, while a b, with its space, is written in quotes.
  if (is_identifier(key)) return std::string(key);
  return "\"" + escape_string(key) + "\"";
}

Rope template_parts_text(FormatContext& ctx, const std::vector<TemplatePart>& parts) {
  Rope out;
  for (const TemplatePart& part : parts) {
    std::visit(Overloaded{
                   [&](const TemplatePart::Text& t) { out += escape_template_text(t.text); },
                   [&](const TemplatePart::Interp& i) { out += "{" + format_expr(ctx, *i.expr) + "}"; },
                   [&](const TemplatePart::Input& i) { out += "{input " + format_expr(ctx, *i.expr) + "}"; },
                   [&](const TemplatePart::For& f) {
                     out += "{for " + f.var + " in " + format_expr(ctx, *f.iter) + "}" +
                            template_parts_text(ctx, f.body) + "{end}";
                   },
                   [&](const TemplatePart::If& i) {
                     out += "{if " + format_expr(ctx, *i.cond) + "}" + template_parts_text(ctx, i.then_parts);
                     // An empty else part is dropped, so the text goes straight from the then
                     // parts to {end}.
                     if (!i.else_parts.empty()) out += "{else}" + template_parts_text(ctx, i.else_parts);
                     out += "{end}";
                   },
               },
               part);
  }
  return out;
}

Rope pattern_text(FormatContext& ctx, const Pattern& pattern) {
  return std::visit(
      Overloaded{
          [](const Pattern::Wildcard&) -> Rope { return "_"; },
          [](const Pattern::Literal& l) -> Rope { return literal_text(nullptr, l.value, 0, 0); },
          [](const Pattern::Identifier& i) -> Rope { return i.name; },
          [&](const Pattern::Struct& s) -> Rope {
            Rope out;
            for (const auto& [name, field] : s.fields) {
              if (!out.empty()) out += ", ";
              const auto* id = std::get_if<Pattern::Identifier>(&field);
              // A shorthand field written with a string key binds that text: it reads back
              // only in quotes, like a keyword's.
              if (id && id->name == name) {
                // Stricter than key_text, which leaves a keyword bare: here the one word is both
                // the key and the name it binds. A field bound to another name takes the long form
                // below, as in x: y.
                out += lexes_as_identifier(name) ? name : "\"" + escape_string(name) + "\"";
              } else {
                out += key_text(name) + ": " + pattern_text(ctx, field);
              }
            }
            // With no fields the pattern is { .. }, and after a field x it is { x, .. }.
            if (s.rest) out += out.empty() ? ".." : ", ..";
            out = "{ " + out + " }";
            return s.name ? *s.name + " " + out : out;
          },
          [&](const Pattern::Enum& e) -> Rope {
            Rope out = e.type_name ? *e.type_name + "::" + e.variant : e.variant;
            // A bare name would be a binding, which matches anything.
            if (!e.args.empty() || !e.type_name) {
              // A variant None without a type name or arguments is written None(), while
              // Color::Red needs no parentheses because its type name already sets it apart from a
              // binding.
              out += "(";
              for (std::size_t i = 0; i < e.args.size(); ++i) out += (i ? ", " : "") + pattern_text(ctx, e.args[i]);
              out += ")";
            }
            return out;
          },
          [&](const Pattern::List& l) -> Rope {
            Rope out = "[";
            for (std::size_t i = 0; i < l.items.size(); ++i) out += (i ? ", " : "") + pattern_text(ctx, l.items[i]);
            return out + "]";
          },
          [&](const Pattern::Destructure& d) -> Rope {
            Rope out;
            for (const auto& [name, field] : d.fields) {
              if (!out.empty()) out += ", ";
              // There is no shorthand here, unlike in a struct pattern: a field x bound to x is
              // written x: x.
              out += key_text(name) + ": " + pattern_text(ctx, field);
            }
            return "{ " + out + " }";
          },
          [&](const Pattern::Guard& g) -> Rope {
            // A guard wraps another pattern, so that one is printed first and the condition
            // follows it, as in n when n > 0.
            Rope out = pattern_text(ctx, *g.pattern) + " when ";
            return out + format_expr(ctx, *g.condition);
          },
      },
      pattern);
}

}  // namespace vemo
