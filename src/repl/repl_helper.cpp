/*
 * Answers a line editor's questions about the text being typed, and colours its lines and error
 * output. refresh_completions fills the word and member lists from the global scope, and complete
 * searches only those, so a name bound later shows up after another refresh. note_edit remembers
 * one bracket near the cursor and highlight_line later colours its partner, so the first has to
 * run before the second. input_is_incomplete is the one test behind both the continuation hint and
 * is_complete, which keeps the two in agreement. print_repl_error stands apart and uses no helper
 * state.
 */
#include "repl/repl_helper.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "diagnostics/diagnostic.h"
#include "runtime/value_map.h"
#include "support/sgr.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// The size is written out, so it changes with the list: too small does not compile, too large
// leaves empty names at the end.
constexpr std::array<std::string_view, 29> kKeywords = {
    "fn",    "let",   "mut",    "const", "if",  "unless", "else", "match", "for",     "in",
    "while", "loop",  "return", "import", "export", "type", "async", "await", "try", "catch",
    "finally", "and", "or",     "not",   "true", "false",  "null", "ai",    "py"};

constexpr std::array<std::string_view, 29> kModules = {
    "std.io",   "std.json", "std.http", "std.sql",  "std.os",    "std.fs",     "std.re",    "std.time",
    "std.math", "std.random", "std.uuid", "std.hash", "std.encoding", "std.log", "std.debug", "std.term",
    "std.cli",  "std.fmt",  "std.csv",  "std.toml", "std.yaml",  "std.web",    "std.db",    "std.llm",
    "std.rag",  "std.net",  "std.dns",  "std.string", "std.test"};

constexpr std::array<std::string_view, 3> kCommands = {":help", ":exit", ":quit"};

// '.' and ':' belong to a word so that "std.io" and ":help" are completed as a whole.
bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ':';
}

bool is_opening(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_closing(char c) { return c == ')' || c == ']' || c == '}'; }

char partner(char c) {
  switch (c) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case ')': return '(';
    case ']': return '[';
    default: return '{';
  }
}

// std::unique drops only neighbouring duplicates, so the sort has to come first.
void sort_unique(std::vector<std::string>& list) {
  std::stable_sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Counts only the noted kind of bracket and its partner. In "(a(b))" with '(' noted at 0, depth
// goes to 2 at index 2, back to 1 at 4 and reaches 0 at 5, the answer.
std::optional<size_t> matching_bracket(std::string_view line, char noted, size_t at) {
  const char other = partner(noted);
  int depth = 1;
  if (is_opening(noted)) {
    for (size_t i = at + 1; i < line.size(); ++i) {
      if (line[i] == other && --depth == 0) return i;
      if (line[i] == noted) ++depth;
    }
  } else {
    // Testing before decrementing visits at - 1 down to 0 without the unsigned index wrapping, and
    // visits nothing when at is 0.
    for (size_t i = at; i-- > 0;) {
      if (line[i] == other && --depth == 0) return i;
      if (line[i] == noted) ++depth;
    }
  }
  return std::nullopt;
}

std::string colour_error_line(std::string_view line) {
  if (line.starts_with("error: ")) return colour_text("error:", kErrorColour, true) + " " + std::string(line.substr(7));
  size_t lead = line.find_first_not_of(" \t");
  std::string_view body = lead == std::string_view::npos ? std::string_view() : line.substr(lead);
  if (body.starts_with("-->")) return colour_text(line, kDimColour, true);
  // The part up to the first bar is a gutter and is dimmed. For "3 | let x" the code after the bar
  // stays plain; when a '^' comes first there, all of that part takes the error colour.
  size_t bar = line.find('|');
  if (bar == std::string_view::npos) return std::string(line);
  std::string_view after = line.substr(bar + 1);
  size_t first = after.find_first_not_of(" \t");
  bool caret = first != std::string_view::npos && after[first] == '^';
  return colour_text(line.substr(0, bar), kDimColour, true) + colour_text("|", kDimColour, true) +
         (caret ? colour_text(after, kErrorColour, true) : std::string(after));
}

}  // namespace

std::string colour_text(std::string_view text, std::string_view code, bool on) {
  return on ? sgr_text(code, text) : std::string(text);
}

Completion ReplHelper::complete(std::string_view line, size_t cursor) const {
  Completion result;
  cursor = std::min(cursor, line.size());
  // Walks back from the cursor to the start of the word; text after the cursor plays no part. For
  // "x = std.i" with the cursor at 9, start is 4 and the word "std.i".
  size_t start = cursor;
  while (start > 0 && is_word_byte(static_cast<unsigned char>(line[start - 1]))) --start;
  result.start = start;
  std::string_view word = line.substr(start, cursor - start);
  if (word.empty()) return result;
  for (const std::string& w : words)
    if (w.starts_with(word)) result.candidates.push_back(w);
  // Splits at the first dot only, so "a.b.c" looks in the members of "a" for keys beginning with
  // "b.c". The head is put back on each candidate because the replaced text begins at start,
  // before the head.
  if (size_t dot = word.find('.'); dot != std::string_view::npos) {
    std::string head(word.substr(0, dot));
    std::string_view prefix = word.substr(dot + 1);
    if (auto found = members.find(head); found != members.end())
      for (const std::string& m : found->second)
        if (m.starts_with(prefix)) result.candidates.push_back(head + "." + m);
  }
  if (result.candidates.size() >= 2) sort_unique(result.candidates);
  return result;
}

std::optional<std::string> ReplHelper::hint(std::string_view line, size_t cursor,
                                            const std::vector<std::string>& history, size_t history_pos) const {
  if (line.empty() || cursor != line.size()) return std::nullopt;
  if (line.back() == '\n' && input_is_incomplete(line)) return std::string(kContinuationHint);
  if (history.empty()) return std::nullopt;
  // The clamp lets history_pos lie past the last entry: with 3 entries and position 3, i starts at
  // 3 and the first entry tried is index 2. The search then moves towards index 0.
  size_t i = std::min(history_pos, history.size() - 1) + 1;
  while (i-- > 0) {
    const std::string& entry = history[i];
    if (entry.starts_with(line)) {
      // An entry equal to the line ends the search without a hint, even if an earlier entry would
      // extend it.
      if (entry.size() == line.size()) return std::nullopt;
      return entry.substr(line.size());
    }
  }
  return std::nullopt;
}

bool ReplHelper::is_complete(std::string_view input) const { return !input_is_incomplete(input); }

std::string ReplHelper::highlight_prompt(std::string_view prompt) const {
  return colour_text(prompt, kPromptColour, colour);
}

std::string ReplHelper::highlight_hint(std::string_view hint) const { return colour_text(hint, kDimColour, colour); }

std::string ReplHelper::highlight_line(std::string_view line) const {
  // The noted position may belong to an earlier text, so it must still be in range and hold the
  // same character before it is used.
  if (!colour || line.size() <= 1 || !bracket || bracket->second >= line.size() ||
      line[bracket->second] != bracket->first)
    return std::string(line);
  auto match = matching_bracket(line, bracket->first, bracket->second);
  if (!match) return std::string(line);
  // Only the partner is coloured; the noted bracket itself stays plain.
  return std::string(line.substr(0, *match)) + colour_text(line.substr(*match, 1), kMatchColour, true) +
         std::string(line.substr(*match + 1));
}

bool ReplHelper::note_edit(std::string_view line, size_t cursor, bool editor_colour) {
  // Cleared before the early return, so a bracket from the previous edit cannot outlive this one.
  bracket.reset();
  if (!editor_colour || !colour || line.empty()) return false;
  auto note_at = [&](size_t at) {
    char c = line[at];
    // A closer at the very start or an opener at the very end has no room for a partner, so it is
    // not noted.
    if ((is_closing(c) && at != 0) || (is_opening(c) && at + 1 != line.size())) bracket.emplace(c, at);
  };
  if (cursor < line.size()) {
    char under = line[cursor];
    if (is_opening(under) || is_closing(under)) {
      note_at(cursor);
    } else if (cursor > 0) {
      note_at(cursor - 1);
    }
  } else if (is_closing(line.back())) {
    bracket.emplace(line.back(), line.size() - 1);
  }
  return bracket.has_value();
}

std::vector<std::string> repl_word_list(const EnvRef& globals) {
  std::vector<std::string> list;
  // The arrays differ in length and therefore in type; spans give the loop one common type.
  for (auto group : {std::span<const std::string_view>(kKeywords), std::span<const std::string_view>(kModules),
                     std::span<const std::string_view>(kCommands)})
    for (std::string_view w : group) list.emplace_back(w);
  {
    std::shared_lock lock(globals->lock);
    for (std::string& name : collect_scope_names(*globals)) list.push_back(std::move(name));
  }
  sort_unique(list);
  return list;
}

void refresh_completions(ReplHelper& helper, const EnvRef& globals) {
  helper.words = repl_word_list(globals);
  std::vector<std::pair<std::string, Value>> bindings;
  {
    // repl_word_list has already released its own shared lock here. One thread must not lock the
    // same shared mutex twice, so callers must not hold it either.
    std::shared_lock lock(globals->lock);
    bindings = collect_bindings(*globals);
  }
  // Built aside and moved in whole, so names that no longer hold a map or module drop out.
  std::unordered_map<std::string, std::vector<std::string>> members;
  members.reserve(bindings.size());
  for (auto& [name, value] : bindings) {
    if (value.tag() != Tag::Map && value.tag() != Tag::Module) continue;
    std::vector<std::string> keys;
    keys.reserve(value.as_map().size());
    for (const auto& entry : value.as_map()) keys.push_back(entry.key);
    std::sort(keys.begin(), keys.end());
    members.insert_or_assign(name, std::move(keys));
  }
  helper.members = std::move(members);
}

// A "#" comment reaches the end of its line: brackets opened before it can still close
// on a later line of the same input.
bool input_is_incomplete(std::string_view text) {
  // A trailing backslash asks for another line; trimming first keeps blanks after it from hiding
  // it.
  std::string_view trimmed = trim_whitespace(text);
  if (!trimmed.empty() && trimmed.back() == '\\') return true;
  // An odd number of triple quotes means one is still open, whatever the brackets say. When they
  // pair up, the scan below reads each as an empty string beside an ordinary quote, so plain text
  // between them is skipped as quoted.
  size_t triples = 0;
  for (size_t at = text.find("\"\"\""); at != std::string_view::npos; at = text.find("\"\"\"", at + 3)) ++triples;
  if (triples % 2 == 1) return true;
  long depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '"':
      case '\'': quote = c; break;
      case '#': {
        size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos) return depth > 0;
        i = nl;
        break;
      }
      case '(':
      case '[':
      case '{': ++depth; break;
      case ')':
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  // A surplus closer makes depth negative, which counts as complete, so the input is not held back
  // waiting for more lines.
  return depth > 0;
}

std::string print_repl_error(std::string_view source, std::string_view message, bool colour) {
  Diagnostic d = diagnostic_from_message(message);
  if (d.line == 0) return colour_text("error:", kErrorColour, colour) + " " + std::string(message);
  std::string rendered = render_diagnostic(d, source);
  // If nothing but blanks were rendered, npos + 1 wraps to 0 and the whole text is erased.
  rendered.erase(rendered.find_last_not_of(" \t\r\n") + 1);
  if (!colour) return rendered;
  std::string out;
  for (size_t from = 0;;) {
    size_t nl = rendered.find('\n', from);
    std::string_view line = std::string_view(rendered).substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    out += colour_error_line(line);
    if (nl == std::string::npos) break;
    out += '\n';
    from = nl + 1;
  }
  return out;
}

}  // namespace vemo
