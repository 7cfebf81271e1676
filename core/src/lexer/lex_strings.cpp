// String-like literals: quoted, triple-quoted, raw, bytes, and sql blocks.
#include <vector>

#include "lexer/lex_parts.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo::lex {

namespace {

constexpr std::string_view kCutOff = "This escape sequence is cut off";

// One escape of the quoted forms, the backslash already consumed. Unknown escapes keep
// the backslash so that `\{` reaches the interpolation rules unchanged.
bool read_escape(Lexer& lx, std::string& text, std::string& error) {
  if (at_end(lx)) {
    error = lx.lex_error(kCutOff);
    return false;
  }
  const char32_t e = lx.chars[lx.pos];
  lx.advance_char();
  switch (e) {
    case '"': text.push_back('"'); break;
    case '\'': text.push_back('\''); break;
    case '0': text.push_back('\0'); break;
    case '\\': text.push_back('\\'); break;
    case 'n': text.push_back('\n'); break;
    case 'r': text.push_back('\r'); break;
    case 't': text.push_back('\t'); break;
    default:
      text.push_back('\\');
      append_utf8(text, e);
  }
  return true;
}

// Copies the run of plain ASCII characters ahead (no newline, backslash or `stop`) in one
// go; most of a string literal is such a run.
void copy_plain_run(Lexer& lx, char32_t stop, std::string& text) {
  // Finds the end of the run first, so `text` is resized once and then filled by index.
  const std::size_t n = lx.chars.size();
  std::size_t end = lx.pos;
  while (end < n) {
    const char32_t c = lx.chars[end];
    // Characters from 0x80 up need several UTF-8 bytes, so the one-byte cast below would corrupt
    // them; the caller encodes them singly.
    if (c >= 0x80 || c == stop || c == '\\' || c == '\n') break;
    ++end;
  }
  if (end == lx.pos) return;
  std::size_t w = text.size();
  text.resize(w + (end - lx.pos));
  for (std::size_t i = lx.pos; i < end; ++i) text[w++] = static_cast<char>(lx.chars[i]);
  // The run holds no newline, so the line number stays and the column grows by one per character.
  lx.col += static_cast<uint32_t>(end - lx.pos);
  lx.pos = end;
}

// peek gives kNoChar past the end, so fewer than three remaining characters simply compare
// unequal.
bool at_three_quotes(const Lexer& lx) {
  return peek(lx) == '"' && peek(lx, 1) == '"' && peek(lx, 2) == '"';
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool is_blank_line(std::string_view line) { return trim_start(line).empty(); }

// How the text's new bytes stand in the source: a run of plain ASCII characters, one
// column each; one character, all its bytes at its column; an escape, its backslash, and
// for one kept as written (`\{`), the character after it one column on.
enum class Gave : uint8_t { Run, Char, Escape };

// Notes where the text's bytes from `from` on came from, starting at `at`.
void note_positions(const Lexer& lx, const std::string& text, std::size_t from, SourcePos at, Gave gave) {
  // Positions are optional; without a list from the lexer nothing is recorded.
  if (!lx.text_positions) return;
  // Adds one position per byte. Starting at column 5, the run `abc` gives 5, 6, 7; a two-byte
  // character gives 5, 5; a kept `\{` gives 5 for the backslash and 6 for the brace.
  for (std::size_t i = from; i < text.size(); ++i) {
    uint32_t step = 0;
    if (gave == Gave::Run) step = static_cast<uint32_t>(i - from);
    if (gave == Gave::Escape && i > from) step = 1;
    lx.text_positions->push_back(SourcePos{at.line, at.col + step});
  }
}

}  // namespace

// Alternates between a plain run copied in bulk and one character handled singly. A newline stops
// the run but is then appended like any other character, so a quoted string may span lines.
bool lex_string(Lexer& lx, char32_t quote, TokenKind& out, std::string& error) {
  std::string text;
  for (;;) {
    const SourcePos run_at{lx.line, lx.col};
    const std::size_t run_from = text.size();
    copy_plain_run(lx, quote, text);
    note_positions(lx, text, run_from, run_at, Gave::Run);
    if (at_end(lx)) {
      error = lx.lex_error("This string is missing its closing quote");
      return false;
    }
    // Taken before the character is consumed, so an escape's position is that of its backslash.
    const SourcePos at{lx.line, lx.col};
    const std::size_t from = text.size();
    const char32_t c = lx.chars[lx.pos];
    lx.advance_char();
    // The closing quote is already consumed here, but not appended.
    if (c == quote) break;
    if (c == '\\') {
      if (!read_escape(lx, text, error)) return false;
    } else {
      append_utf8(text, c);
    }
    note_positions(lx, text, from, at, c == '\\' ? Gave::Escape : Gave::Char);
  }
  out = TokenKind::make_text(TokenTag::Str, std::move(text));
  return true;
}

// Escapes are decoded before dedent_triple sees the text, so a written `\n` separates lines there
// just as a real newline does.
bool lex_triple_string(Lexer& lx, TokenKind& out, std::string& error) {
  std::string text;
  for (;;) {
    if (at_end(lx)) {
      error = lx.lex_error("This triple-quoted string is missing its closing \"\"\"");
      return false;
    }
    if (at_three_quotes(lx)) break;
    const SourcePos at{lx.line, lx.col};
    const std::size_t from = text.size();
    const char32_t c = lx.chars[lx.pos];
    lx.advance_char();
    if (c == '\\') {
      if (!read_escape(lx, text, error)) return false;
    } else {
      append_utf8(text, c);
    }
    note_positions(lx, text, from, at, c == '\\' ? Gave::Escape : Gave::Char);
  }
  for (int k = 0; k < 3; ++k) lx.advance_char();
  // dedent_triple indexes the list from the text's first byte, so the list has to be empty when
  // the literal begins.
  out = TokenKind::make_text(TokenTag::Str, dedent_triple(text, lx.text_positions));
  return true;
}

// A backslash ends the plain run but is then appended as an ordinary character, so it escapes
// nothing and the next `"` closes the string.
bool lex_raw_string(Lexer& lx, TokenKind& out, std::string& error) {
  std::string text;
  for (;;) {
    copy_plain_run(lx, '"', text);
    if (at_end(lx)) {
      error = lx.lex_error("This raw string is missing its closing quote");
      return false;
    }
    const char32_t c = lx.chars[lx.pos];
    lx.advance_char();
    if (c == '"') break;
    append_utf8(text, c);
  }
  out = TokenKind::make_text(TokenTag::RawStr, std::move(text));
  return true;
}

// Records no positions, hence the dedent_triple call without a list.
bool lex_raw_triple_string(Lexer& lx, TokenKind& out, std::string& error) {
  std::string text;
  for (;;) {
    if (at_end(lx)) {
      error = lx.lex_error("This raw triple-quoted string is missing its closing \"\"\"");
      return false;
    }
    if (at_three_quotes(lx)) break;
    append_utf8(text, lx.chars[lx.pos]);
    lx.advance_char();
  }
  for (int k = 0; k < 3; ++k) lx.advance_char();
  out = TokenKind::make_text(TokenTag::RawStr, dedent_triple(text));
  return true;
}

// Produces raw bytes, not UTF-8 text: each ASCII character or escape yields exactly one byte.
// Unlike read_escape, an unknown escape is an error here.
bool lex_bytes(Lexer& lx, TokenKind& out, std::string& error) {
  std::string bytes;
  for (;;) {
    if (at_end(lx)) {
      error = lx.lex_error("This bytes literal is missing its closing quote");
      return false;
    }
    const char32_t c = lx.chars[lx.pos];
    lx.advance_char();
    if (c == '"') break;
    if (c > 127) {
      std::string message = "Non-ASCII character '";
      append_utf8(message, c);
      message +=
          "' in a bytes literal (bytes are ASCII + escapes; use \\xNN, or bytes(\"...\") to "
          "UTF-8 encode text)";
      error = lx.lex_error(message);
      return false;
    }
    if (c != '\\') {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    if (at_end(lx)) {
      error = lx.lex_error(kCutOff);
      return false;
    }
    const char32_t e = lx.chars[lx.pos];
    lx.advance_char();
    switch (e) {
      case '"': bytes.push_back('"'); break;
      case '0': bytes.push_back('\0'); break;
      case '\\': bytes.push_back('\\'); break;
      case 'n': bytes.push_back('\n'); break;
      case 'r': bytes.push_back('\r'); break;
      case 't': bytes.push_back('\t'); break;
      case 'x': {
        // Builds the byte from two hex digits, high one first: `\x1a` gives 0 * 16 + 1 = 1, then 1
        // * 16 + 10 = 26.
        int value = 0;
        for (int k = 0; k < 2; ++k) {
          const int digit = at_end(lx) ? -1 : hex_value(lx.chars[lx.pos]);
          lx.advance_char();
          if (digit < 0) {
            error = lx.lex_error("\\x escape in a bytes literal needs two hex digits (e.g. \\x1a)");
            return false;
          }
          value = value * 16 + digit;
        }
        bytes.push_back(static_cast<char>(value));
        break;
      }
      default: {
        std::string shown;
        append_utf8(shown, e);
        std::string message = "Unknown escape '\\" + show_nul(shown);
        message += "' in a bytes literal (use \\xNN for arbitrary bytes)";
        error = lx.lex_error(message);
        return false;
      }
    }
  }
  out = TokenKind::make_text(TokenTag::Bytes, std::move(bytes));
  return true;
}

// `depth` counts open braces, starting at 1 for the one already consumed. For `a { b } c }` it
// goes 2, 1, 0: the inner pair is kept in the text and the last brace ends the block unappended.
bool lex_sql_block(Lexer& lx, TokenKind& out, std::string& error) {
  std::string text;
  int depth = 1;
  for (;;) {
    if (at_end(lx)) {
      error = lx.lex_error("This sql { ... } block is missing its closing }");
      return false;
    }
    const char32_t c = lx.chars[lx.pos];
    lx.advance_char();
    if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      break;
    }
    append_utf8(text, c);
  }
  out = TokenKind::make_text(TokenTag::Sql, std::move(text));
  return true;
}

// Drops the newline after the opening quotes, a blank last line and the indentation shared by the
// other lines. From "\n    a\n      b\n  " the lines are "    a" and "      b", the common indent
// is 4, and the result is "a\n  b".
std::string dedent_triple(std::string_view text, std::vector<SourcePos>* positions) {
  // Saved before any prefix is removed, because `positions` is indexed from the first byte of the
  // original text.
  const char* const base = text.data();
  if (text.starts_with("\r\n")) {
    text.remove_prefix(2);
  } else if (text.starts_with("\n")) {
    text.remove_prefix(1);
  }
  std::vector<std::string_view> lines;
  // Splits at '\n' only; a carriage return before it stays part of its line.
  for (std::size_t from = 0;;) {
    const std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  // Newlines are written only between lines, so removing the last line also removes the newline
  // before it.
  if (lines.size() >= 2 && is_blank_line(lines.back())) lines.pop_back();

  // Blank lines don't count towards the minimum, so an empty line inside the text can't reduce the
  // indent to 0.
  std::size_t indent = std::string_view::npos;
  for (std::string_view line : lines) {
    if (is_blank_line(line)) continue;
    // A tab counts as one character, the same as a space.
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    if (lead < indent) indent = lead;
  }

  std::string out;
  out.reserve(text.size());
  std::vector<SourcePos> kept;
  // `from` must point into the original buffer, since its distance from `base` is the index of the
  // byte's position.
  auto keep = [&](const char* from, std::size_t count) {
    if (positions) kept.insert(kept.end(), positions->begin() + (from - base), positions->begin() + (from - base + count));
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out.push_back('\n');
      // The newline's own position sits just past the end of the previous line's view.
      keep(lines[i - 1].data() + lines[i - 1].size(), 1);
    }
    // A blank line contributes only its newline; its spaces are dropped. The check also keeps
    // `indent` valid for substr, as any line that passes it has set the minimum.
    if (!is_blank_line(lines[i])) {
      const std::string_view piece = lines[i].substr(indent);
      out += piece;
      keep(piece.data(), piece.size());
    }
  }
  // Replaced only at the end, since `keep` reads the old list throughout the loop.
  if (positions) *positions = std::move(kept);
  return out;
}

}  // namespace vemo::lex
