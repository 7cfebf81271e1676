#include "commented_program_gen.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "rng.h"

namespace vemo::fuzz {
namespace {

// Choices read from the fuzzer's bytes, one byte each. Once the bytes are spent every
// choice is 0 and every chance fails, and 0 is always the shortest production, so any
// input gives a program that ends.
class Choices {
 public:
  explicit Choices(std::string_view bytes) : bytes_(bytes) {}

  int below(int n) {
    if (n <= 1 || at_ >= bytes_.size()) return 0;
    return static_cast<unsigned char>(bytes_[at_++]) % n;
  }
  bool chance(int percent) { return at_ < bytes_.size() && below(100) < percent; }
  const char* pick(std::initializer_list<const char*> items) {
    return items.begin()[below(static_cast<int>(items.size()))];
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Sets a value for as long as it lives, then puts the old one back.
template <class T>
class Scoped {
 public:
  Scoped(T& place, T value) : place_(place), old_(std::exchange(place, std::move(value))) {}
  ~Scoped() { place_ = std::move(old_); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  T& place_;
  T old_;
};

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `text` ends with the name `sql`, which a `{` on the same line would turn into a
// sql block.
bool ends_with_sql_name(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return end >= 3 && text.compare(end - 3, 3, "sql") == 0 && (end == 3 || !name_char(text[end - 4]));
}

class Generator {
 public:
  Generator(std::string_view choices, bool old_forms) : c_(choices), old_forms_(old_forms) {}

  std::string program() {
    std::string out = own_lines(0);
    out += statements(3, 1 + c_.below(10), true);
    if (c_.chance(20)) out += (c_.chance(30) ? "\n" : "") + comment() + "\n";
    return out;
  }

 private:
  Choices c_;
  const bool old_forms_;  // bar lambdas anywhere, strings with holes of every form
  int indent_ = 0;
  int brackets_ = 0;     // brackets open around this point: a line may break anywhere
  bool in_sql_ = false;  // in a sql hole, where a brace outside a hole would end it
  int string_holes_ = 0;  // the string holes open around this point, where a comment or a
                          // lone brace would end the hole
  bool in_target_ = false;  // in an assignment's target, whose lambdas no migration looks for
  bool in_fn_ = false;
  int loops_ = 0;
  int comments_ = 0;

  // ---- layout and comments -----------------------------------------------------------

  std::string ind(int extra) const { return std::string(static_cast<std::size_t>(indent_ + extra) * 2, ' '); }

  // A comment of either kind, numbered so that a lost or merged one shows. Its text is
  // meant to trouble a printer: no space after "#", two, braces, quotes, a third "#".
  std::string comment() {
    if (string_holes_ > 0) return "";
    const std::string tag = "c" + std::to_string(++comments_);
    std::string text;
    switch (c_.below(12)) {
      case 0: text = " " + tag; break;
      case 1: text = tag; break;
      case 2: text = "  " + tag + " two spaces"; break;
      case 3: text = ""; break;
      case 4: text = " " + tag + " }"; break;
      case 5: text = " " + tag + " {"; break;
      case 6: text = " " + tag + " \"open quote"; break;
      case 7: text = " " + tag + " \"\"\" three quotes"; break;
      case 8: text = " " + tag + " # another hash"; break;
      case 9: text = "#" + tag; break;
      case 10: text = " " + tag + " sql { x }"; break;
      default: text = " " + tag + " d\u00e9j\u00e0"; break;
    }
    // A brace in a comment inside a hole would count for the sql block around it.
    if (in_sql_ && text.find_first_of("{}") != std::string::npos) text = " " + tag;
    return (c_.chance(30) ? "##" : "#") + text;
  }

  // A comment at the end of the line, or nothing.
  std::string line_end() { return c_.chance(25) ? "  " + comment() : ""; }

  // Lines holding a comment each, now and then after a blank line, or nothing.
  std::string own_lines(int extra) {
    std::string out;
    while (out.size() < 300 && c_.chance(out.empty() ? 15 : 30)) {
      if (c_.chance(20)) out += "\n";
      out += ind(extra) + comment() + "\n";
    }
    return out;
  }

  // A line break where the grammar allows one, with the comments that may come with it;
  // the next line starts `extra` levels deeper than the statement.
  std::string brk(int extra = 1) { return line_end() + "\n" + own_lines(extra) + ind(extra); }

  // A space, or inside brackets now and then a line break.
  std::string gap(int percent = 20) { return brackets_ > 0 && c_.chance(percent) ? brk() : " "; }

  // What goes between the head of a block-shaped form and its `{`: a line break where the
  // head ends with the name `sql`, else mostly a space.
  std::string before_brace(const std::string& head) {
    if (ends_with_sql_name(head)) return brk(0);
    return c_.chance(5) ? brk(0) : " ";
  }

  // ---- names and literals ------------------------------------------------------------

  std::string name() { return c_.pick({"a", "b", "items", "total", "sql", "row", "xs", "value", "n", "count"}); }
  std::string type_name() { return c_.pick({"Shape", "Point", "Color", "Token", "Result"}); }
  std::string field() { return c_.pick({"x", "y", "len", "name", "sql", "items", "first"}); }

  std::string number() {
    return c_.pick({"1", "0", "42", "1_000", "3.14", "2.50", "1.0", "2.50m", "100m", "9223372036854775807", "7"});
  }

  std::string string_lit() {
    if (in_sql_) return c_.pick({"\"plain\"", "\"a # b\"", "'single \"dq\"'", "r\"raw\\n\"", "\"q \\\" q\"", "\"\""});
    if (old_forms_ && string_holes_ < 3 && !in_target_ && c_.chance(12)) return holed_string();
    switch (c_.below(17)) {
      case 0: return "\"plain\"";
      case 1: return "\"a # not a comment\"";
      case 2: return string_holes_ > 0 ? "\"plain\"" : "\"brace \\{ escaped\"";
      case 3: return "\"quote \\\" inside\"";
      case 4: return "'single \"dq\" inside'";
      case 5: return "r\"raw \\n {x}\"";
      case 6: return "\"\"\"\n" + ind(1) + "triple # line\n" + ind(1) + "\"quoted\" too\n" + ind(1) + "\"\"\"";
      case 7: return "r\"\"\"raw {x}\n" + ind(1) + "second\"\"\"";
      case 8: return "\"hi {" + name() + "}!\"";
      case 9: return "\"two\nlines\"";
      case 10: return "b\"\\x00bytes\"";
      case 11: return "\"{" + name() + " + 1} items\"";
      case 12: return "\"\"";
      case 13: return "\"sql { x }\"";
      case 14: return commented_hole_string();
      default: return "\"\u00fcn\u00efcode\"";
    }
  }

  // A string whose hole holds a comment: with one hole and no text the string is the
  // expression in the hole. The comment's text holds no brace, quote or backslash, which
  // would end the hole or the string.
  std::string commented_hole_string() {
    const std::string note = std::string(c_.chance(30) ? "##" : "#") + " c" + std::to_string(++comments_);
    const std::string inside = c_.pick({"a", "f(xs)", "if a { b } else { c }", "n + 1"});
    const std::string hole = "{" + inside + "  " + note + "\n" + ind(1) + "}";
    switch (c_.below(3)) {
      case 0: return "\"" + hole + "\"";
      case 1: return "\"x " + hole + " {" + name() + "}\"";
      default: return "\"\"\"\n" + ind(1) + hole + "\n" + ind(1) + "\"\"\"";
    }
  }

  std::string leaf() {
    switch (c_.below(8)) {
      case 0: return number();
      case 1: case 2: case 3: return name();
      case 4: case 5: return string_lit();
      default: return c_.pick({"true", "false", "null"});
    }
  }

  // An expression a postfix operation may follow as it is.
  std::string postfix_object(int d) {
    switch (c_.below(4)) {
      case 0: return name();
      case 1: return d > 0 ? call(d - 1) : name();
      case 2: return d > 0 ? paren(d - 1) : name();
      default: return c_.pick({"\"text\"", "[1, 2]", "row"});
    }
  }

  std::string type_ann(int d = 2) {
    switch (c_.below(8)) {
      case 0: return "Int";
      case 1: return "String";
      case 2: return "sql";
      case 3: return d > 0 ? "List<" + type_ann(d - 1) + ">" : "List<Int>";
      case 4: return d > 0 ? "Map<String, " + type_ann(d - 1) + ">" : "Map<String, Int>";
      case 5: return "Option<sql>";
      case 6: return "{a: Int, b: String}";
      default: return type_name();
    }
  }

  // ---- expressions -------------------------------------------------------------------

  std::string expr(int d) {
    if (d <= 0) return leaf();
    switch (c_.below(26)) {
      case 0: return leaf();
      case 1: case 2: return binary(d);
      case 3: return unary(d);
      case 4: case 5: return list(d);
      case 6: return map_or_struct(d);
      case 7: case 8: return call(d);
      case 9: return lambda(d);
      case 10: case 11: return if_expr(d);
      case 12: return match_expr(d);
      case 13: return try_expr(d);
      case 14: return pipeline(d);
      case 15: return sql_block(d);
      case 16: return ai_expr();
      case 17: return postfix(d);
      case 18: return block(d);
      case 19: return expr(d - 1) + (c_.chance(50) ? ".." : "..=") + leaf();
      case 20: return "await " + postfix_object(d - 1);
      case 21: {
        Scoped<int> open(brackets_, brackets_ + 1);
        return "py(\"math.sqrt\", " + expr(d - 1) + ")";
      }
      case 22: return paren(d);
      case 23: return long_call(d);
      case 24: return loop_expr(d);
      default: return c_.chance(50) ? for_expr(d) : while_expr(d);
    }
  }

  std::string paren(int d) {
    Scoped<int> open(brackets_, brackets_ + 1);
    return "(" + (c_.chance(10) ? brk() : "") + expr(d) + (c_.chance(10) ? brk(0) : "") + ")";
  }

  std::string binary(int d) {
    std::string op = c_.pick({"+", "-", "*", "/", "%", "==", "!=", "<", ">=", "and", "or", "band", "shl", "bxor"});
    // An operator at the end of a line carries the expression on at any depth.
    return expr(d - 1) + (brackets_ > 0 && c_.chance(10) ? brk() : " ") + op + (c_.chance(12) ? brk() : " ") +
           expr(d - 1);
  }

  std::string unary(int d) {
    switch (c_.below(3)) {
      case 0: return "-" + postfix_object(d - 1);
      case 1: return "not " + expr(d - 1);
      default: return "bnot " + postfix_object(d - 1);
    }
  }

  // Items between brackets, separated by commas, on one line or on several.
  template <class Item>
  std::string items(int count, Item item) {
    Scoped<int> open(brackets_, brackets_ + 1);
    const bool lines = c_.chance(35);
    std::string out = lines && c_.chance(70) ? brk() : "";
    for (int i = 0; i < count; ++i) {
      out += item();
      if (i + 1 < count) out += "," + (lines ? brk() : gap(5));
    }
    if (count > 0 && c_.chance(lines ? 50 : 10)) out += ",";
    if (lines) out += brk(0);
    return out;
  }

  std::string list(int d) {
    return "[" + items(c_.below(5), [&] { return expr(d - 1); }) + "]";
  }

  std::string key() { return c_.pick({"a", "name", "type", "\"content-type\"", "sql", "x"}); }

  std::string map_or_struct(int d) {
    const int n = c_.below(4);
    std::string fields = items(n, [&] { return key() + ":" + gap(5) + expr(d - 1); });
    if (n > 0 && c_.chance(40)) return type_name() + " { " + fields + " }";
    return "{" + fields + "}";
  }

  // An argument list: positional arguments, lambdas with blocks among them, named ones last.
  std::string arguments(int d, int positional, int named) {
    int i = 0;
    return items(positional + named, [&]() -> std::string {
      if (i++ >= positional) return std::string(c_.pick({"limit", "sep", "sql", "on_error"})) + ": " + expr(d);
      return c_.chance(20) ? lambda(d, true) : expr(d);
    });
  }

  std::string callee() {
    switch (c_.below(4)) {
      case 0: return c_.pick({"print", "map", "filter", "len", "spawn"});
      case 1: return name() + "." + c_.pick({"push", "get", "sql", "map"});
      default: return c_.pick({"f", "g", "helper", "process"});
    }
  }

  std::string call(int d) {
    return callee() + "(" + arguments(d - 1, c_.below(4), c_.chance(15) ? 1 + c_.below(2) : 0) + ")";
  }

  // A call too wide for one line, which the printer breaks one argument to a line.
  std::string long_call(int d) {
    const int n = 3 + c_.below(4);
    Scoped<int> open(brackets_, brackets_ + 1);
    std::string out = std::string(c_.pick({"compute_the_running_total", "some_function_name", "render.with_options"})) + "(";
    for (int i = 0; i < n; ++i) {
      if (i) out += "," + gap(15);
      out += c_.chance(75) ? c_.pick({"first_argument_value", "second_argument_value", "a_third_rather_long_one", "a1"})
                           : expr(d - 1);
    }
    return out + ")";
  }

  std::string params(int d) {
    const int n = c_.below(4);
    int i = 0;
    return items(n, [&]() -> std::string {
      std::string p = (c_.chance(8) ? "@untrusted " : "") + std::string(c_.pick({"x", "y", "acc", "sql", "item"})) +
                      std::to_string(i++);
      if (c_.chance(20)) p += " = " + expr(d - 1);
      return p;
    });
  }

  // A function literal. The `async` and bar forms only where brackets are open, since
  // neither may begin a statement (nor a bar form follow a type's last variant); the
  // programs with old forms write a bar form anywhere, one at a statement's start in
  // parentheses.
  std::string lambda(int d, bool block_body = false) {
    if (old_forms_ && c_.chance(brackets_ > 0 ? 15 : 10)) return bar_lambda(d);
    if (brackets_ > 0 && c_.chance(15)) return std::string(c_.chance(50) ? "|x| " : "|| ") + expr(d - 1);
    std::string head = (brackets_ > 0 && c_.chance(10) ? "async " : "") + std::string("fn(") + params(d) + ")";
    if (c_.chance(15)) head += " =>";
    if (block_body || c_.chance(40)) {
      Scoped<bool> fn(in_fn_, true);
      Scoped<int> loops(loops_, 0);
      return head + before_brace(head) + block(d);
    }
    return head + " " + expr(d - 1);
  }

  std::string postfix(int d) {
    std::string out = postfix_object(d - 1);
    const int n = 1 + c_.below(3);
    for (int i = 0; i < n; ++i) {
      // A line may also break before a `.` that goes on with a chain.
      const std::string before = c_.chance(15) ? brk() : "";
      switch (c_.below(5)) {
        case 0: out += before + "." + field(); break;
        case 1: out += before + "." + field() + "(" + arguments(d - 1, c_.below(3), 0) + ")"; break;
        case 2: {
          // An index is read at the level of `+`: anything looser goes in parentheses.
          Scoped<int> open(brackets_, brackets_ + 1);
          out += "[" + (c_.chance(50) ? leaf() : paren(d - 1)) + "]";
          break;
        }
        case 3: out += c_.pick({"[1..3]", "[..2]", "[1..]", "[:2]", "[0..=1]"}); break;
        default: out += "(" + arguments(d - 1, c_.below(3), 0) + ")"; break;
      }
    }
    return out;
  }

  // The body of an `if` branch: braces, `=>` and an expression, or an expression alone.
  std::string branch(int d, const std::string& head) {
    switch (c_.below(6)) {
      case 0: case 1: case 2: return before_brace(head) + block(d);
      case 3: return " =>" + (c_.chance(20) ? brk() : std::string(" ")) + expr(d - 1);
      case 4: return " =>" + brk() + expr(d - 1);
      // Written bare, the branch must not read as more of the condition.
      default: return " " + std::string(c_.chance(50) ? name() : c_.pick({"1", "\"s\"", "f(1)", "true"}));
    }
  }

  // What stands before `else`, `catch` or `finally`: a space or a line break.
  std::string before_keyword() {
    if (!c_.chance(30)) return " ";
    return line_end() + "\n" + own_lines(0) + ind(0);
  }

  std::string if_expr(int d) {
    const bool unless = c_.chance(15);
    std::string out = std::string(unless ? "unless" : "if") + (c_.chance(5) ? brk() : " ") + expr(d - 1);
    out += branch(d, out);
    if (!c_.chance(60)) return out;
    out += before_keyword() + "else" + (c_.chance(10) ? brk(0) : " ");
    if (!unless && c_.chance(30)) return out + if_expr(d - 1);
    const std::string body = branch(d, "else");
    // A branch starts with what parts it from its head, which follows `else` already.
    return out + (body.front() == ' ' ? body.substr(1) : body);
  }

  std::string pattern(int d) {
    switch (d <= 0 ? c_.below(8) : c_.below(14)) {
      case 0: return "_";
      case 1: return name();
      case 2: return c_.pick({"1", "-2", "2.5", "1.5m", "true", "null"});
      case 3: return c_.pick({"\"s\"", "'q'", "b\"x\""});
      case 4: return "Color::Red";
      case 5: return "[]";
      case 6: return "x";
      case 7: return "{ a: v }";
      case 8: return "Some(" + pattern(d - 1) + ")";
      case 9: return "Shape::Circle(" + pattern(d - 1) + ")";
      case 10: return "Point { x, y: " + pattern(d - 1) + (c_.chance(50) ? ", .. }" : " }");
      case 11: {
        // Patterns read past line breaks anywhere, comments and all.
        std::string out = "[" + pattern(d - 1);
        out += "," + (c_.chance(20) ? brk(2) : std::string(" ")) + pattern(d - 1) + "]";
        return out;
      }
      case 12: return "{ type: t, sql }";
      default: return "[a b]";
    }
  }

  std::string match_expr(int d) {
    std::string head = "match " + expr(d - 1);
    std::string out = head + before_brace(head) + "{";
    const int arms = c_.below(4);
    if (arms > 0 && c_.chance(25)) {
      out += " ";
      for (int i = 0; i < arms; ++i) out += (i ? ", " : "") + arm(d);
      return out + " }";
    }
    out += line_end() + "\n";
    for (int i = 0; i < arms; ++i) {
      out += own_lines(1) + ind(1) + arm(d);
      // Inside brackets an arm's body would read on into the next pattern.
      if (brackets_ > 0 || c_.chance(20)) out += ",";
      out += line_end() + "\n";
    }
    return out + own_lines(1) + ind(0) + "}";
  }

  std::string arm(int d) {
    std::string out = pattern(2);
    if (c_.chance(15)) out += " when " + expr(d - 1);
    out += " =>" + (c_.chance(8) ? brk(2) : std::string(" "));
    Scoped<int> deeper(indent_, indent_ + 1);
    return out + (c_.chance(25) ? block(d) : expr(d - 1));
  }

  std::string try_expr(int d) {
    std::string out = "try" + before_brace("try") + block(d);
    const bool has_catch = c_.chance(75);
    if (has_catch) {
      out += before_keyword() + "catch" + (c_.chance(60) ? " (e)" : "");
      out += before_brace("catch") + block(d);
    }
    if (!has_catch || c_.chance(25)) {
      if (has_catch || c_.chance(50)) out += before_keyword() + "finally" + before_brace("finally") + block(d);
    }
    return out;
  }

  std::string for_expr(int d) {
    std::string head = "for " + std::string(c_.chance(20) ? "(k, v)" : name()) + " in " + expr(d - 1);
    Scoped<int> loops(loops_, loops_ + 1);
    return head + before_brace(head) + block(d);
  }

  std::string while_expr(int d) {
    std::string head = "while " + expr(d - 1);
    Scoped<int> loops(loops_, loops_ + 1);
    return head + before_brace(head) + block(d);
  }

  std::string loop_expr(int d) {
    Scoped<int> loops(loops_, loops_ + 1);
    return "loop" + before_brace("loop") + block(d);
  }

  std::string pipeline(int d) {
    std::string out = expr(d - 1);
    const int stages = 1 + c_.below(3);
    for (int i = 0; i < stages; ++i) {
      // A line may break before `|>` at any depth.
      out += (c_.chance(40) ? brk() : std::string(" ")) + "|> ";
      switch (c_.below(6)) {
        case 0: out += name(); break;
        case 1: out += call(d - 1); break;
        case 2: out += "fn(x) if x > 1 { x } else { 0 }"; break;
        case 3: out += lambda(d - 1); break;
        case 4: out += "ai \"Summarise this\""; break;
        default: out += name() + "." + field(); break;
      }
    }
    return out;
  }

  std::string hole(int d) {
    Scoped<bool> sql(in_sql_, true);
    Scoped<int> open(brackets_, 0);
    std::string out = "{";
    if (c_.chance(20)) out += (c_.chance(50) ? "  " + comment() : "") + "\n" + own_lines(2) + ind(2);
    out += old_forms_ && c_.chance(20) ? around_bar_lambda(d) : expr(d);
    if (c_.chance(20)) out += line_end() + "\n" + own_lines(2) + ind(1);
    return out + "}";
  }

  std::string sql_block(int d) {
    const bool lines = c_.chance(40);
    std::string out = "sql {";
    const int parts = 1 + c_.below(4);
    for (int i = 0; i < parts; ++i) {
      out += lines ? "\n" + ind(1) : std::string(" ");
      out += c_.pick({"SELECT a, b FROM t WHERE id =", "AND name = ", "# not a comment", "-- neither",
                      "ORDER BY 'x \" y'", "LIMIT"});
      if (c_.chance(70)) out += " " + hole(d - 1);
    }
    return out + (lines ? "\n" + ind(0) + "}" : " }");
  }

  std::string ai_expr() {
    std::string out = "ai";
    if (c_.chance(30)) out += "[" + type_ann() + "]";
    const int modifier = c_.below(6);
    // A vote count combines with no modifier, and reads as one before a string or a name.
    if (modifier >= 4 && c_.chance(20)) return out + " 3 " + (c_.chance(50) ? "\"Pick one\"" : name());
    out += " " + (c_.chance(70) ? string_lit() : name());
    switch (modifier) {
      case 0: return out + " on img";
      case 1: return out + " using tools";
      case 2: return out + " with session";
      case 3: return out + " -> stream";
      default: return out;
    }
  }

  // ---- blocks and statements ---------------------------------------------------------

  // A braces block: `{}`, a comment alone inside, one statement on the braces' line, or
  // statements on lines of their own.
  std::string block(int d) {
    Scoped<int> open(brackets_, 0);
    std::string out;
    ++indent_;
    switch (c_.below(8)) {
      case 1: out = "{}"; break;
      case 2: out = "{  " + comment() + "\n" + own_lines(0) + ind(-1) + "}"; break;
      case 3: case 4: {
        std::string only = statement(d - 1);
        if (only.find('\n') == std::string::npos) {
          out = "{ " + only + " }";
          break;
        }
        out = "{" + line_end() + "\n" + own_lines(0) + ind(0) + only + line_end() + "\n" + own_lines(0) + ind(-1) + "}";
        break;
      }
      default:
        out = "{" + line_end() + "\n" + statements(d - 1, 1 + c_.below(3), false) + own_lines(0) + ind(-1) + "}";
        break;
    }
    --indent_;
    return out;
  }

  std::string statements(int d, int count, bool top) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i > 0 && c_.chance(15)) out += "\n";
      out += own_lines(0) + ind(0) + statement(d, top) + line_end() + "\n";
    }
    return out;
  }

  // A statement that would begin with a bar lambda goes in parentheses: a line that
  // begins with "|" goes on with a type's variants.
  std::string statement(int d, bool top = false) {
    std::string out = statement_form(d, top);
    return out.front() == '|' ? "(" + out + ")" : out;
  }

  std::string statement_form(int d, bool top) {
    if (d <= 0) return simple_statement();
    switch (c_.below(top ? 27 : 22)) {
      case 0: return simple_statement();
      case 1: case 2: return binding(d);
      case 3: return assignment(d);
      case 4: case 5: return if_expr(d);
      case 6: return call(d);
      case 7: return for_expr(d);
      case 8: return c_.chance(50) ? while_expr(d) : loop_expr(d);
      case 9: return try_expr(d);
      case 10: return match_expr(d);
      case 11: return pipeline(d);
      case 12: return fn_decl(d);
      case 13: return control(d);
      case 14: return "let " + name() + " =" + (c_.chance(15) ? brk() : " ") + sql_block(d);
      case 15: return "let " + name() + " = " + long_call(d);
      case 16: return destructuring(d);
      case 17: return block(d);
      case 18: return "let " + name() + " = " + try_expr(d);
      case 19: return (in_fn_ ? "return " : "print(") + list(d) + (in_fn_ ? "" : ")");
      case 20: return type_decl();
      case 21: return expr(d);
      case 22: case 23: return import();
      case 24: return template_decl();
      case 25: return exported(d);
      default: return deep_statement();
    }
  }

  // A statement nested so deep that the parentheses and braces of the canonical form would
  // take it over the parser's nesting limit of 128 levels, while the source stays under it:
  // each step costs the source one level.
  std::string deep_statement() {
    const int levels = 65 + c_.below(25);
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      switch (c_.below(7)) {
        case 0: open += "- "; break;
        case 1: open += "not "; break;
        case 2: open += "bnot "; break;
        case 3: open += "await "; break;
        case 4: open += "if a => "; break;
        case 5:
          open += "fn(x) {a: ";
          close = "}" + close;
          break;
        default:
          open += "[";
          close = "]" + close;
          break;
      }
    }
    return "let " + name() + " = " + open + leaf() + close;
  }

  std::string simple_statement() {
    switch (c_.below(4)) {
      case 0: return name() + " = " + leaf();
      case 1: return "print(" + leaf() + ")";
      case 2: return "let " + name() + " = " + leaf();
      default: return leaf();
    }
  }

  std::string binding(int d) {
    const std::string kw = c_.pick({"let ", "mut ", "let mut ", "const ", "@untrusted let "});
    std::string out = kw + name();
    if (c_.chance(25)) out += ": " + type_ann();
    if (kw != "const " && c_.chance(8)) return out;
    return out + " =" + (c_.chance(12) ? brk() : " ") + expr(d);
  }

  std::string assignment(int d) {
    std::string target;
    switch (c_.below(4)) {
      case 0: target = name(); break;
      case 1: target = name() + "." + field(); break;
      case 2: target = name() + "[" + target_index() + "]"; break;
      default: target = "(a, b)"; break;
    }
    return target + " =" + (c_.chance(10) ? brk() : " ") + expr(d);
  }

  std::string destructuring(int d) {
    return std::string(c_.pick({"let (a, b)", "mut (x, y, z)", "(a, b)"})) + " = " + expr(d);
  }

  std::string control(int d) {
    if (in_fn_ && c_.chance(60)) return c_.chance(30) ? "return" : "return " + expr(d);
    if (loops_ > 0) return c_.pick({"break", "continue", "break 1"});
    return simple_statement();
  }

  std::string fn_decl(int d) {
    std::string out;
    const int attrs = c_.chance(20) ? 1 + c_.below(2) : 0;
    for (int i = 0; i < attrs; ++i) {
      switch (c_.below(3)) {
        case 0: {
          Scoped<int> open(brackets_, brackets_ + 1);
          out += "@requires(" + expr(d - 1) + ")";
          break;
        }
        case 1: out += "@ensures(result " + std::string(c_.pick({"> 0", "!= null"})) + ")"; break;
        default: out += "@tool(\"Adds one\")"; break;
      }
      out += line_end() + "\n" + own_lines(0) + ind(0);
    }
    if (c_.chance(10)) out += "async ";
    out += "fn " + std::string(c_.pick({"f", "helper", "area", "sql"})) + "(" + params(d) + ")";
    if (c_.chance(30)) out += " -> " + type_ann();
    Scoped<bool> fn(in_fn_, true);
    Scoped<int> loops(loops_, 0);
    if (c_.chance(30)) return out + " =" + (c_.chance(15) ? brk() : " ") + expr(d - 1);
    return out + before_brace(out) + block(d);
  }

  std::string type_decl() {
    std::string out = "type " + std::string(c_.chance(25) ? "sql" : type_name()) + " = ";
    const int variants = 1 + c_.below(4);
    for (int i = 0; i < variants; ++i) {
      if (i) out += c_.chance(40) ? line_end() + "\n" + own_lines(1) + ind(1) + "| " : " | ";
      out += c_.pick({"Circle", "Square", "Red", "Empty", "Node"});
      if (c_.chance(40)) {
        // Fields read past line breaks, each after a comma.
        const bool lines = c_.chance(30);
        out += " {" + (lines ? brk(2) : std::string(" "));
        const int fields = 1 + c_.below(3);
        for (int j = 0; j < fields; ++j) {
          if (j) out += "," + (lines ? brk(2) : std::string(" "));
          out += std::string(c_.pick({"x", "y", "name", "sql"})) + ": " + type_ann(1);
        }
        out += lines ? brk(1) + "}" : " }";
      }
    }
    return out;
  }

  // An import path: dotted names written bare, and paths that must be quoted or that
  // are quoted although they need not be.
  std::string import_path(bool items_follow) {
    const std::string path = c_.pick({"std.fs", "std.sql", "mylib.util", "sql", "\"./lib\"", "\"../shared/util.vemo\"",
                                       "\"std.sql\"", "\"sql\"", "\"./a b\"", "\"\"", "std.json"});
    // A bare path ending in `sql` would open a sql block at the brace of its items.
    if (items_follow && path.front() != '"' && ends_with_sql_name(path)) return "\"" + path + "\"";
    return path;
  }

  std::string import_items() {
    const int n = 1 + c_.below(3);
    const bool lines = c_.chance(30);
    std::string out = "{" + (lines ? brk() : std::string(" "));
    for (int i = 0; i < n; ++i) {
      if (i) out += (c_.chance(80) ? "," : "") + (lines ? brk() : std::string(" "));
      out += c_.pick({"open", "read", "sql", "parse", "helper"});
      if (c_.chance(25)) out += " as " + std::string(c_.pick({"o", "r2", "sql"}));
    }
    return out + (lines ? brk(0) : std::string(" ")) + "}";
  }

  std::string import() {
    switch (c_.below(7)) {
      case 0: return "import " + import_path(false);
      case 1: return "import " + import_path(false) + " as " + c_.pick({"lib", "sql", "u"});
      case 2: case 3: return "import " + import_path(true) + " " + import_items();
      case 4: return "export import " + import_path(false);
      case 5: return "export * from " + std::string(c_.pick({"\"./lib\"", "\"std.sql\"", "\"../x.vemo\""}));
      default: return "export " + import_items() + " from \"./lib\"";
    }
  }

  std::string exported(int d) {
    switch (c_.below(4)) {
      case 0: return "export " + fn_decl(d);
      case 1: return "export " + binding(d);
      case 2: return "export " + type_decl();
      default: return "export " + name() + " = " + expr(d - 1);
    }
  }

  std::string template_decl() {
    std::string out = "template greet(name, sql) =" + (c_.chance(15) ? brk() : std::string(" "));
    if (old_forms_ && c_.chance(35)) return out + holed_template_body();
    switch (c_.below(3)) {
      case 0: return out + "\"Hello {name}! {if sql}{sql}{else}none{end}\"";
      case 1: return out + "r\"Hello {name}\"";
      default: return out + "\"\"\"\n" + ind(1) + "{for x in name}- {x}\n" + ind(1) + "{end}\n" + ind(1) + "\"\"\"";
    }
  }

  // ---- the old `|params| body` lambda form and the holes of strings, which the ----------
  // ---- migration to `fn(params) body` must find wherever they are --------------------

  // A bar lambda: its parameters stay on one line, since the bars raise no bracket.
  std::string bar_lambda(int d) {
    std::string out = brackets_ > 0 && c_.chance(10) ? "async |" : "|";
    const int n = c_.below(4);
    for (int i = 0; i < n; ++i) {
      out += (i ? ", " : "") + std::string(c_.pick({"x", "y", "acc", "item"})) + std::to_string(i);
      if (c_.chance(15)) out += " = " + leaf();
    }
    out += "|" + std::string(c_.chance(10) ? "\n" + ind(1) : " ");
    if (!c_.chance(25)) return out + expr(d - 1);
    Scoped<bool> fn(in_fn_, true);
    Scoped<int> loops(loops_, 0);
    return out + block(d);
  }

  // The index of an assignment's target: no string with holes, which could hold a lambda
  // the migration leaves as it is.
  std::string target_index() {
    Scoped<bool> target(in_target_, true);
    return leaf();
  }

  // An expression that holds a bar lambda, for the holes, where an expression of any kind
  // would seldom be one.
  std::string around_bar_lambda(int d) {
    const int form = c_.below(4);
    if (form == 0) return bar_lambda(d);
    Scoped<int> open(brackets_, brackets_ + 1);
    switch (form) {
      case 1: return "map(xs, " + bar_lambda(d) + ")";
      case 2: return "(" + bar_lambda(d) + ")(1)";
      default: return "[" + leaf() + ", " + bar_lambda(d) + "]";
    }
  }

  // `text` as it stands inside a literal quoted with `quote` (three double quotes when
  // `triple`): backslashes and quotes escaped, line breaks kept or written as "\n".
  std::string escaped(const std::string& text, char quote, bool triple) {
    const bool newline_escapes = !triple && c_.chance(50);
    std::string out;
    for (char ch : text) {
      if (ch == '\\' || ch == quote) out += '\\';
      if (ch == '\n' && newline_escapes) {
        out += "\\n";
        continue;
      }
      out += ch;
    }
    return out;
  }

  // A hole's expression as written in its literal: no comments, and brackets closed. One
  // that began with the word of a template directive (`for`, `if`) would read as that
  // directive, or be refused in a string: another takes its place, in parentheses.
  std::string hole_expr(char quote, bool triple) {
    Scoped<int> holes(string_holes_, string_holes_ + 1);
    Scoped<int> open(brackets_, 0);
    std::string e = c_.chance(35) ? around_bar_lambda(3 - string_holes_) : expr(3 - string_holes_);
    if (e.starts_with("for") || e.starts_with("if")) {
      Scoped<int> inside(brackets_, 1);
      e = "(" + expr(3 - string_holes_) + ")";
    }
    const std::string pad = c_.chance(20) ? " " : "";
    return escaped(pad + e + pad, quote, triple);
  }

  // Text between holes, escapes among it; escaped braces only outside every hole, where no
  // brace count of an enclosing hole reads them.
  std::string text_piece() {
    if (string_holes_ == 0 && c_.chance(15)) return "\\{not a hole\\} ";
    return c_.pick({"a ", " and ", "x = ", "\\t", "\\n", "\u00e9 ", "| ", "\\\\ "});
  }

  // A string with holes, in every quoting: the whole string one hole (which reads as the
  // hole's expression alone), or text and holes; holes hold strings with holes of their own.
  std::string holed_string() {
    const int form = c_.below(3);
    const char quote = form == 1 ? '\'' : '"';
    const bool triple = form == 2;
    std::string body;
    if (c_.chance(30)) {
      body = "{" + hole_expr(quote, triple) + "}";
    } else {
      const int holes = 1 + c_.below(3);
      for (int i = 0; i < holes; ++i) {
        if (c_.chance(70)) body += text_piece();
        body += "{" + hole_expr(quote, triple) + "}";
      }
      if (c_.chance(50)) body += text_piece();
    }
    if (triple) return "\"\"\"\n" + ind(1) + body + "\n" + ind(1) + "\"\"\"";
    return quote + body + quote;
  }

  // A template body whose holes and directives hold expressions.
  std::string holed_template_body() {
    const bool triple = c_.chance(40);
    auto interpolation = [&] { return "{" + hole_expr('"', triple) + "}"; };
    std::string body = "Hi " + interpolation();
    if (c_.chance(50)) body += "{for x in " + hole_expr('"', triple) + "}- " + interpolation() + "{end}";
    if (c_.chance(50)) body += "{if " + hole_expr('"', triple) + "}yes{else}" + interpolation() + "{end}";
    if (c_.chance(30)) body += "{input " + hole_expr('"', triple) + "}";
    if (triple) return "\"\"\"\n" + ind(1) + body + "\n" + ind(1) + "\"\"\"";
    return "\"" + body + "\"";
  }
};

}  // namespace

namespace {

std::string seed_choices(uint64_t seed) {
  Rng rng(seed);
  std::string bytes(4096, '\0');
  for (char& b : bytes) b = static_cast<char>(rng.next() & 0xff);
  return bytes;
}

}  // namespace

std::string generate_commented_program(std::string_view choices) { return Generator(choices, false).program(); }

std::string commented_program_for_seed(uint64_t seed) { return generate_commented_program(seed_choices(seed)); }

std::string generate_program_with_old_forms(std::string_view choices) { return Generator(choices, true).program(); }

std::string program_with_old_forms_for_seed(uint64_t seed) { return generate_program_with_old_forms(seed_choices(seed)); }

}  // namespace vemo::fuzz
