#include "formatter/codemods.h"

#include <algorithm>
#include <deque>
#include <set>

#include "lexer/identifier.h"
#include "lexer/lexer.h"
#include "parser/literal_holes.h"
#include "parser/parser.h"
#include "parser/visit.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace vemo {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

template <class Lines>
std::string join_lines(const Lines& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

bool starts_with_whitespace(std::string_view text) {
  std::size_t i = 0;
  return !text.empty() && is_unicode_whitespace(utf8_decode(text, i));
}

bool is_export_block(std::string_view line) {
  const std::string_view t = trim_whitespace(line);
  if (!t.starts_with("export")) return false;
  const std::string_view rest = trim_start(t.substr(6));
  return rest.size() >= 2 && rest.front() == '{' && rest.back() == '}';
}

// The longest run of letters, digits and "_" at the start of `text`.
std::string_view leading_name(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t c = utf8_decode(text, next);
    if (!is_identifier_char(c)) break;
    i = next;
  }
  return text.substr(0, i);
}

// The name a column-1 declaration or top-level assignment defines, or empty.
std::string_view declared_name(std::string_view u) {
  for (std::string_view prefix : {"fn ", "type ", "let mut ", "let ", "const ", "mut "})
    if (u.starts_with(prefix)) return leading_name(u.substr(prefix.size()));
  const std::string_view name = leading_name(u);
  const std::string_view after = trim_start(u.substr(name.size()));
  if (name.empty() || !after.starts_with("=") || after.starts_with("==")) return {};
  return name;
}

// Every lambda written in the old form, those in the holes of strings, templates and sql
// blocks included; an assignment's target holds none.
std::vector<const Expr*> pipe_lambda_nodes(const std::vector<Stmt>& program) {
  std::vector<const Expr*> found;
  auto enter = [&found](const auto& node, auto& self) -> Walk {
    using Node = std::decay_t<decltype(node)>;
    if constexpr (std::is_same_v<Node, Stmt>) {
      if (const auto* assign = std::get_if<StmtKind::Assign>(&node.kind)) {
        walk_syntax(SyntaxNode(assign->value.get()), [&](const auto& inner) { return self(inner, self); });
        return Walk::Skip;
      }
    } else if constexpr (std::is_same_v<Node, Expr>) {
      if (const auto* lambda = std::get_if<ExprKind::Lambda>(&node.kind); lambda && lambda->legacy_pipe)
        found.push_back(&node);
    }
    return Walk::Descend;
  };
  for (const Stmt& stmt : program)
    walk_syntax(SyntaxNode(&stmt), [&](const auto& node) { return enter(node, enter); });
  return found;
}

using Place = std::pair<uint32_t, uint32_t>;

// A "|" token: where it stands in the source, and the token list it belongs to, the
// file's own or a hole's.
struct Bar {
  Place at;
  const std::vector<Token>* stream;
  std::size_t index;
};

Place place_of(const Token& t) { return {t.line, t.col}; }

// The "|" tokens of `stream` (ending with its end-of-input token), and those in the holes
// of its literals, each hole lexed on its own as the parser lexes it. A literal's holes are
// read only where a lambda lies within the literal: the text of a string the parser never
// splits (a pattern, a key) is no code.
void gather_bars(const std::vector<Token>& stream, const LiteralHoles* enclosing, const std::vector<const Expr*>& lambdas,
                 std::deque<std::vector<Token>>& holes, std::vector<Bar>& bars) {
  for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
    const Token& t = stream[i];
    if (t.kind.tag == TokenTag::Pipe) {
      bars.push_back({place_of(t), &stream, i});
      continue;
    }
    if (t.kind.tag != TokenTag::Str && t.kind.tag != TokenTag::Sql) continue;
    const Place from = place_of(t), to = place_of(stream[i + 1]);
    const bool holds_lambda = std::any_of(lambdas.begin(), lambdas.end(), [&](const Expr* e) {
      const Place at{e->span.line, e->span.col};
      return from < at && at < to;
    });
    if (!holds_lambda) continue;
    LiteralHoles literal(t, enclosing);
    for (const std::vector<Token>& hole : literal.holes()) {
      holes.push_back(hole);
      gather_bars(holes.back(), &literal, lambdas, holes, bars);
    }
  }
}

// The first expression of `e` as read from left to right.
const Expr& leftmost(const Expr& e) {
  const Expr* at = &e;
  for (;;) {
    if (const auto* b = std::get_if<ExprKind::Binary>(&at->kind)) {
      at = b->left.get();
    } else if (const auto* r = std::get_if<ExprKind::Range>(&at->kind)) {
      at = r->start.get();
    } else if (const auto* c = std::get_if<ExprKind::Call>(&at->kind)) {
      at = c->callee.get();
    } else if (const auto* x = std::get_if<ExprKind::Index>(&at->kind)) {
      at = x->object.get();
    } else if (const auto* s = std::get_if<ExprKind::Slice>(&at->kind)) {
      at = s->object.get();
    } else if (const auto* f = std::get_if<ExprKind::FieldAccess>(&at->kind)) {
      at = f->object.get();
    } else {
      return *at;
    }
  }
}

// The old form reads its body as any expression, the new one a body that opens with a
// brace as a block, or as a map literal when a key follows. Where the two would part (an
// empty map `{}`, a block that more of the body follows), the braces go in parentheses,
// which both forms read as the old one did. `bar` is the index of the closing "|".
void keep_body(const Expr& lambda, const std::vector<Token>& stream, std::size_t bar, std::vector<SourceEdit>& edits) {
  const Expr& body = *std::get<ExprKind::Lambda>(lambda.kind).body;
  std::size_t open = bar + 1;
  while (open < stream.size() && stream[open].kind.tag == TokenTag::Newline) ++open;
  if (open >= stream.size() || stream[open].kind.tag != TokenTag::LBrace) return;
  if (std::holds_alternative<ExprKind::Block>(body.kind)) return;
  const Expr& first = leftmost(body);
  const auto* map = std::get_if<ExprKind::Struct>(&first.kind);
  if (!std::holds_alternative<ExprKind::Block>(first.kind) && !(map && map->name.empty() && map->fields.empty()))
    return;
  std::size_t depth = 0;
  for (std::size_t i = open; i < stream.size(); ++i) {
    if (stream[i].kind.tag == TokenTag::LBrace) ++depth;
    if (stream[i].kind.tag != TokenTag::RBrace || --depth > 0) continue;
    // Each brace is rewritten whole, so no other edit can land on the same spot.
    edits.push_back({"({", 1, stream[open].line, stream[open].col});
    edits.push_back({"})", 1, stream[i].line, stream[i].col});
    return;
  }
}

}  // namespace

const std::vector<Codemod>& codemod_table() {
  static const std::vector<Codemod> table = {
      {"const", "`const x = \xE2\x80\xA6` -> `let x = \xE2\x80\xA6` (they are identical; `let` won)", migrate_const, false},
      {"lambda", "`|params| body` -> `fn(params) body` (one anonymous-function form)", migrate_lambda, false},
      {"exports", "the removed `export { \xE2\x80\xA6 }` block -> the inline `export` modifier", migrate_exports, true},
      {"bytes", "`*_decode` -> `*_decode_text`, `net.recv` -> `net.recv_text`", migrate_bytes, true},
  };
  return table;
}

std::vector<std::string> migration_names() {
  std::vector<std::string> names;
  for (const Codemod& c : codemod_table()) names.emplace_back(c.name);
  return names;
}

CodemodResult apply_edits(std::string_view source, std::vector<SourceEdit> edits) {
  if (edits.empty()) return CodemodResult::unchanged();
  // Later positions first, so the columns of the edits still to come stay valid.
  std::stable_sort(edits.begin(), edits.end(), [](const SourceEdit& a, const SourceEdit& b) {
    return std::pair(a.line, a.col) > std::pair(b.line, b.col);
  });
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(source)) lines.emplace_back(line);
  for (const SourceEdit& edit : edits) {
    if (edit.line == 0 || edit.line > lines.size() || edit.col == 0) continue;
    std::string& line = lines[edit.line - 1];
    const std::u32string chars = decode_utf8(line);
    const std::size_t start = edit.col - 1;
    if (edit.len > chars.size() || start > chars.size() - edit.len) continue;
    line = encode_utf8(std::u32string_view(chars).substr(0, start)) + edit.replacement +
           encode_utf8(std::u32string_view(chars).substr(start + edit.len));
  }
  return CodemodResult::changed(join_lines(lines));
}

Expected<std::vector<Token>> lex_source(std::string_view source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return ErrorText{"lex error: " + tokens.error()};
  return tokens;
}

std::vector<std::pair<uint32_t, uint32_t>> collect_pipe_lambdas(const std::vector<Stmt>& program) {
  std::vector<std::pair<uint32_t, uint32_t>> found;
  for (const Expr* lambda : pipe_lambda_nodes(program)) found.emplace_back(lambda->span.line, lambda->span.col);
  return found;
}

CodemodResult migrate_const(std::string_view source) {
  auto tokens = lex_source(source);
  if (!tokens) return CodemodResult::failed(tokens.error());
  std::vector<SourceEdit> edits;
  for (const Token& t : *tokens)
    if (t.kind.tag == TokenTag::Const) edits.push_back({"let", 5, t.line, t.col});
  return apply_edits(source, std::move(edits));
}

CodemodResult migrate_lambda(std::string_view source) {
  auto tokens = lex_source(source);
  if (!tokens) return CodemodResult::failed(tokens.error());
  auto program = parse_program(*tokens);
  if (!program) return CodemodResult::failed("parse error: " + program.error());
  std::vector<const Expr*> lambdas = pipe_lambda_nodes(*program);
  if (lambdas.empty()) return CodemodResult::unchanged();
  std::stable_sort(lambdas.begin(), lambdas.end(), [](const Expr* a, const Expr* b) {
    return std::pair(a->span.line, a->span.col) < std::pair(b->span.line, b->span.col);
  });

  std::vector<Bar> bars;
  std::deque<std::vector<Token>> holes;
  gather_bars(*tokens, nullptr, lambdas, holes, bars);
  std::sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.at < b.at; });

  std::vector<SourceEdit> edits;
  std::vector<const Expr*> open;  // the lambdas whose parameter list is open, innermost last
  std::size_t next = 0;
  for (const Bar& bar : bars) {
    // A lambda's position may lie before its first "|", so the first "|" at or after it opens it.
    if (next < lambdas.size() && std::pair(lambdas[next]->span.line, lambdas[next]->span.col) <= bar.at) {
      edits.push_back({"fn(", 1, bar.at.first, bar.at.second});
      open.push_back(lambdas[next++]);
    } else if (!open.empty()) {
      edits.push_back({")", 1, bar.at.first, bar.at.second});
      keep_body(*open.back(), *bar.stream, bar.index, edits);
      open.pop_back();
    }
  }
  return apply_edits(source, std::move(edits));
}

CodemodResult migrate_exports(std::string_view source) {
  std::set<std::string, std::less<>> exported;
  for (std::string_view line : split_lines(source)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_export_block(line)) continue;
    const std::string_view t = trim_whitespace(line);
    const std::string_view inner = t.substr(t.find('{') + 1, t.size() - t.find('{') - 2);
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = inner.find(',', start);
      const std::string_view piece =
          trim_whitespace(inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (!piece.empty()) exported.emplace(piece);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  if (exported.empty()) return CodemodResult::unchanged();

  std::vector<std::string> out;
  for (std::string_view line : split_lines(source)) {
    if (is_export_block(line)) continue;
    if (line.empty() || starts_with_whitespace(line) || line.starts_with("export ")) {
      out.emplace_back(line);
      continue;
    }
    std::string_view u = line;
    while (!u.empty()) {
      // Trailing white space, a character at a time from the end.
      const std::size_t last = utf8_char_start_before(u, u.size());
      std::size_t i = last;
      if (!is_unicode_whitespace(utf8_decode(u, i))) break;
      u = u.substr(0, last);
    }
    const std::string_view name = declared_name(u);
    out.push_back(!name.empty() && exported.contains(name) ? "export " + std::string(line) : std::string(line));
  }
  return CodemodResult::changed(join_lines(out));
}

CodemodResult migrate_bytes(std::string_view source) {
  auto tokens = lex_source(source);
  if (!tokens) return CodemodResult::failed(tokens.error());
  std::vector<SourceEdit> edits;
  const std::vector<Token>& ts = *tokens;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (ts[i].kind.tag != TokenTag::Ident) continue;
    const std::string& name = ts[i].kind.text;
    std::string replacement;
    if (name == "hex_decode" || name == "base64_decode") {
      replacement = name + "_text";
    } else if (name == "recv" && i >= 2 && ts[i - 1].kind.tag == TokenTag::Dot &&
               ts[i - 2].kind.tag == TokenTag::Ident && ts[i - 2].kind.text == "net") {
      replacement = "recv_text";
    } else {
      continue;
    }
    edits.push_back({std::move(replacement), utf8_length(name), ts[i].line, ts[i].col});
  }
  return apply_edits(source, std::move(edits));
}

}  // namespace vemo
