// std.term's builder and its output half: every output function returns text for the
// script to print, escapes only when the colour rule allows them.
#include "term/term_module.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/value_text.h"
#include "native/exports.h"
#include "support/env.h"
#include "support/sgr.h"
#include "support/utf8.h"
#include "term/term_parts.h"

namespace vemo {
namespace {

// A variable that is set but empty counts as not set.
bool env_set_nonempty(const char* name) {
  auto v = env_get(name);
  return v && *v && !(*v)->empty();
}

// CLICOLOR_FORCE (any non-empty value, "0" too) wins, then NO_COLOR, then the terminal.
bool color_enabled() {
  // The rule is worked out anew on every call; no answer is kept here.
  if (env_set_nonempty("CLICOLOR_FORCE")) return true;
  if (env_set_nonempty("NO_COLOR")) return false;
  return ::isatty(1) != 0;
}

// Cursor and screen escapes follow the colour rule too. When it says no, the result is an empty
// string, which a script can print without asking first.
Value emit_escape(std::string_view seq) { return Value::string(color_enabled() ? std::string(seq) : std::string()); }

// An empty code, as style builds when no option applies, leaves the text unwrapped.
std::string wrap_sgr(std::string_view code, std::string text) {
  if (code.empty() || !color_enabled()) return text;
  return sgr_text(code, text);
}

// Argument `i` as text: a String as it is, anything else as it prints.
Expected<std::string> arg_text(const NativeCall& call, size_t i) {
  // Positions count from 0 in the code and from 1 in the message.
  auto v = call.value(i, "an argument at position " + std::to_string(i + 1));
  if (!v) return ErrorText{std::move(v).error()};
  return (*v)->is_string() ? std::string((*v)->as_string()) : display_value(**v);
}

Expected<int64_t> int_arg(const NativeCall& call, size_t i) {
  return call.integer(i, "an integer at position " + std::to_string(i + 1));
}

// Numbers out of range are pulled in, not refused: 300 becomes 255 and -5 becomes 0.
int64_t clamp_byte(int64_t v) { return std::clamp<int64_t>(v, 0, 255); }


// Each row is an exported function as well as a name that style accepts for "fg" and "bg".
// color_code parses the datum as one integer, so a row cannot hold a compound code such as "1;31".
constexpr NativeTableRow<std::string_view> kColors[] = {
    {"black", "30"},        {"red", "31"},          {"green", "32"},         {"yellow", "33"},
    {"blue", "34"},         {"magenta", "35"},      {"cyan", "36"},          {"white", "37"},
    {"gray", "90"},         {"grey", "90"},         {"bright_black", "90"},  {"bright_red", "91"},
    {"bright_green", "92"}, {"bright_yellow", "93"}, {"bright_blue", "94"},  {"bright_magenta", "95"},
    {"bright_cyan", "96"},  {"bright_white", "97"},
};

// The order of the rows is the order in which style writes their codes.
constexpr NativeTableRow<std::string_view> kStyles[] = {
    {"bold", "1"}, {"dim", "2"}, {"italic", "3"}, {"underline", "4"},
    {"blink", "5"}, {"reverse", "7"}, {"strikethrough", "9"},
};

// The letter is the final byte of the cursor escape that `move` builds.
constexpr NativeTableRow<char> kMoves[] = {{"up", 'A'}, {"down", 'B'}, {"right", 'C'}, {"left", 'D'}};

// Names must match exactly, so "Red" is not found.
std::optional<int> color_code(std::string_view name) {
  for (const auto& row : kColors)
    if (row.name == name) return std::stoi(std::string(row.datum));
  return std::nullopt;
}

// Serves every row of kColors and kStyles; `code` is the datum of the row that was called.
Expected<Value> sgr(NativeCall& call, const std::string_view& code) {
  // The colour and style rows fail under the module's name alone: "term needs ...".
  NativeCall rows("term", call.args(), call.count(), call.context());
  auto text = arg_text(rows, 0);
  if (!text) return ErrorText{std::move(text).error()};
  return Value::string(wrap_sgr(code, std::move(*text)));
}

// The text comes first, then red, green and blue. For 300, 0 and -1 the code is "38;2;255;0;0".
Expected<Value> rgb(NativeCall& call) {
  auto text = arg_text(call, 0);
  if (!text) return ErrorText{std::move(text).error()};
  std::string code = "38;2";
  for (size_t i = 1; i <= 3; ++i) {
    auto c = int_arg(call, i);
    if (!c) return error_text(std::move(c).error());
    code += ';' + std::to_string(clamp_byte(*c));
  }
  return Value::string(wrap_sgr(code, std::move(*text)));
}

// The number is an index into the 256-colour palette, clamped to 0..255.
Expected<Value> color(NativeCall& call) {
  auto text = arg_text(call, 0);
  if (!text) return ErrorText{std::move(text).error()};
  auto n = int_arg(call, 1);
  if (!n) return error_text(std::move(n).error());
  return Value::string(wrap_sgr("38;5;" + std::to_string(clamp_byte(*n)), std::move(*text)));
}

// Joins all chosen codes into one sequence: bold with fg "red" and bg "blue" gives "1;31;44".
Expected<Value> style(NativeCall& call) {
  auto text = arg_text(call, 0);
  if (!text) return ErrorText{std::move(text).error()};
  const ValueMap* options = nullptr;
  for (size_t i = 0; i < call.count() && !options; ++i)
    if (call.arg(i).is_map()) options = &call.arg(i).as_map();
  std::string codes;
  auto add = [&](std::string_view c) {
    if (!codes.empty()) codes += ';';
    codes += c;
  };
  if (options) {
    // Walks the table and not the script's map, so the order of the codes does not depend on the
    // map, and keys that name no style are passed over.
    for (const auto& row : kStyles) {
      const Value* v = options->find(row.name);
      if (v && is_truthy(*v)) add(row.datum);
    }
    // A background code is the foreground code plus 10: red is 31 and 41, bright_red 91 and 101.
    for (auto [key, offset] : {std::pair<const char*, int>{"fg", 0}, {"bg", 10}}) {
      const Value* v = options->find(key);
      // A value that is not a String counts as no colour, while a String that names no colour is
      // an error.
      if (!v || !v->is_string()) continue;
      auto c = color_code(v->as_string());
      // Checked before the colour rule is asked, so a misspelt name fails even where no escapes
      // would be written.
      if (!c) return call.fail("unknown color '" + std::string(v->as_string()) + "'");
      add(std::to_string(*c + offset));
    }
  }
  return Value::string(wrap_sgr(codes, std::move(*text)));
}

Expected<Value> link(NativeCall& call) {
  auto target = arg_text(call, 0);
  if (!target) return error_text(std::move(target).error());
  auto text = arg_text(call, 1);
  if (!text) return ErrorText{std::move(text).error()};
  // Both arguments have been read by now, so a bad call fails the same way with colours on or off.
  // Without escapes only the text is left and the target is not shown.
  if (!color_enabled()) return Value::string(std::move(*text));
  // The first sequence opens the link with its target, and the last, with an empty target, closes
  // it.
  return Value::string("\x1b]8;;" + *target + "\x1b\\" + *text + "\x1b]8;;\x1b\\");
}

// Row first, then column, both counted from 1. Smaller numbers are raised to 1, so (0, 5) gives
// "1;5H".
Expected<Value> go_to(NativeCall& call) {
  auto a = int_arg(call, 0);
  if (!a) return error_text(std::move(a).error());
  auto b = int_arg(call, 1);
  if (!b) return error_text(std::move(b).error());
  return emit_escape("\x1b[" + std::to_string(std::max<int64_t>(*a, 1)) + ";" +
                     std::to_string(std::max<int64_t>(*b, 1)) + "H");
}

// One function for the four directions, told apart by `letter`. up(3) gives "3A", and a count
// below 1 also moves by one.
Expected<Value> move(NativeCall& call, const char& letter) {
  // A count that is not an Int moves by one.
  const Value* count = call.optional(0);
  int64_t n = count && count->is_int() ? std::max<int64_t>(count->as_int(), 1) : 1;
  return emit_escape("\x1b[" + std::to_string(n) + letter);
}

Expected<Value> save_cursor(NativeCall&) { return emit_escape("\x1b[s"); }
Expected<Value> restore_cursor(NativeCall&) { return emit_escape("\x1b[u"); }
Expected<Value> hide_cursor(NativeCall&) { return emit_escape("\x1b[?25l"); }
Expected<Value> show_cursor(NativeCall&) { return emit_escape("\x1b[?25h"); }
// Erasing the screen leaves the cursor where it was, so the second escape takes it to the top left
// corner.
Expected<Value> clear(NativeCall&) { return emit_escape("\x1b[2J\x1b[H"); }
Expected<Value> clear_line(NativeCall&) { return emit_escape("\x1b[2K"); }
// Erases from the cursor to the end of the screen.
Expected<Value> clear_down(NativeCall&) { return emit_escape("\x1b[0J"); }
Expected<Value> alt_screen(NativeCall& call) {
  // As with raw_mode, no argument means on.
  bool on = !call.has(0) || is_truthy(call.arg(0));
  return emit_escape(on ? "\x1b[?1049h" : "\x1b[?1049l");
}

Expected<Value> strip(NativeCall& call) {
  auto text = arg_text(call, 0);
  if (!text) return ErrorText{std::move(text).error()};
  return Value::string(strip_ansi(*text));
}

// Counts the code points that remain once the escapes are gone, so a bold "é" counts as 1.
Expected<Value> width(NativeCall& call) {
  auto text = arg_text(call, 0);
  if (!text) return ErrorText{std::move(text).error()};
  std::string plain = strip_ansi(*text);
  int64_t count = 0;
  // There is no step in the loop header: utf8_decode itself moves `i` past the character.
  for (size_t i = 0; i < plain.size();) {
    (void)utf8_decode(plain, i);
    ++count;
  }
  return Value::integer(count);
}

}  // namespace

// Scans code points and copies what lies outside a sequence. A sequence the text ends in the
// middle of is dropped to the end: "a", ESC, "[12" gives "a".
std::string strip_ansi(std::string_view text) {
  std::u32string chars = decode_utf8(text);
  std::u32string out;
  size_t n = chars.size();
  size_t i = 0;
  while (i < n) {
    if (chars[i] != 0x1B) {
      out.push_back(chars[i++]);
      continue;
    }
    if (i + 1 == n) break;
    char32_t next = chars[i + 1];
    if (next == '[') {
      // Parameters run up to the first character from 0x40 to 0x7E, which belongs to the sequence
      // and is dropped with it.
      size_t j = i + 2;
      while (j < n && !(chars[j] >= 0x40 && chars[j] <= 0x7E)) ++j;
      if (j == n) break;
      i = j + 1;
    } else if (next == ']') {
      // This form ends at BEL or at ESC, whichever comes first, so titles and link targets go too.
      size_t j = i + 2;
      while (j < n && chars[j] != 0x07 && chars[j] != 0x1B) ++j;
      if (j == n) break;
      if (chars[j] == 0x07) {
        i = j + 1;
      } else if (j + 1 == n) {
        break;
      } else if (chars[j + 1] == '\\') {
        i = j + 2;
      } else {
        // An ESC without a backslash still ends the sequence and is dropped, but what follows is
        // plain text: "a", ESC, "]t", ESC, "[1mb" gives "a[1mb".
        i = j + 1;
      }
    } else {
      // Only the ESC is dropped. The next character is looked at afresh, so a second ESC can still
      // begin a sequence.
      ++i;
    }
  }
  return encode_utf8(out);
}

void add_term_output(ExportBuilder& term) {
  // Exports one function per row under the row's name and hands it the row's datum.
  term.functions(kColors, 1, sgr);
  term.functions(kStyles, 1, sgr);
  term.function("rgb", 1, rgb);
  term.function("color", 1, color);
  term.function("style", 1, style, Named::Collected);
  term.function("link", 1, link);
  term.function("goto", 1, go_to);
  term.functions(kMoves, 1, move);
  term.function("save_cursor", 1, save_cursor);
  term.function("restore_cursor", 1, restore_cursor);
  term.function("hide_cursor", 1, hide_cursor);
  term.function("show_cursor", 1, show_cursor);
  term.function("clear", 1, clear);
  term.function("clear_line", 1, clear_line);
  term.function("clear_down", 1, clear_down);
  term.function("alt_screen", 1, alt_screen);
  term.function("strip", 1, strip);
  term.function("width", 1, width);
}

// Both halves write into the same map through one builder, so a name must not be used in both.
void module_init_term(ValueMap& exports) {
  ExportBuilder term(exports, "term");
  add_term_output(term);
  add_term_input(term);
}

}  // namespace vemo
