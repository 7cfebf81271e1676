// The program is Thompson's: one instruction per character test, splits that try their
// first branch first, saves of capture positions and zero-width assertions. The text it is
// built from is the front end's output, which RE2 has already accepted, so the reader here
// only meets the plain forms the front end writes.
#include "native/pattern_vm.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <string>

#include "support/utf8.h"

namespace vemo {

namespace {

// Marks a capture slot that nothing has written; 0 would not do, since it is a real offset into
// the subject.
constexpr size_t kUnset = static_cast<size_t>(-1);

enum class Op : uint8_t { Char, Set, Any, AnyButNewline, Split, Jump, Save, Assert, Match };

// The reader settles each anchor and boundary into one of these while it knows the flags in force,
// so matching consults no flags.
enum class Assertion : uint8_t {
  BeginText,
  EndText,
  BeginLine,
  EndLine,
  WordBoundary,
  NotWordBoundary,
  AsciiWordBoundary,
  AsciiNotWordBoundary
};

struct Inst {
  Op op;
  Assertion assertion = Assertion::BeginText;
  uint32_t arg = 0;  // Char: the code point; Set: its index; Save: the slot
  int x = 0;         // Split: the branch tried first; Jump: the target
  int y = 0;         // Split: the other branch
};

// Tests membership by bitmap below 128 and by binary search above, so `ranges` must be sorted by
// start and must not overlap.
struct CharSet {
  CodePointRanges ranges;
  uint64_t ascii[2] = {0, 0};

  explicit CharSet(CodePointRanges r) : ranges(std::move(r)) {
    for (const auto& [lo, hi] : ranges)
      for (uint32_t c = lo; c <= hi && c < 128; ++c) ascii[c >> 6] |= uint64_t{1} << (c & 63);
  }
  bool contains(uint32_t c) const {
    if (c < 128) return (ascii[c >> 6] >> (c & 63)) & 1;
    // The key sorts after a range that starts at c, so the entry before `it` is the last one with
    // lo <= c. With ranges 200-300 and 400-500, c = 350 lands on 400-500, and the range before it
    // ends at 300, too early.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(c, kMaxCodePoint + 1));
    return it != ranges.begin() && std::prev(it)->second >= c;
  }
};

struct Flags {
  bool fold = false;        // i
  bool multi_line = false;  // m
  bool dot_all = false;     // s
  bool lazy = false;        // U

  // repetition() compares flags as a whole, so in (?i:x*)* the inner star, written under another
  // fold setting, is not merged with the outer one.
  bool operator==(const Flags&) const = default;
};

// The syntax tree of the translated text, its repetitions in the shapes RE2 gives them:
// a counted one is spelled out in copies and the three plain ones, so that the program
// tries its ways in RE2's order also where a repeated part can match the empty text.
struct Node {
  enum class Kind : uint8_t { Empty, Set, Any, AnyButNewline, Assert, Concat, Alternate, Star, Plus, Quest, Capture };
  Kind kind = Kind::Empty;
  CodePointRanges set;
  Assertion assertion = Assertion::BeginText;
  std::vector<Node> subs;
  bool greedy = true;  // Star, Plus, Quest
  Flags flags;         // Star, Plus, Quest: those in force where it was written
  int group = 0;       // Capture

  bool repeats() const { return kind == Kind::Star || kind == Kind::Plus || kind == Kind::Quest; }
  // Tells whether the node can match the empty text, which decides how compile() lays out a star.
  // The default covers Empty, Assert, Star and Quest, which can succeed without consuming a
  // character.
  bool nullable() const {
    switch (kind) {
      case Kind::Set: case Kind::Any: case Kind::AnyButNewline: return false;
      case Kind::Concat: return std::all_of(subs.begin(), subs.end(), [](const Node& n) { return n.nullable(); });
      case Kind::Alternate: return std::any_of(subs.begin(), subs.end(), [](const Node& n) { return n.nullable(); });
      case Kind::Plus: case Kind::Capture: return subs[0].nullable();
      default: return true;
    }
  }
};

// x** is x*, and a repetition of another plain one (x+?, x?*, ...) is x*, as RE2 squashes
// them when their flags agree.
Node repetition(Node::Kind kind, Node sub, bool greedy, const Flags& flags) {
  // A Capture does not count as a repetition here, so (x*)* keeps both loops and its group is
  // still recorded.
  if (sub.repeats() && sub.greedy == greedy && sub.flags == flags) {
    if (sub.kind != kind) sub.kind = Node::Kind::Star;
    return sub;
  }
  Node n;
  n.kind = kind;
  n.greedy = greedy;
  n.flags = flags;
  n.subs.push_back(std::move(sub));
  return n;
}

Node concat(std::vector<Node> subs) {
  // A single item passes through unwrapped, which lets repetition() see the bare x* inside
  // (?:x*)*.
  if (subs.size() == 1) return std::move(subs.front());
  Node n;
  n.kind = subs.empty() ? Node::Kind::Empty : Node::Kind::Concat;
  n.subs = std::move(subs);
  return n;
}

// x{n,m} as RE2 spells it out: x{0,} is x*, x{1,} is x+, x{3,} is xxx+, x{2,5} is
// xx(x(x(x)?)?)?.
Node counted(const Node& x, int min, int max, bool greedy, const Flags& flags) {
  using Kind = Node::Kind;
  if (max < 0) {
    if (min == 0) return repetition(Kind::Star, x, greedy, flags);
    // A min of 0 has returned above, so min - 1 cannot go below zero; x{1,} makes no copies and is
    // just x+.
    std::vector<Node> copies(static_cast<size_t>(min - 1), x);
    copies.push_back(repetition(Kind::Plus, x, greedy, flags));
    return concat(std::move(copies));
  }
  if (max == 0) return Node{};
  if (min == 1 && max == 1) return x;
  // Copies of a capture share its group number: (a){3} writes the same two slots three times, and
  // the last copy's positions remain.
  std::vector<Node> copies(static_cast<size_t>(min), x);
  if (max > min) {
    Node suffix = repetition(Kind::Quest, x, greedy, flags);
    // For {2,5} the suffix starts as x?, k = 3 makes it (x(x)?)? and k = 4 wraps it once more.
    // Nested like this, a later optional copy is tried only once the one before it has matched.
    for (int k = min + 1; k < max; ++k) suffix = repetition(Kind::Quest, concat({x, std::move(suffix)}), greedy, flags);
    copies.push_back(std::move(suffix));
  }
  return concat(std::move(copies));
}

// Recursive descent over the text with `i_` as the one cursor: alternation() calls
// concatenation(), that calls atom(), and group() goes back to alternation(). A false from one
// step is passed up and ends the read, with the tree left half built.
class Reader {
 public:
  Reader(std::string_view text, const std::vector<bool>& unicode_boundaries)
      : t_(text), unicode_(unicode_boundaries) {}

  bool read(Node& out) {
    if (!alternation(out)) return false;
    // A stray ")" ends alternation() at the top level too, so text left over here makes the read
    // fail.
    return i_ == t_.size();
  }

 private:
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }

  bool alternation(Node& out) {
    std::vector<Node> branches(1);
    if (!concatenation(branches.back())) return false;
    while (at('|')) {
      ++i_;
      branches.emplace_back();
      if (!concatenation(branches.back())) return false;
    }
    if (branches.size() == 1) {
      out = std::move(branches.front());
    } else {
      out.kind = Node::Kind::Alternate;
      out.subs = std::move(branches);
    }
    return true;
  }

  bool concatenation(Node& out) {
    std::vector<Node> items;
    while (i_ < t_.size() && !at('|') && !at(')')) {
      const char c = t_[i_];
      // A quantifier rewrites the last item in place: in ab* the star takes b alone. With no item
      // before it, the read fails.
      if (c == '*' || c == '+' || c == '?' || c == '{') {
        if (items.empty() || !quantifier(items.back())) return false;
        continue;
      }
      // An empty item is normally dropped, but it stays when a quantifier follows, so that in
      // a(?:)* the star takes the empty group and not the a.
      Node item;
      if (!atom(item)) return false;
      // A flag group leaves nothing to match.
      if (item.kind != Node::Kind::Empty || at('*') || at('+') || at('?') || at('{')) items.push_back(std::move(item));
    }
    out = concat(std::move(items));
    return true;
  }

  bool number(int& n) {
    // At most nine digits are taken, which keeps n within int; a tenth stays unread and makes
    // quantifier()'s test for "}" fail.
    size_t start = i_;
    n = 0;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9' && i_ - start < 9) n = n * 10 + (t_[i_++] - '0');
    return i_ > start;
  }

  bool quantifier(Node& operand) {
    const char c = t_[i_++];
    // A max of -1 means no upper bound to counted(): {2} gives 2 and 2, {2,} gives 2 and -1, {2,5}
    // gives 2 and 5.
    int min = 0, max = -1;
    if (c == '{') {
      if (!number(min)) return false;
      max = min;
      if (at(',')) {
        ++i_;
        max = -1;
        if (!at('}') && !number(max)) return false;
      }
      if (!at('}')) return false;
      ++i_;
    }
    bool lazy = false;
    if (at('?')) {
      ++i_;
      lazy = true;
    }
    // The U flag swaps the meaning of the trailing "?": x* without U and x*? under U are both
    // greedy, while having just one of the two makes the repetition lazy.
    const bool greedy = lazy == flags_.lazy;
    Flags flags = flags_;
    // The stored flag holds the outcome and not the spelling, so (?U:x*?)* finds equal flags in
    // repetition() and becomes x*.
    flags.lazy = !greedy;
    if (c == '{') {
      operand = counted(operand, min, max, greedy, flags);
    } else {
      const Node::Kind kind = c == '*' ? Node::Kind::Star : c == '+' ? Node::Kind::Plus : Node::Kind::Quest;
      operand = repetition(kind, std::move(operand), greedy, flags);
    }
    return true;
  }

  uint32_t utf8() { return utf8_decode(t_, i_); }

  bool hex_code_point(uint32_t& cp) {
    if (t_.substr(i_, 3) != "\\x{") return false;
    i_ += 3;
    cp = 0;
    while (i_ < t_.size() && t_[i_] != '}') {
      const char h = t_[i_++];
      const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      // The size test comes before the multiplication, which keeps cp * 16 within 32 bits however
      // many digits follow.
      if (d < 0 || cp > kMaxCodePoint) return false;
      cp = cp * 16 + static_cast<uint32_t>(d);
    }
    if (!at('}')) return false;
    ++i_;
    return true;
  }

  void literal(Node& out, uint32_t cp) {
    out.kind = Node::Kind::Set;
    out.set = {{cp, cp}};
    // Under (?i) a literal can grow into a class: k becomes K, k and U+212A, for which compile()
    // emits a Set instead of a Char.
    if (flags_.fold) out.set = case_folded(out.set);
  }

  void assertion(Node& out, Assertion a) {
    out.kind = Node::Kind::Assert;
    out.assertion = a;
  }

  bool atom(Node& out) {
    const char c = t_[i_];
    switch (c) {
      case '(':
        return group(out);
      case '[':
        return char_class(out);
      case '.':
        ++i_;
        out.kind = flags_.dot_all ? Node::Kind::Any : Node::Kind::AnyButNewline;
        return true;
      case '^':
        ++i_;
        assertion(out, flags_.multi_line ? Assertion::BeginLine : Assertion::BeginText);
        return true;
      case '$':
        ++i_;
        assertion(out, flags_.multi_line ? Assertion::EndLine : Assertion::EndText);
        return true;
      case '\\': {
        if (i_ + 1 >= t_.size()) return false;
        const char e = t_[i_ + 1];
        if (e == 'x') {
          uint32_t cp = 0;
          if (!hex_code_point(cp)) return false;
          literal(out, cp);
          return true;
        }
        i_ += 2;
        if (e == 'A') {
          assertion(out, Assertion::BeginText);
        } else if (e == 'z') {
          assertion(out, Assertion::EndText);
        } else if (e == 'b' || e == 'B') {
          // Entries are used up in the order \b and \B stand in the text, and running out fails
          // the read. Copies made by counted() reuse the settled assertion, so a repeated \b takes
          // one entry, not one per copy.
          if (boundary_ >= unicode_.size()) return false;
          const bool unicode = unicode_[boundary_++];
          assertion(out, e == 'b' ? (unicode ? Assertion::WordBoundary : Assertion::AsciiWordBoundary)
                                  : (unicode ? Assertion::NotWordBoundary : Assertion::AsciiNotWordBoundary));
        } else {
          return false;
        }
        return true;
      }
      default:
        literal(out, utf8());
        return true;
    }
  }

  bool flag_letters(Flags& f) {
    // A "-" turns off the letters after it: i-s sets fold and clears dot_all. The loop stops on
    // ")" or ":" without consuming it, since group() tells (?i) from (?i:x) by that character.
    bool on = true;
    while (i_ < t_.size() && t_[i_] != ')' && t_[i_] != ':') {
      const char c = t_[i_++];
      switch (c) {
        case '-': on = false; break;
        case 'i': f.fold = on; break;
        case 'm': f.multi_line = on; break;
        case 's': f.dot_all = on; break;
        case 'U': f.lazy = on; break;
        default: return false;
      }
    }
    return i_ < t_.size();
  }

  bool group(Node& out) {
    ++i_;
    // Saved before the letters are read, so that the flags in force outside come back after the
    // group. The early return for (?flags) skips that restore; the enclosing group's own `outer`
    // then ends their reach.
    const Flags outer = flags_;
    bool capture = true;
    if (at('?')) {
      ++i_;
      capture = false;
      if (!flag_letters(flags_)) return false;
      if (at(')')) {
        // (?flags): they hold to the end of the enclosing group.
        ++i_;
        out.kind = Node::Kind::Empty;
        return true;
      }
      ++i_;  // ':'
    }
    Node inner;
    // The number is taken at the opening parenthesis, before the inside is read: in ((a)b) the
    // outer group is 1 and the inner one 2.
    const int group = capture ? ++groups_ : 0;
    if (!alternation(inner) || !at(')')) return false;
    ++i_;
    flags_ = outer;
    if (capture) {
      out.kind = Node::Kind::Capture;
      out.group = group;
      out.subs.push_back(std::move(inner));
    } else {
      out = std::move(inner);
    }
    return true;
  }

  bool char_class(Node& out) {
    ++i_;
    bool negated = false;
    if (at('^')) {
      ++i_;
      negated = true;
    }
    CodePointRanges set;
    while (!at(']')) {
      uint32_t lo = 0, hi = 0;
      if (!hex_code_point(lo)) return false;
      hi = lo;
      if (at('-')) {
        ++i_;
        if (!hex_code_point(hi)) return false;
      }
      set.emplace_back(lo, hi);
    }
    ++i_;
    // Ranges arrive in the order written, and case_folded() looks code points up by binary search,
    // so they are put in order first.
    set = normalized(std::move(set));
    // Folded first, then negated, as RE2 reads (?i)[^a].
    if (flags_.fold) set = case_folded(set);
    out.kind = Node::Kind::Set;
    // With the steps the other way round, (?i)[^a] would keep A in the complement, and folding
    // would then bring a back in.
    out.set = negated ? complement(set) : std::move(set);
    return true;
  }

  std::string_view t_;
  size_t i_ = 0;
  const std::vector<bool>& unicode_;
  size_t boundary_ = 0;
  int groups_ = 0;
  Flags flags_;
};

}  // namespace

// The code is laid out in one forward pass, and targets not yet known are filled in afterwards.
// They are indices into `code`, since the vector may move its elements as it grows.
struct PatternVm::Program {
  std::vector<Inst> code;
  std::vector<CharSet> sets;
  CharSet word{{}};
  CharSet ascii_word{{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}};
  size_t limit = 0;

  int pc() const { return static_cast<int>(code.size()); }
  // A program of exactly `limit` instructions still passes. compile() asks on entering each node,
  // so a tree with many copies is cut off soon after it goes past the limit.
  bool full() const { return code.size() > limit; }

  int emit(Inst inst) {
    code.push_back(inst);
    return pc() - 1;
  }

  bool compile(const Node& n) {
    if (full()) return false;
    switch (n.kind) {
      case Node::Kind::Empty:
        return true;
      case Node::Kind::Set:
        if (n.set.size() == 1 && n.set[0].first == n.set[0].second) {
          emit({Op::Char, Assertion::BeginText, n.set[0].first});
        } else {
          sets.emplace_back(n.set);
          emit({Op::Set, Assertion::BeginText, static_cast<uint32_t>(sets.size() - 1)});
        }
        return true;
      case Node::Kind::Any:
        emit({Op::Any});
        return true;
      case Node::Kind::AnyButNewline:
        emit({Op::AnyButNewline});
        return true;
      case Node::Kind::Assert:
        emit({Op::Assert, n.assertion});
        return true;
      case Node::Kind::Concat:
        for (const Node& sub : n.subs)
          if (!compile(sub)) return false;
        return true;
      case Node::Kind::Capture:
        emit({Op::Save, Assertion::BeginText, static_cast<uint32_t>(2 * n.group)});
        if (!compile(n.subs[0])) return false;
        emit({Op::Save, Assertion::BeginText, static_cast<uint32_t>(2 * n.group + 1)});
        return true;
      case Node::Kind::Alternate: {
        std::vector<int> exits;
        // Each branch but the last gets a split before it and a jump after it. With a|b starting
        // at 1: 1 is Split to 2 or 4, 2 is Char a, 3 is Jump to 5, 4 is Char b. The jumps wait in
        // `exits` until the end is known.
        for (size_t k = 0; k + 1 < n.subs.size(); ++k) {
          const int split = emit({Op::Split});
          code[split].x = pc();
          if (!compile(n.subs[k])) return false;
          exits.push_back(emit({Op::Jump}));
          code[split].y = pc();
        }
        if (!compile(n.subs.back())) return false;
        for (int j : exits) code[j].x = pc();
        return true;
      }
      case Node::Kind::Star:
        // As RE2 compiles it: a loop whose body can match the empty text is (x+)?, so
        // that the closure keeps its ways in order.
        if (n.subs[0].nullable()) return quest(n, [&] { return plus(n); });
        return star(n);
      case Node::Kind::Plus:
        return plus(n);
      case Node::Kind::Quest:
        return quest(n, [&] { return compile(n.subs[0]); });
    }
    return false;
  }

  // A split whose preferred branch is the body when greedy, the way on when lazy.
  void prefer(int split, int body, int on, bool greedy) {
    code[split].x = greedy ? body : on;
    code[split].y = greedy ? on : body;
  }

  bool star(const Node& n) {
    // For a* starting at 1: 1 is Split to 2 or 4, 2 is Char a, 3 is Jump back to 1, and the code
    // goes on at 4. A lazy star swaps the split's two targets.
    const int loop = emit({Op::Split});
    if (!compile(n.subs[0])) return false;
    Inst back{Op::Jump};
    back.x = loop;
    emit(back);
    prefer(loop, loop + 1, pc(), n.greedy);
    return true;
  }

  bool plus(const Node& n) {
    // The split comes after the body, so the body runs once before there is a choice: a+ at 1 is
    // Char a, then Split at 2 to 1 or 3.
    const int body = pc();
    if (!compile(n.subs[0])) return false;
    const int again = emit({Op::Split});
    prefer(again, body, pc(), n.greedy);
    return true;
  }

  template <class Body>
  bool quest(const Node& n, Body&& body) {
    // body() must emit its first instruction right after the split, since split + 1 is taken as
    // its address.
    const int split = emit({Op::Split});
    if (!body()) return false;
    prefer(split, split + 1, pc(), n.greedy);
    return true;
  }
};

namespace {

// Needs i < s.size(). match() moves on by `len`, which for a multi-byte character is the distance
// utf8_decode() advanced `next`.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  size_t next = i;
  const char32_t cp = utf8_decode(s, next);
  len = next - i;
  return cp;
}

// The character that ends just before `i`, or none at the start.
bool decode_before(std::string_view s, size_t i, uint32_t& cp) {
  if (i == 0) return false;
  const size_t start = utf8_char_start_before(s, i);
  size_t len = 0;
  cp = decode_at(s, start, len);
  // The character found has to end exactly at i; if it does not, as with malformed bytes, the
  // replacement character is reported instead of a neighbor that is not really adjacent.
  if (start + len != i) cp = kReplacementChar;
  return true;
}

// A list of threads at one position of the subject: `seen` marks every instruction its
// closure reached, so each is entered once a step, by the thread of highest priority.
struct ThreadList {
  // A sparse set: dense[0..seen) lists the visited instructions and sparse[pc] says where pc would
  // be. Old values may stay in both arrays, so reset() empties the set by zeroing `seen`, whatever
  // the program's size.
  std::vector<uint32_t> sparse, dense;
  uint32_t seen = 0;
  std::vector<int> pcs;
  // Holds one full set of slots per entry of `pcs`, in the same order, so thread t begins at t *
  // nslots.
  std::vector<size_t> slots;

  void reset(size_t instructions) {
    if (sparse.size() < instructions) {
      sparse.resize(instructions);
      dense.resize(instructions);
    }
    seen = 0;
    pcs.clear();
    slots.clear();
  }
  // An index from `sparse` counts only if it is below `seen` and `dense` points back. For pc 7 on
  // an empty set, 7 goes to dense[0] and `seen` becomes 1; a second visit finds it there and
  // returns false.
  bool visit(int pc) {
    const uint32_t i = sparse[static_cast<size_t>(pc)];
    if (i < seen && dense[i] == static_cast<uint32_t>(pc)) return false;
    sparse[static_cast<size_t>(pc)] = seen;
    dense[seen++] = static_cast<uint32_t>(pc);
    return true;
  }
};

// Work left for the closure in match(): either an instruction still to follow, with slot -1, or an
// old slot value to put back.
struct Pending {
  int pc;
  int slot;  // >= 0: restore this slot to `old` instead
  size_t old;
};

// Buffers that match() keeps from call to call. The call before may have run another program with
// another number of slots, so match() sets them up again each time.
struct Scratch {
  ThreadList lists[2];
  std::vector<Pending> stack;
  std::vector<size_t> working, best;
};

}  // namespace

PatternVm::PatternVm(std::unique_ptr<Program> program) : program_(std::move(program)) {}
// Defined here because the header only declares Program, and unique_ptr needs the complete type to
// delete it.
PatternVm::~PatternVm() = default;

std::unique_ptr<PatternVm> PatternVm::compile(std::string_view text, const std::vector<bool>& unicode_boundaries,
                                              const CodePointRanges& word, size_t max_instructions) {
  Node tree;
  Reader reader(text, unicode_boundaries);
  // Null also results when the text holds a form Reader does not take, or more boundaries than
  // `unicode_boundaries` has entries.
  if (!reader.read(tree)) return nullptr;
  auto program = std::make_unique<Program>();
  program->word = CharSet(word);
  program->limit = max_instructions;
  // Slots 0 and 1 hold the whole match. match() starts new threads at instruction 0, so this save
  // has to come first.
  program->emit({Op::Save, Assertion::BeginText, 0});
  if (!program->compile(tree)) return nullptr;
  program->emit({Op::Save, Assertion::BeginText, 1});
  program->emit({Op::Match});
  // The last nodes and the closing Save and Match have not been checked yet, so the size is tested
  // once more. The pattern a takes four instructions: Save, Char, Save, Match.
  if (program->full()) return nullptr;
  return std::make_unique<PatternVm>(std::move(program));
}

bool PatternVm::match(std::string_view s, size_t from, re2::StringPiece* groups, int n) const {
  const Program& p = *program_;
  // One pair is kept even when n is 0. Saves for groups past n are skipped in the closure, so
  // asking for fewer groups means less copying per thread.
  const size_t nslots = 2 * static_cast<size_t>(std::max(n, 1));
  thread_local Scratch scratch;
  ThreadList* current = &scratch.lists[0];
  ThreadList* next = &scratch.lists[1];
  current->reset(p.code.size());
  next->reset(p.code.size());
  scratch.working.assign(nslots, kUnset);
  scratch.best.assign(nslots, kUnset);
  std::vector<Pending>& stack = scratch.stack;
  std::vector<size_t>& working = scratch.working;

  auto is_word = [&](const CharSet& set, bool before, size_t pos) {
    uint32_t c = 0;
    if (before) {
      // Outside the subject there is no word character, so a subject that begins with a letter has
      // a boundary at 0.
      if (!decode_before(s, pos, c)) return false;
    } else {
      if (pos >= s.size()) return false;
      size_t len = 0;
      c = decode_at(s, pos, len);
    }
    return set.contains(c);
  };
  auto holds = [&](Assertion a, size_t pos) {
    switch (a) {
      // Positions count from the start of the subject, so a search with `from` at 3 does not meet
      // this assertion at 3.
      case Assertion::BeginText: return pos == 0;
      case Assertion::EndText: return pos == s.size();
      case Assertion::BeginLine: return pos == 0 || s[pos - 1] == '\n';
      case Assertion::EndLine: return pos == s.size() || s[pos] == '\n';
      case Assertion::WordBoundary:
      case Assertion::NotWordBoundary: {
        const bool edge = is_word(p.word, true, pos) != is_word(p.word, false, pos);
        return edge == (a == Assertion::WordBoundary);
      }
      case Assertion::AsciiWordBoundary:
      case Assertion::AsciiNotWordBoundary: {
        const bool edge = is_word(p.ascii_word, true, pos) != is_word(p.ascii_word, false, pos);
        return edge == (a == Assertion::AsciiWordBoundary);
      }
    }
    return false;
  };
  // Follows every empty-width way out of `start` in priority order; `working` holds the
  // slots of the way being followed and is restored on the way back.
  auto add = [&](ThreadList& list, int start, size_t pos) {
    stack.push_back({start, -1, 0});
    while (!stack.empty()) {
      const Pending top = stack.back();
      stack.pop_back();
      if (top.slot >= 0) {
        working[static_cast<size_t>(top.slot)] = top.old;
        continue;
      }
      int pc = top.pc;
      while (list.visit(pc)) {
        const Inst& in = p.code[static_cast<size_t>(pc)];
        if (in.op == Op::Jump) {
          pc = in.x;
        } else if (in.op == Op::Split) {
          // The second branch waits on the stack until all that the first one reaches has been
          // listed, which is how the order of `pcs` comes to be the order of priority.
          stack.push_back({in.y, -1, 0});
          pc = in.x;
        } else if (in.op == Op::Save) {
          if (in.arg < nslots) {
            // The old value goes on the stack above the branches already waiting and below those
            // pushed later. Later ones therefore see the new position, while earlier ones resume
            // after it has been undone.
            stack.push_back({0, static_cast<int>(in.arg), working[in.arg]});
            working[in.arg] = pos;
          }
          ++pc;
        } else if (in.op == Op::Assert) {
          if (!holds(in.assertion, pos)) break;
          ++pc;
        } else {
          // Instructions that test a character, and Match, end the closure: they become threads
          // with their own copy of the slots as they stand now.
          list.pcs.push_back(pc);
          list.slots.insert(list.slots.end(), working.begin(), working.end());
          break;
        }
      }
    }
  };

  bool matched = false;
  size_t pos = from;
  while (true) {
    // A new thread joins behind those already running, so an earlier start wins over a later one.
    // After a match no more are started, since they could only begin further right.
    if (!matched) {
      std::fill(working.begin(), working.end(), kUnset);
      add(*current, 0, pos);
    }
    // No thread left: a match is done, else the search goes on from the next character.
    if (current->pcs.empty() && (matched || pos >= s.size())) break;
    const bool at_end = pos >= s.size();
    size_t len = 0;
    const uint32_t c = at_end ? 0 : decode_at(s, pos, len);
    next->reset(p.code.size());
    for (size_t t = 0; t < current->pcs.size(); ++t) {
      const Inst& in = p.code[static_cast<size_t>(current->pcs[t])];
      // This points into current's slots and stays valid below because add() appends to next's, a
      // different vector.
      const size_t* slots = &current->slots[t * nslots];
      bool advance = false;
      switch (in.op) {
        case Op::Char: advance = !at_end && c == in.arg; break;
        case Op::Set: advance = !at_end && p.sets[in.arg].contains(c); break;
        case Op::Any: advance = !at_end; break;
        case Op::AnyButNewline: advance = !at_end && c != '\n'; break;
        // Threads ahead of this one are already in `next` and may replace the result later. For a*
        // on "aa" the greedy loop records ends 0, 1 and 2 in turn; for a*? Match comes first,
        // nothing is left to run, and the end stays 0.
        case Op::Match:
          matched = true;
          std::copy(slots, slots + nslots, scratch.best.begin());
          break;
        default: break;
      }
      // The threads after a match are the ones a backtracking engine would never reach.
      if (in.op == Op::Match) break;
      if (advance) {
        // add() reads its starting slots from `working`, so the thread's own captures are loaded
        // before its closure is followed.
        std::copy(slots, slots + nslots, working.begin());
        add(*next, current->pcs[t] + 1, pos + len);
      }
    }
    // At the end no thread can advance, and with n of 0 the caller wants just yes or no, so the
    // first match settles it.
    if (at_end || (matched && n == 0)) break;
    std::swap(current, next);
    pos += len;
  }
  // Without a match, `groups` is left untouched.
  if (!matched) return false;
  for (int g = 0; g < n; ++g) {
    // For (a)|b on "b", slots 2 and 3 were never written, so group 1 gets the empty piece with a
    // null pointer.
    const size_t a = scratch.best[2 * static_cast<size_t>(g)], b = scratch.best[2 * static_cast<size_t>(g) + 1];
    groups[g] = (a == kUnset || b == kUnset) ? re2::StringPiece() : re2::StringPiece(s.data() + a, b - a);
  }
  return true;
}

namespace {

// Every code point that simple case folding changes, by what it folds to: an orbit is a
// fold target and all that fold to it.
const std::map<uint32_t, std::vector<uint32_t>>& fold_orbits() {
  // Built on first use and then kept, because the loop goes through all code points;
  // initialization of a local static is safe across threads.
  static const std::map<uint32_t, std::vector<uint32_t>> orbits = [] {
    std::map<uint32_t, std::vector<uint32_t>> out;
    for (UChar32 c = 0; c <= static_cast<UChar32>(kMaxCodePoint); ++c) {
      const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      if (f == c) continue;
      auto& orbit = out[static_cast<uint32_t>(f)];
      // The target does not fold to itself as a change, so it is added when its orbit is first
      // met: K and U+212A both fold to k, giving k, K, U+212A.
      if (orbit.empty()) orbit.push_back(static_cast<uint32_t>(f));
      orbit.push_back(static_cast<uint32_t>(c));
    }
    return out;
  }();
  return orbits;
}

}  // namespace

CodePointRanges case_folded(const CodePointRanges& set) {
  // `set` must already be sorted and free of overlaps, since contains() searches it by bisection.
  const CharSet members(set);
  CodePointRanges out = set;
  for (const auto& [target, orbit] : fold_orbits()) {
    if (std::none_of(orbit.begin(), orbit.end(), [&](uint32_t c) { return members.contains(c); })) continue;
    // One member in the set brings in its whole orbit. The single-code-point ranges are appended
    // out of order and may repeat members of `set`, hence the normalized() below.
    for (uint32_t c : orbit) out.emplace_back(c, c);
  }
  return normalized(std::move(out));
}

}  // namespace vemo
