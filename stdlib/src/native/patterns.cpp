// The pattern front end. RE2 matches in linear time but reads a different dialect: its
// \w, \d, \s are ASCII, it has no (?x) and no nested classes or class set operations, and
// its fault texts are its own. So every pattern is parsed here first: faults are found
// and described in the language's words, Unicode classes become explicit code point
// ranges, and what reaches RE2 is plain syntax it reads the same way. Its \b and \B
// stay ASCII whatever the classes: a pattern with a Unicode one also gets a machine of
// our own over the same text (pattern_vm.h), which matches in RE2's place.
#include "native/patterns.h"
#include "support/utf8.h"

#include <unicode/uset.h>

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "native/pattern_vm.h"

namespace vemo {
namespace {

// Checked in two places. open_group refuses a "(" when 250 groups are already open, and the ")"
// case and repeat() measure finished operands, where each group or repetition adds a level to what
// it holds.
constexpr int kNestLimit = 250;
// 10 MiB. engine_options scales it up for RE2, and compile_pattern divides it by the charge below
// for the other machine: 10485760 / 16 = 655360 instructions.
constexpr int64_t kSizeLimit = 10485760;
// What one instruction of the word-boundary machine is charged against the size limit.
constexpr int64_t kVmInstructionBytes = 16;

using Ranges = CodePointRanges;

// `a` comes by value so that the class parser can move its accumulator in and take the grown set
// back without a copy.
Ranges united(Ranges a, const Ranges& b) {
  a.insert(a.end(), b.begin(), b.end());
  return normalized(std::move(a));
}

// By De Morgan: what lies in both sets is what is missing from neither complement. Subtraction and
// symmetric difference are built on this, so union and complement are the only primitives.
Ranges intersected(const Ranges& a, const Ranges& b) { return complement(united(complement(a), complement(b))); }
Ranges subtracted(const Ranges& a, const Ranges& b) { return intersected(a, complement(b)); }
Ranges symmetric(const Ranges& a, const Ranges& b) { return united(subtracted(a, b), subtracted(b, a)); }

// A set written in ICU's set syntax, or nothing when ICU knows no such property.
std::optional<Ranges> icu_set(std::string_view pattern) {
  // Each byte is widened to one UTF-16 unit, which is right for ASCII text only. The fixed sets
  // below are ASCII, and property() lets no other characters through.
  std::u16string text(pattern.begin(), pattern.end());
  UErrorCode err = U_ZERO_ERROR;
  USet* set = uset_openPattern(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) {
    if (set != nullptr) uset_close(set);
    return std::nullopt;
  }
  Ranges out;
  const int32_t n = uset_getItemCount(set);
  for (int32_t i = 0; i < n; ++i) {
    UChar32 lo = 0, hi = 0;
    UErrorCode item_err = U_ZERO_ERROR;
    // Strings in a set (length > 0) are not code points: a pattern class never holds them.
    if (uset_getItem(set, i, &lo, &hi, nullptr, 0, &item_err) == 0 && U_SUCCESS(item_err))
      out.emplace_back(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
  }
  // The set is ours to close. The ranges were copied into `out` before, so nothing refers to it
  // afterwards.
  uset_close(set);
  return normalized(std::move(out));
}

// Built from ICU on the first call and kept; later calls return the same set. It serves \w and \W
// here and is also handed to PatternVm as the word characters of a Unicode \b.
const Ranges& unicode_word() {
  static const Ranges set = *icu_set("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]");
  return set;
}
const Ranges& unicode_digit() {
  static const Ranges set = *icu_set("[\\p{Nd}]");
  return set;
}
const Ranges& unicode_space() {
  static const Ranges set = *icu_set("[\\p{White_Space}]");
  return set;
}
const Ranges kAsciiWord = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
const Ranges kAsciiDigit = {{'0', '9'}};
// '\t' to '\r' is the run 0x09 to 0x0D: tab, newline, vertical tab, form feed and carriage return.
const Ranges kAsciiSpace = {{'\t', '\r'}, {' ', ' '}};

// These names stay ASCII whatever the u flag says. An unknown name gives nothing, and class_item
// then decides whether that is a fault or the text is a nested class after all.
std::optional<Ranges> posix_class(std::string_view name) {
  static const std::pair<std::string_view, Ranges> table[] = {
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"ascii", {{0, 0x7F}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"cntrl", {{0, 0x1F}, {0x7F, 0x7F}}},
      {"digit", {{'0', '9'}}},
      {"graph", {{'!', '~'}}},
      {"lower", {{'a', 'z'}}},
      {"print", {{' ', '~'}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"upper", {{'A', 'Z'}}},
      {"word", {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  };
  for (const auto& [n, r] : table)
    if (n == name) return r;
  return std::nullopt;
}

// Writes a code point as \x{...}, so a character that RE2 would read as an operator stays a
// literal. Six hex digits are walked from the top and leading zeros dropped: 0x2E gives \x{2e}.
// The last digit is written even when zero, so 0 gives \x{0}.
void append_code_point(std::string& out, uint32_t cp) {
  static const char* hex = "0123456789abcdef";
  out += "\\x{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    unsigned d = (cp >> shift) & 0xF;
    if (d != 0 || started || shift == 0) {
      out.push_back(hex[d]);
      started = true;
    }
  }
  out.push_back('}');
}

// The body of an RE2 class (without brackets). Surrogates are no text's characters.
void append_ranges(std::string& out, const Ranges& ranges) {
  // lo and hi are copies, so the trimming below leaves the caller's ranges alone.
  for (auto [lo, hi] : ranges) {
    if (lo >= 0xD800 && hi <= 0xDFFF) continue;
    if (lo < 0xD800 && hi >= 0xD800 && hi <= 0xDFFF) hi = 0xD7FF;
    if (lo >= 0xD800 && lo <= 0xDFFF) lo = 0xE000;
    // A range that spans the surrogates is written as two: 0 to 10FFFF becomes
    // \x{0}-\x{d7ff}\x{e000}-\x{10ffff}. The first part goes out here, and the common code below
    // writes the rest from the new lo.
    if (lo < 0xD800 && hi > 0xDFFF) {
      append_code_point(out, lo);
      out += '-';
      append_code_point(out, 0xD7FF);
      lo = 0xE000;
    }
    append_code_point(out, lo);
    if (hi != lo) {
      out += '-';
      append_code_point(out, hi);
    }
  }
}

std::string class_text(const Ranges& ranges, bool negated) {
  // An empty list needs a text of its own, because RE2 reads a "]" straight after "[" as a
  // literal. [a&&b] arrives here with no ranges and becomes the negation of everything, which
  // matches nothing; its negation matches any character.
  if (ranges.empty()) return negated ? "[\\x{0}-\\x{10ffff}]" : "[^\\x{0}-\\x{10ffff}]";
  std::string out = negated ? "[^" : "[";
  append_ranges(out, ranges);
  out += ']';
  return out;
}

// The span is in bytes of the original pattern, `end` being one past the last, not in the
// translated text.
struct Fault {
  std::string description;
  size_t begin = 0;
  size_t end = 0;
};

// Where a pattern fault is: the pattern with carets under the span, then the description.
std::string describe(std::string_view pattern, const Fault& f) {
  std::string out = "regex parse error:\n";
  size_t line_start = 0;
  bool marked = false;
  while (true) {
    size_t nl = pattern.find('\n', line_start);
    size_t line_end = nl == std::string_view::npos ? pattern.size() : nl;
    out += "    ";
    out.append(pattern.substr(line_start, line_end - line_start));
    out += '\n';
    // The carets go under the first line that reaches the start of the span. `<=` lets a fault at
    // the very end of a line, or of the pattern, be marked there too.
    if (!marked && f.begin <= line_end) {
      marked = true;
      out += "    ";
      // Counts characters, not bytes, so that the carets line up under text with multi-byte
      // characters.
      auto chars = [&](size_t from, size_t to) {
        size_t n = 0;
        for (size_t i = from; i < to && i < pattern.size(); ++i)
          if (!is_utf8_continuation(pattern[i])) ++n;
        return n;
      };
      out.append(chars(line_start, f.begin), ' ');
      // At least one caret, and none past the end of this line, even when the span runs on. For
      // "a(b" the unclosed group spans bytes 1 to 2: one space, then one caret under the
      // parenthesis.
      out.append(std::max<size_t>(1, chars(f.begin, std::min(f.end, line_end))), '^');
      out += '\n';
    }
    if (nl == std::string_view::npos) break;
    line_start = nl + 1;
  }
  out += "error: ";
  out += f.description;
  return out;
}

// Only the flags that change how this front end reads the pattern. The others are passed on and
// RE2 keeps track of them.
struct Flags {
  bool verbose = false;
  bool unicode = true;
};

// Reads the pattern once from left to right, appending RE2 text to `out` as it goes. Parsing
// functions return false after recording a fault, and that false travels straight up to run(). An
// object serves one run, since nothing resets its state.
class Translator {
 public:
  // Only a view is kept, so the pattern text must outlive the translator.
  explicit Translator(std::string_view p) : p_(p) {}

  bool run() {
    // The bottom frame stands for the pattern itself. It makes frames_.back() valid throughout,
    // and a size of 1 means that no group is open.
    frames_.push_back(Frame{flags_, 0, 0});
    while (i_ < p_.size()) {
      // Skipped text leaves the operand state untouched, so in a verbose pattern "a +" still
      // repeats the a.
      if (skip_verbose()) continue;
      if (!step()) return false;
    }
    // Names the innermost group left open: for "(a(b" that is the parenthesis at byte 2.
    if (frames_.size() > 1) return fail("unclosed group", frames_.back().open, frames_.back().open + 1);
    return true;
  }

  // Meaningful only once run() has returned true. After a fault it holds what was written up to
  // that point.
  std::string out;
  Fault fault;
  int groups = 0;
  std::unordered_map<std::string, int> names;
  std::vector<bool> boundaries;

 private:
  // `flags` are those in force before the group opened, put back when it closes. `open` is the
  // byte offset of its "(", kept for faults, and `inner_depth` is the deepest nesting seen inside
  // it so far.
  struct Frame {
    Flags flags;
    size_t open;
    int inner_depth;
  };

  // Returns false so that a caller can record the fault and leave in one statement.
  bool fail(std::string description, size_t begin, size_t end) {
    fault = Fault{std::move(description), begin, end};
    return false;
  }

  // Whitespace and # comments of a verbose pattern, outside classes.
  bool skip_verbose() {
    if (!flags_.verbose) return false;
    char c = p_[i_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i_;
      return true;
    }
    // Stops at the newline without consuming it; the next call takes it as whitespace.
    if (c == '#') {
      while (i_ < p_.size() && p_[i_] != '\n') ++i_;
      return true;
    }
    return false;
  }

  // A new operand begins at the current end of the output.
  void atom(int depth) {
    // Must be recorded before the operand's text is appended, since repeat() may later have to
    // insert a group in front of it.
    atom_start_ = out.size();
    atom_depth_ = depth;
    quantified_ = false;
    note_depth(depth);
  }
  void note_depth(int depth) { frames_.back().inner_depth = std::max(frames_.back().inner_depth, depth); }
  // After "(", "|" or a bare flag group there is nothing to repeat, and repeat() turns a following
  // operator into a fault.
  void no_atom() { atom_start_ = std::string::npos; }

  bool step() {
    const size_t at = i_;
    const char c = p_[i_];
    switch (c) {
      case '(':
        return open_group();
      case ')': {
        if (frames_.size() == 1) return fail("unopened group", at, at + 1);
        Frame f = frames_.back();
        frames_.pop_back();
        // Ends the effect of an x or u flag set inside the group. RE2 scopes i, m, s and U by the
        // same parentheses, so the two stay in step.
        flags_ = f.flags;
        out += ')';
        ++i_;
        // The whole group is now the operand, starting at its own "(", so a repetition that
        // follows applies to all of it.
        atom_start_ = group_starts_.back();
        group_starts_.pop_back();
        // In "((a))" the a has depth 0, the inner group 1 and the outer 2. The frame is already
        // popped, so note_depth below credits the enclosing group.
        atom_depth_ = f.inner_depth + 1;
        quantified_ = false;
        if (atom_depth_ > kNestLimit) return nest_fault(at);
        note_depth(atom_depth_);
        return true;
      }
      case '|':
        out += '|';
        ++i_;
        no_atom();
        return true;
      case '*':
      case '+':
      case '?':
        return repeat(std::string(1, c), at, at + 1);
      case '{':
        return counted_repeat();
      case '[': {
        Ranges set;
        bool negated = false;
        if (!parse_class(set, negated)) return false;
        // Called only after the class has parsed. parse_class writes nothing to `out`, so the
        // position is still where the class text will begin.
        atom(1);
        out += class_text(set, negated);
        return true;
      }
      case '\\':
        return escape_outside();
      case '.':
      case '^':
      case '$':
        atom(0);
        out += c;
        ++i_;
        return true;
      default: {
        // Copies a whole character, so the cursor never stops inside one and a following
        // repetition covers all its bytes.
        size_t len = char_length(i_);
        atom(0);
        out.append(p_.substr(i_, len));
        i_ += len;
        return true;
      }
    }
  }

  bool nest_fault(size_t at) { return fail("groups and repetitions nest deeper than the limit of 250", at, at + 1); }

  // The bytes of the character at `i`.
  size_t char_length(size_t i) const { return utf8_skip(p_, i, 1) - i; }

  uint32_t decode(size_t i, size_t& len) const {
    size_t next = i;
    const char32_t cp = utf8_decode(p_, next);
    len = next - i;
    return cp;
  }

  // Every repetition ends up here, `op` being its RE2 spelling. A "?" right behind it makes it
  // lazy and belongs to the same operator. The span serves the fault text only, apart from `end`,
  // where reading goes on.
  bool repeat(std::string op, size_t begin, size_t end) {
    i_ = end;
    if (i_ < p_.size() && p_[i_] == '?') {
      op += '?';
      ++i_;
    }
    if (atom_start_ == std::string::npos) return fail("repetition operator missing expression", begin, end);
    // RE2 refuses a repetition of a repetition; a group around the first says the same.
    if (quantified_) {
      // "a**" has "a*" in the output when the second star comes; it becomes "(?:a*)" and then
      // "(?:a*)*". Offsets in group_starts_ belong to groups still open around the operand, so
      // none lies behind the insertion point and they stay right.
      out.insert(atom_start_, "(?:");
      out += ')';
    }
    out += op;
    quantified_ = true;
    ++atom_depth_;
    if (atom_depth_ > kNestLimit) return nest_fault(begin);
    note_depth(atom_depth_);
    return true;
  }

  bool counted_repeat() {
    const size_t begin = i_;
    size_t close = p_.find('}', i_);
    if (atom_start_ == std::string::npos) return fail("repetition operator missing expression", begin, begin + 1);
    if (close == std::string_view::npos) return fail("unclosed counted repetition", begin, p_.size());
    std::string_view body = p_.substr(begin + 1, close - begin - 1);
    // Reads a plain decimal. Nine digits at most keep the value at 999999999 or below, which fits
    // 32 bits. Spaces around the number are dropped only in a verbose pattern.
    auto number = [&](std::string_view t, uint32_t& v) {
      while (!t.empty() && t.front() == ' ' && flags_.verbose) t.remove_prefix(1);
      while (!t.empty() && t.back() == ' ' && flags_.verbose) t.remove_suffix(1);
      if (t.empty() || t.size() > 9) return false;
      v = 0;
      for (char d : t) {
        if (d < '0' || d > '9') return false;
        v = v * 10 + static_cast<uint32_t>(d - '0');
      }
      return true;
    };
    uint32_t lo = 0, hi = 0;
    size_t comma = body.find(',');
    bool valid;
    std::string op;
    if (comma == std::string_view::npos) {
      valid = number(body, lo);
      op = "{" + std::to_string(lo) + "}";
    } else {
      std::string_view rest = body.substr(comma + 1);
      // Nothing but spaces after the comma means no upper bound.
      bool open = rest.find_first_not_of(' ') == std::string_view::npos;
      valid = number(body.substr(0, comma), lo) && (open || number(rest, hi));
      // Built from the parsed numbers rather than copied, so RE2 sees no spaces or leading zeros:
      // a verbose "{ 02 , 5 }" goes out as "{2,5}".
      op = open ? "{" + std::to_string(lo) + ",}" : "{" + std::to_string(lo) + "," + std::to_string(hi) + "}";
      if (valid && !open && lo > hi)
        return fail("invalid repetition count range, the start must be <= the end", begin, close + 1);
    }
    if (!valid) return fail("repetition quantifier expects a valid decimal", begin, close + 1);
    return repeat(op, begin, close + 1);
  }

  bool open_group() {
    const size_t at = i_;
    // The bottom frame is counted too, so a size of 251 means 250 open groups and this would be
    // the next. Checking on opening stops a long run of "(" before any of them closes.
    if (frames_.size() > static_cast<size_t>(kNestLimit)) return nest_fault(at);
    auto starts = [&](std::string_view s) { return p_.substr(i_, s.size()) == s; };
    if (starts("(?=") || starts("(?!")) return fail(kLookAround, at, at + 3);
    // Must be tested before the named groups, since "(?<=" also begins with "(?<".
    if (starts("(?<=") || starts("(?<!")) return fail(kLookAround, at, at + 4);
    if (starts("(?P<") || (starts("(?<"))) {
      size_t name_at = i_ + (starts("(?P<") ? 4 : 3);
      size_t close = p_.find('>', name_at);
      if (close == std::string_view::npos) return fail("unclosed capture group name", name_at, p_.size());
      std::string name(p_.substr(name_at, close - name_at));
      if (name.empty()) return fail("empty capture group name", name_at, name_at + 1);
      // A name starts with a letter or "_"; digits, ".", "[" and "]" are allowed from the second
      // character on.
      for (size_t k = 0; k < name.size(); ++k) {
        char ch = name[k];
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' ||
                  (k > 0 && ((ch >= '0' && ch <= '9') || ch == '.' || ch == '[' || ch == ']'));
        if (!ok) return fail("invalid capture group character", name_at + k, name_at + k + 1);
      }
      if (names.count(name) != 0) return fail("duplicate capture group name", name_at, close);
      // Numbers start at 1, index 0 being the whole match, and named and plain groups share one
      // count: in "(a)(?P<x>b)" x is 2. RE2 numbers the plain parentheses it gets in the same
      // order.
      names.emplace(std::move(name), ++groups);
      // RE2 allows fewer name characters; names are resolved here, so it sees a plain group.
      push_group(at, "(");
      i_ = close + 1;
      return true;
    }
    if (starts("(?")) return flag_group(at);
    ++groups;
    push_group(at, "(");
    ++i_;
    return true;
  }

  void push_group(size_t at, std::string_view text) {
    // Taken before the text is added, so that a repeated group is wrapped from its "(" on. The
    // frame saves the flags as they are now, so a caller changes flags_ only after this call.
    group_starts_.push_back(out.size());
    out += text;
    frames_.push_back(Frame{flags_, at, 0});
    no_atom();
  }

  // (?flags) or (?flags:...). RE2 gets i, m, s and U; x and u are the front end's own.
  bool flag_group(size_t at) {
    size_t k = at + 2;
    bool negate = false, any_after_negate = false;
    std::string kept;
    // Changes gather in a copy and take effect once the whole flag group has been read.
    Flags next = flags_;
    std::string seen;
    while (true) {
      if (k >= p_.size()) return fail("expected flag but got end of pattern", at, p_.size());
      char ch = p_[k];
      if (ch == ')' || ch == ':') {
        if (negate && !any_after_negate) return fail("expected flag but got ')'", k, k + 1);
        break;
      }
      if (ch == '-') {
        if (negate) return fail("flag negation operator repeated", k, k + 1);
        negate = true;
        kept += '-';
        ++k;
        continue;
      }
      // Looked up across the "-", so "(?i-i)" is a duplicate as well.
      if (seen.find(ch) != std::string::npos) return fail("duplicate flag", k, k + 1);
      seen += ch;
      switch (ch) {
        case 'i':
        case 'm':
        case 's':
        case 'U':
          kept += ch;
          break;
        case 'x':
          next.verbose = !negate;
          break;
        case 'u':
          next.unicode = !negate;
          break;
        default:
          return fail("unrecognized flag", k, k + char_length(k));
      }
      if (negate) any_after_negate = true;
      ++k;
    }
    // The flags after the "-" may all have been ours, and RE2 refuses a "-" with nothing behind
    // it. "(?i-x)" leaves "i-" and goes out as "(?i)"; "(?-u:a)" leaves only "-" and its group
    // opens as "(?:".
    if (!kept.empty() && kept.back() == '-') kept.pop_back();
    const bool scoped = p_[k] == ':';
    i_ = k + 1;
    if (scoped) {
      push_group(at, kept.empty() ? "(?:" : "(?" + kept + ":");
      flags_ = next;
      return true;
    }
    if (!kept.empty()) out += "(?" + kept + ")";
    // Until the enclosing group closes, which restores its own flags.
    flags_ = next;
    no_atom();
    return true;
  }

  // One escape: a code point, a set, or (outside classes) an assertion already emitted.
  enum class EscapeKind { CodePoint, Set, Assertion };
  // `kind` says which of the other fields count: cp for a code point, set and negated for a set,
  // assertion for an assertion.
  struct Escaped {
    EscapeKind kind = EscapeKind::CodePoint;
    uint32_t cp = 0;
    Ranges set;
    bool negated = false;  // a negated set, complemented by the caller where it must be
    std::string assertion;
  };

  bool read_hex(size_t begin, size_t digits_at, size_t fixed, uint32_t& cp, size_t& next) {
    if (digits_at >= p_.size())
      return fail("incomplete escape sequence, reached end of pattern prematurely", begin, p_.size());
    auto hex_value = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    uint64_t v = 0;
    if (p_[digits_at] == '{') {
      size_t close = p_.find('}', digits_at);
      if (close == std::string_view::npos)
        return fail("incomplete escape sequence, reached end of pattern prematurely", begin, p_.size());
      if (close == digits_at + 1) return fail("hexadecimal literal empty", begin, close + 1);
      // Eight digits at most, leading zeros included, so \x{000000041} is refused although its
      // value is small.
      if (close - digits_at - 1 > 8) return fail("hexadecimal literal is not a Unicode scalar value", begin, close + 1);
      for (size_t k = digits_at + 1; k < close; ++k) {
        int d = hex_value(p_[k]);
        if (d < 0) return fail("invalid hexadecimal digit", k, k + 1);
        v = v * 16 + static_cast<uint64_t>(d);
      }
      next = close + 1;
    } else {
      for (size_t k = 0; k < fixed; ++k) {
        if (digits_at + k >= p_.size())
          return fail("incomplete escape sequence, reached end of pattern prematurely", begin, p_.size());
        int d = hex_value(p_[digits_at + k]);
        if (d < 0) return fail("invalid hexadecimal digit", digits_at + k, digits_at + k + 1);
        v = v * 16 + static_cast<uint64_t>(d);
      }
      next = digits_at + fixed;
    }
    // Surrogates are refused here, so an escape cannot put one into the output or at the end of a
    // class range.
    if (v > kMaxCodePoint || (v >= 0xD800 && v <= 0xDFFF))
      return fail("hexadecimal literal is not a Unicode scalar value", begin, next);
    cp = static_cast<uint32_t>(v);
    return true;
  }

  bool read_escape(bool in_class, Escaped& e) {
    const size_t begin = i_;
    if (i_ + 1 >= p_.size())
      return fail("incomplete escape sequence, reached end of pattern prematurely", begin, p_.size());
    const char c = p_[i_ + 1];
    // Moves past the backslash and the letter first; read_hex and property() expect the cursor
    // there.
    i_ += 2;
    auto set = [&](const Ranges& r, bool negated) {
      e.kind = EscapeKind::Set;
      e.set = r;
      e.negated = negated;
      return true;
    };
    auto code_point = [&](uint32_t cp) {
      e.kind = EscapeKind::CodePoint;
      e.cp = cp;
      return true;
    };
    switch (c) {
      // The set is picked by the flag in force at this point of the pattern: in "(?-u:\d)\d" the
      // first is 0-9 and the second is Unicode's.
      case 'd': return set(flags_.unicode ? unicode_digit() : kAsciiDigit, false);
      case 'D': return set(flags_.unicode ? unicode_digit() : kAsciiDigit, true);
      case 'w': return set(flags_.unicode ? unicode_word() : kAsciiWord, false);
      case 'W': return set(flags_.unicode ? unicode_word() : kAsciiWord, true);
      case 's': return set(flags_.unicode ? unicode_space() : kAsciiSpace, false);
      case 'S': return set(flags_.unicode ? unicode_space() : kAsciiSpace, true);
      case 'p':
      case 'P': return property(begin, c == 'P', e);
      case 'a': return code_point(0x07);
      case 'f': return code_point(0x0C);
      case 't': return code_point('\t');
      case 'n': return code_point('\n');
      case 'r': return code_point('\r');
      case 'v': return code_point(0x0B);
      case 'x':
      case 'u':
      case 'U': {
        uint32_t cp = 0;
        size_t next = 0;
        if (!read_hex(begin, i_, c == 'x' ? 2 : c == 'u' ? 4 : 8, cp, next)) return false;
        i_ = next;
        return code_point(cp);
      }
      case 'b':
      case 'B':
      case 'A':
      case 'z':
        // Inside a class these are no assertions. Leaving the switch leads to the unrecognized
        // escape fault below.
        if (in_class) break;
        e.kind = EscapeKind::Assertion;
        e.assertion = std::string("\\") + c;
        return true;
      default:
        break;
    }
    if (c >= '0' && c <= '9') return fail("backreferences are not supported", begin, i_);
    const bool meta = std::string_view("\\.+*?()|[]{}^$#&-~").find(c) != std::string_view::npos;
    if (meta || (c == ' ' && flags_.verbose)) return code_point(static_cast<unsigned char>(c));
    // The span covers the backslash and the whole character behind it, even a multi-byte one.
    return fail("unrecognized escape sequence", begin, begin + 1 + char_length(begin + 1));
  }

  // \pL, \p{Greek}, \p{^Greek}, \PL: ICU knows the properties, their aliases and loose names.
  bool property(size_t begin, bool negated, Escaped& e) {
    if (i_ >= p_.size()) return fail("incomplete escape sequence, reached end of pattern prematurely", begin, i_);
    std::string name;
    if (p_[i_] == '{') {
      size_t close = p_.find('}', i_);
      if (close == std::string_view::npos) return fail("unclosed Unicode class literal", begin, p_.size());
      name = std::string(p_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
    } else {
      name = std::string(p_.substr(i_, char_length(i_)));
      i_ += name.size();
    }
    // A "^" flips what the letter said, so \P{^Greek} is the same as \p{Greek}.
    if (!name.empty() && name.front() == '^') {
      negated = !negated;
      name.erase(0, 1);
    }
    bool plain = !name.empty();
    // The name is pasted into ICU set syntax below. Letting through only these characters keeps a
    // bracket or backslash from ending the property and adding set syntax of its own, and it keeps
    // the name ASCII for icu_set.
    for (char ch : name) {
      bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                ch == ' ' || ch == '-' || ch == '=' || ch == ':' || ch == '.';
      if (!ok) plain = false;
    }
    std::optional<Ranges> r;
    if (plain) {
      std::string_view n = name;
      // These two are matched exactly, case included, and answered without ICU.
      if (n == "Any") r = Ranges{{0, kMaxCodePoint}};
      else if (n == "ASCII") r = Ranges{{0, 0x7F}};
      else r = icu_set("[\\p{" + name + "}]");
    }
    if (!r) return fail("Unicode property not found", begin, i_);
    e.kind = EscapeKind::Set;
    e.set = std::move(*r);
    e.negated = negated;
    return true;
  }

  bool escape_outside() {
    Escaped e;
    if (!read_escape(false, e)) return false;
    switch (e.kind) {
      case EscapeKind::Assertion:
        atom(0);
        out += e.assertion;
        // One entry for each \b or \B written, in output order, because PatternVm pairs the list
        // with the text by position. Repeating an operand adds no entry, since the text holds the
        // assertion just once.
        if (e.assertion == "\\b" || e.assertion == "\\B") boundaries.push_back(flags_.unicode);
        return true;
      case EscapeKind::Set:
        atom(1);
        out += class_text(e.set, e.negated);
        return true;
      case EscapeKind::CodePoint:
        atom(0);
        // Always in the \x{...} form, so an escaped operator such as \. cannot turn back into an
        // operator for RE2.
        append_code_point(out, e.cp);
        return true;
    }
    return true;
  }

  // One item of a class: a code point (maybe the start of a range) or a set.
  bool class_item(Ranges& acc, size_t class_open) {
    const size_t begin = i_;
    // Reads one end of a range or a lone item. Sets are collected as ranges, so a negated one such
    // as \W is complemented here instead of keeping its sign.
    auto single = [&](uint32_t& cp, bool& is_set, Ranges& set) -> bool {
      is_set = false;
      if (p_[i_] == '\\') {
        Escaped e;
        if (!read_escape(true, e)) return false;
        if (e.kind == EscapeKind::Set) {
          is_set = true;
          set = e.negated ? complement(e.set) : e.set;
        } else {
          cp = e.cp;
        }
        return true;
      }
      size_t len = 0;
      cp = decode(i_, len);
      i_ += len;
      return true;
    };
    if (p_.substr(i_, 2) == "[:") {
      size_t close = p_.find(":]", i_ + 2);
      if (close != std::string_view::npos) {
        std::string_view name = p_.substr(i_ + 2, close - i_ - 2);
        bool negated = !name.empty() && name.front() == '^';
        if (negated) name.remove_prefix(1);
        // A known name is added and consumed. An unknown one in lowercase letters is a fault,
        // while other text, as in "[[:A:]]", is read below as a nested class holding ":" and "A".
        if (auto r = posix_class(name)) {
          acc = united(std::move(acc), negated ? complement(*r) : *r);
          i_ = close + 2;
          return true;
        }
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos)
          return fail("invalid ASCII character class", begin, close + 2);
      }
    }
    if (p_[i_] == '[') {
      Ranges nested;
      bool negated = false;
      if (!parse_class(nested, negated)) return false;
      acc = united(std::move(acc), negated ? complement(nested) : nested);
      return true;
    }
    uint32_t lo = 0;
    bool is_set = false;
    Ranges set;
    if (!single(lo, is_set, set)) return false;
    // A set never starts a range, so in "[\d-a]" the "-" is read next as a literal of its own.
    if (is_set) {
      acc = united(std::move(acc), set);
      return true;
    }
    // A range: "-" followed by something other than the class end or another "-".
    if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']' && p_[i_ + 1] != '-') {
      ++i_;
      uint32_t hi = 0;
      if (!single(hi, is_set, set)) return false;
      if (is_set) return fail("invalid range boundary, must be a literal", begin, i_);
      if (hi < lo) return fail("invalid character class range, the start must be <= the end", begin, i_);
      acc = united(std::move(acc), Ranges{{lo, hi}});
      return true;
    }
    (void)class_open;
    acc = united(std::move(acc), Ranges{{lo, lo}});
    return true;
  }

  // "[...]" at i_, with nested classes and the operators &&, -- and ~~, into one set.
  bool parse_class(Ranges& result, bool& negated) {
    const size_t open = i_;
    ++i_;
    if (i_ < p_.size() && p_[i_] == '^') {
      negated = true;
      ++i_;
    }
    Ranges acc;
    bool first = true;
    std::optional<char> op;
    Ranges left;
    // Joins the finished left side with the operand just read. It runs at each operator and once
    // at the end, so operators have equal rank and work from left to right: "[a-z&&b-d--c]" gives
    // b-d first, then b and d.
    auto fold = [&]() {
      if (!op) return;
      if (*op == '&') acc = intersected(left, acc);
      else if (*op == '-') acc = subtracted(left, acc);
      else acc = symmetric(left, acc);
      op.reset();
    };
    while (true) {
      if (i_ >= p_.size()) return fail("unclosed character class", open, open + 1);
      const char c = p_[i_];
      // Only whitespace is skipped here; a "#" inside a class is a literal and starts no comment.
      if (flags_.verbose && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
        ++i_;
        continue;
      }
      // A "]" in first place is a literal, also after "^", so "[]a]" holds "]" and "a".
      if (c == ']' && !first) {
        ++i_;
        break;
      }
      std::string_view two = p_.substr(i_, 2);
      if (two == "&&" || two == "--" || two == "~~") {
        fold();
        left = std::move(acc);
        acc.clear();
        op = c;
        i_ += 2;
        // After an operator a "]" closes the class even with no right operand: "[a&&]" intersects
        // with nothing and is empty.
        first = false;
        continue;
      }
      if (c == ']' || (c == '-' && first)) {
        acc = united(std::move(acc), Ranges{{static_cast<uint32_t>(c), static_cast<uint32_t>(c)}});
        ++i_;
        first = false;
        continue;
      }
      first = false;
      if (!class_item(acc, open)) return false;
    }
    fold();
    // The "^" is not applied here but reported through `negated`, so it covers the result of all
    // the operators. The flag is only ever set, so callers pass it in as false.
    result = std::move(acc);
    return true;
  }

  static constexpr const char* kLookAround = "look-around, including look-ahead and look-behind, is not supported";

  std::string_view p_;
  size_t i_ = 0;
  Flags flags_;
  std::vector<Frame> frames_;
  // One entry for each open group, pushed and popped together with frames_, which has the bottom
  // frame in addition.
  std::vector<size_t> group_starts_;
  size_t atom_start_ = std::string::npos;
  int atom_depth_ = 0;
  bool quantified_ = false;
};

RE2::Options engine_options() {
  RE2::Options options;
  options.set_log_errors(false);
  // RE2 gives about two thirds of its budget to the compiled program: that part is the
  // size limit, the rest the automata's cache.
  options.set_max_mem(kSizeLimit * 3 / 2);
  return options;
}

// The RE2 text of the shared wildcard translations: a glob's literal characters escaped.
bool append_escaped(std::string& re, char c) {
  switch (c) {
    // "[" and "]" are not listed, so "[ab]" in a wildcard reaches the result as a class. "*" and
    // "?" are handled by the callers first. A backslash is a literal, so "\*" means a backslash
    // followed by a wildcard.
    case '$': case '(': case ')': case '+': case '.': case '\\': case '^': case '{': case '|': case '}':
      re.push_back('\\');
      re.push_back(c);
      return true;
    default:
      return false;
  }
}

std::string size_fault() { return "Compiled regex exceeds size limit of " + std::to_string(kSizeLimit) + " bytes."; }

}  // namespace

// Defined here and not in the header because the unique_ptr members need the complete RE2 and
// PatternVm types to destroy what they own.
CompiledPattern::CompiledPattern() = default;
CompiledPattern::CompiledPattern(CompiledPattern&&) noexcept = default;
CompiledPattern::~CompiledPattern() = default;

// Call it only on a pattern that is ok(), since a faulty one has no machine to run. The groups RE2
// fills in point into `subject`, which must outlive them.
bool CompiledPattern::match(std::string_view subject, size_t from, re2::StringPiece* groups, int n) const {
  if (vm) return vm->match(subject, from, groups, n);
  const re2::StringPiece text(subject.data(), subject.size());
  return re->Match(text, from, subject.size(), RE2::UNANCHORED, groups, n);
}

PatternTranslation translate_pattern(std::string_view pattern) {
  Translator t(pattern);
  PatternTranslation result;
  if (!t.run()) {
    // `text` serves both outcomes: the fault description here, the RE2 pattern below. Check `ok`
    // before using it.
    result.text = describe(pattern, t.fault);
    return result;
  }
  result.ok = true;
  result.text = std::move(t.out);
  result.groups = t.groups;
  result.names = std::move(t.names);
  result.boundaries = std::move(t.boundaries);
  return result;
}

CompiledPattern compile_pattern(std::string_view pattern) {
  CompiledPattern compiled;
  PatternTranslation t = translate_pattern(pattern);
  if (!t.ok) {
    compiled.fault = std::move(t.text);
    return compiled;
  }
  auto re = std::make_unique<RE2>(t.text, engine_options());
  if (!re->ok()) {
    // The translator puts no bound on repeat counts beyond their nine digits. "a{2000}" gets
    // through it, is refused by RE2 as too large a repeat, and is reported as a size fault.
    if (re->error_code() == RE2::ErrorPatternTooLarge || re->error_code() == RE2::ErrorRepeatSize) {
      compiled.fault = size_fault();
    } else {
      compiled.fault = "regex parse error:\n    " + std::string(pattern) + "\nerror: " + re->error();
    }
    return compiled;
  }
  // One Unicode boundary is enough to need the other machine. With ASCII boundaries only, or none,
  // RE2 does the matching itself.
  if (std::find(t.boundaries.begin(), t.boundaries.end(), true) != t.boundaries.end()) {
    compiled.vm = PatternVm::compile(t.text, t.boundaries, unicode_word(), kSizeLimit / kVmInstructionBytes);
    if (!compiled.vm) {
      compiled.fault = size_fault();
      return compiled;
    }
  }
  // Set last, because ok() tests this pointer: the returns above leave it null.
  compiled.re = std::move(re);
  compiled.groups = t.groups;
  compiled.names = std::move(t.names);
  return compiled;
}

std::string glob_to_regex(std::string_view pattern) {
  std::string re = "^";
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Goes byte by byte. The characters with a meaning here are all ASCII, so multi-byte
    // characters are copied unchanged.
    char c = pattern[i];
    if (c == '*') {
      if (i + 2 < pattern.size() && pattern[i + 1] == '*' && pattern[i + 2] == '/') {
        re += "(?:.*/)?";
        i += 2;
      } else if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
        re += ".*";
        i += 1;
      } else {
        re += "[^/]*";
      }
    } else if (c == '?') {
      re += "[^/]";
    } else if (!append_escaped(re, c)) {
      re.push_back(c);
    }
  }
  re += '$';
  return re;
}

// Has no special case for "**", which gives ".*" twice and matches the same as one. "a*.txt"
// becomes "^a.*\.txt$".
std::string match_to_regex(std::string_view pattern) {
  std::string re = "^";
  for (char c : pattern) {
    if (c == '*') {
      re += ".*";
    } else if (c == '?') {
      re.push_back('.');
    } else if (!append_escaped(re, c)) {
      re.push_back(c);
    }
  }
  re += '$';
  return re;
}

}  // namespace vemo
