// std.re's front end: its translation and fault texts, and the answers of the
// real binary against Python's re on patterns where both define the same result.
#include "re/re_module.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "native/pattern_vm.h"
#include "native/patterns.h"
#include "unit/cli/run_binary.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

// What reaches RE2: the dialect's own forms rewritten, everything else as written.
TEST(StdRe, FrontEndTranslatesTheDialect) {
  struct Row {
    const char* pattern;
    const char* re2;
  };
  const Row rows[] = {
      {"(?P<a>x)(?<b>y)", "(x)(y)"},        // names are resolved here, RE2 sees plain groups
      {"(?x) a b # c\n", "ab"},              // verbose layout is removed
      {"(?ix:a b)", "(?i:ab)"},              // x is ours, i is RE2's
      {"(?-u)\\d", "[\\x{30}-\\x{39}]"},     // ASCII classes without Unicode
      {"a**", "(?:a*)*"},                    // a repeated repetition gets a group
      {"\\.\\#", "\\x{2e}\\x{23}"},          // escaped punctuation becomes code points
      {"[a-c--b]", "[\\x{61}\\x{63}]"},      // class set operations are computed
      {"[^\\n]", "[^\\x{a}]"},               // negation stays RE2's, for case folding
  };
  for (const Row& row : rows) {
    PatternTranslation t = translate_pattern(row.pattern);
    EXPECT_TRUE(t.ok) << row.pattern << ": " << t.text;
    EXPECT_EQ(t.text, row.re2) << row.pattern;
  }
  PatternTranslation digits = translate_pattern("\\d");
  EXPECT_NE(digits.text.find("\\x{660}-\\x{669}"), std::string::npos) << "Arabic-Indic digits are \\d";
  PatternTranslation named = translate_pattern("(a)(?P<x>b)(?:c)(d)");
  EXPECT_EQ(named.groups, 3);
  EXPECT_EQ(named.names.at("x"), 2);
}

TEST(StdRe, FaultsMarkTheirSpanByCharacters) {
  PatternTranslation t = translate_pattern("éé(?=x)");
  ASSERT_FALSE(t.ok);
  EXPECT_EQ(t.text,
            "regex parse error:\n    éé(?=x)\n      ^^^\n"
            "error: look-around, including look-ahead and look-behind, is not supported");
  PatternTranslation lines = translate_pattern("a\n(b");
  EXPECT_EQ(lines.text, "regex parse error:\n    a\n    (b\n    ^\nerror: unclosed group");
}

// A pattern of the dialect drawn at random: every operator, flag and assertion the
// translation hands RE2, nested a little. No loop repeats a part that can match the empty
// text: there RE2's answer hangs on what stands before the loop ("()(?:a|)*" takes the
// "a" that "(?:a|)*" leaves), which no other engine follows.
class PatternDraw {
 public:
  explicit PatternDraw(uint32_t seed) : rng_(seed) {}

  std::string pattern() {
    static const char* flags[] = {"", "", "(?i)", "(?m)", "(?s)", "(?U)", "(?-u)"};
    return flags[pick(7)] + alternation(2).text;
  }
  // A subject of the characters the patterns test; non-ASCII ones only when asked.
  std::string subject(bool unicode) {
    static const char* ascii[] = {"a", "A", "b", " ", "_", "1", "\n", "."};
    static const char* wide[] = {"é", "É", "ſ", "S", "s", "\u212a", "k", "٣", "e\u0301"};
    std::string out;
    for (int n = pick(9); n > 0; --n) out += unicode && pick(2) ? wide[pick(9)] : ascii[pick(8)];
    return out;
  }

 private:
  struct Part {
    std::string text;
    bool nullable;
  };

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Part alternation(int depth) {
    Part out = concatenation(depth);
    if (pick(4) == 0) {
      Part other = concatenation(depth);
      out = {out.text + "|" + other.text, out.nullable || other.nullable};
    }
    return out;
  }
  Part concatenation(int depth) {
    struct Quantifier {
      const char* text;
      bool loops, may_skip;
    };
    static const Quantifier quantifiers[] = {
        {"", false, false},   {"", false, false},    {"", false, false},  {"*", true, true},
        {"+", true, false},   {"?", false, true},    {"*?", true, true},  {"+?", true, false},
        {"??", false, true},  {"{2}", false, false}, {"{1,2}", false, false}, {"{0,}?", true, true}};
    Part out{"", true};
    for (int n = pick(3) + 1; n > 0; --n) {
      Part a = atom(depth);
      const Quantifier& q = quantifiers[pick(12)];
      if (q.loops && a.nullable) continue;
      out = {out.text + a.text + q.text, out.nullable && (a.nullable || q.may_skip)};
    }
    return out;
  }
  Part atom(int depth) {
    // RE2 takes milliseconds over the Unicode classes, so they come seldom; their ASCII
    // forms stand in.
    static const char* atoms[] = {"a", "b", "é", "s", "k", ".", "[[:word:]]", "[^[:word:]]", "[[:digit:]]",
                                  "[[:space:]]", "[ab]", "[^a]", "[a-zé]", " ", "\\b", "\\B", "^", "$",
                                  "\\A", "\\z"};
    static const char* unicode_classes[] = {"\\w", "\\W", "\\d", "\\s"};
    if (pick(24) == 0) return {unicode_classes[pick(4)], false};
    if (depth > 0) {
      static const char* opens[] = {"(", "(?:", "(?i:"};
      if (int k = pick(8); k < 3) {
        Part inner = alternation(depth - 1);
        return {opens[k] + inner.text + ")", inner.nullable};
      }
    }
    const int k = pick(20);
    return {atoms[k], k >= 14};
  }

  std::mt19937 rng_;
};

// The word-boundary machine answers as RE2 does, from every start and for every group:
// on any subject for patterns without \b or \B, and on ASCII subjects for those with
// them, where Unicode and ASCII word characters are the same.
TEST(StdRe, BoundaryMachineMatchesAsRe2Does) {
  const CodePointRanges ascii_word = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
  RE2::Options quiet;
  quiet.set_log_errors(false);
  quiet.set_max_mem(1 << 20);
  PatternDraw draw(54);
  int compared = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string pattern = draw.pattern();
    PatternTranslation t = translate_pattern(pattern);
    if (!t.ok) continue;
    RE2 re(t.text, quiet);
    if (!re.ok()) continue;
    auto vm = PatternVm::compile(t.text, t.boundaries, ascii_word, 1 << 20);
    ASSERT_TRUE(vm) << pattern << " -> " << t.text;
    const int n = 1 + t.groups;
    for (int k = 0; k < 10; ++k) {
      const std::string s = draw.subject(t.boundaries.empty());
      for (size_t from = 0; from <= s.size(); ++from) {
        if (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) continue;
        std::vector<re2::StringPiece> want(n), got(n);
        const bool found = re.Match(s, from, s.size(), RE2::UNANCHORED, want.data(), n);
        ASSERT_EQ(vm->match(s, from, got.data(), n), found) << pattern << " on \"" << s << "\" from " << from;
        for (int g = 0; found && g < n; ++g) {
          const long want_at = want[g].data() ? want[g].data() - s.data() : -1;
          const long got_at = got[g].data() ? got[g].data() - s.data() : -1;
          ASSERT_EQ(got_at, want_at) << pattern << " on \"" << s << "\" from " << from << ", group " << g;
          ASSERT_EQ(got[g].size(), want[g].size()) << pattern << " on \"" << s << "\" from " << from << ", group " << g;
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 5000);
}

// (?i) folds as RE2 folds: the orbits of simple case folding, not full folding.
TEST(StdRe, CaseFoldingTakesWholeOrbits) {
  auto has = [](const CodePointRanges& set, uint32_t c) {
    for (const auto& [lo, hi] : set)
      if (lo <= c && c <= hi) return true;
    return false;
  };
  const CodePointRanges k = case_folded({{'k', 'k'}});
  EXPECT_TRUE(has(k, 'K') && has(k, 0x212A)) << "k, K and the Kelvin sign are one orbit";
  const CodePointRanges sharp = case_folded({{0xDF, 0xDF}});
  EXPECT_TRUE(has(sharp, 0x1E9E)) << "capital sharp s folds to sharp s";
  EXPECT_FALSE(has(sharp, 's')) << "sharp s is not s under simple folding";
  EXPECT_EQ(case_folded({{'1', '9'}}), (CodePointRanges{{'1', '9'}}));
}

// Python's re and std.re agree where both define the answer: no empty match right after
// another match, \s, \w and \b only on characters both classify alike.
constexpr const char* kCases = R"json([
  ["\\d+", "a1b22c333 \u0663\u0664"],
  ["\\w+", "na\u00efve caf\u00e9, \u65e5\u672c\u8a9e! x_y"],
  ["[a-c]+|z", "abcxyzcab"],
  ["(\\w+)@(\\w+)\\.com", "bob@example.com, al@x.com"],
  ["(a)(b)?", "a ab"],
  ["(?i)hello", "Hello HELLO hello"],
  ["(?m)^\\w+$", "one\ntwo\nthree"],
  ["(?s)<.+?>", "<a\nb><c>"],
  ["\\bcat\\b", "cat concat cat."],
  ["", "abc"],
  ["[^aeiou\\s]+", "hello world"],
  ["(\\d{4})-(\\d{2})-(\\d{2})", "2024-03-05 and 1999-12-31"],
  ["a|ab", "abab"],
  ["(?:ab)+?", "ababab"],
  [".", "\u00e9\u65e5\n"],
  ["(?P<year>\\d+)", "in 1999"],
  ["colou?r", "color colour"],
  ["\\$\\d+(?:\\.\\d\\d)?", "$5 $12.50 $x"],
  ["(a|b)*c", "ababc abc c"],
  [",\\s*", "a, b,c,"],
  ["\\s+", "a \t\nb  c"],
  ["(?i)\u00c9t\u00c9", "\u00e9t\u00e9 \u00c9T\u00c9"],
  ["x{2,3}", "xxxxxxx"],
  ["(?x) \\d+ \\s* # digits\n [a-z]", "12 a 7b"],
  ["[\\d\\-]+", "tel: 555-1234"],
  ["(a)|(b)", "ab"],
  ["\\b\u00e9\\w*", "\u00e9t\u00e9 caf\u00e9"],
  ["\\b\\w+\\b", "na\u00efve caf\u00e9 \u65e5\u672c\u8a9e"],
  ["\\B\u00e9", "\u00e9t\u00e9 caf\u00e9"],
  ["(\\w+)\\b", "gr\u00f6\u00dfe ma\u00df"],
  ["\\b", "\u00e9-\u00e8 x"],
  ["(?i)\\b\u00c9T\u00c9\\b", "un \u00e9t\u00e9, \u00c9T\u00c9s"]
])json";

constexpr const char* kOurs = R"vemo(import std.re
import std.fs
for c in json_decode(fs.read("cases.json")) {
  let p = c[0]
  let s = c[1]
  print(json_encode([re.find_all(p, s), re.captures_all(p, s), re.split(p, s), re.test(p, s), re.find(p, s)]))
}
)vemo";

constexpr const char* kPython = R"py(
import json, re, sys
cases = json.load(open("cases.json"))
ours = [json.loads(line) for line in open("ours.txt")]
bad = 0
for (p, s), got in zip(cases, ours):
    ms = list(re.finditer(p, s))
    pieces, at = [], 0
    for m in ms:
        pieces.append(s[at:m.start()])
        at = m.end()
    pieces.append(s[at:])
    want = [[m.group(0) for m in ms], [[m.group(0)] + [g or "" for g in m.groups()] for m in ms], pieces,
            bool(ms), ms[0].group(0) if ms else None]
    if want != got:
        bad += 1
        print("differ:", json.dumps([p, s]), "python:", json.dumps(want), "vemo:", json.dumps(got))
print("compared", len(cases) if len(ours) == len(cases) else "a different number of", "cases")
sys.exit(1 if bad else 0)
)py";

TEST(StdRe, AgreesWithPythonsRe) {
  const fs::path dir = fs::temp_directory_path() / ("vemo-re-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "cases.json") << kCases;
  std::ofstream(dir / "ours.vemo") << kOurs;
  test::BinaryRun ours = test::run_vemo_in(dir.string(), {"run", "ours.vemo"});
  ASSERT_EQ(ours.status, 0) << ours.err;
  std::ofstream(dir / "ours.txt") << ours.out;
  test::BinaryRun python = test::run_program_in("/usr/bin/python3", dir.string(), {"-c", kPython});
  EXPECT_EQ(python.status, 0) << python.out << python.err;
  EXPECT_EQ(python.out, "compared 32 cases\n") << python.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vemo
