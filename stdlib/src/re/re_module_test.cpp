// std.re's export map, the front end's translation and fault texts, and the answers of the
// real binary against Python's re on patterns where both define the same result.
#include "re/re_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness/std_module.h"
#include "native/patterns.h"
#include "unit/cli/run_binary.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

TEST(StdRe, MembersInOrderWithInternalNamesAndArities) {
  std::string listing;
  for (const ValueMap::Entry& e : test::std_module("std.re")) {
    ASSERT_TRUE(e.value.is(Tag::NativeFn)) << e.key;
    const NativeFnObj& fn = e.value.as_native();
    EXPECT_EQ(fn.name, "re_" + e.key);
    EXPECT_EQ(fn.accepts_named, 0) << e.key;
    listing += e.key + "/" + std::to_string(fn.arity) + " ";
  }
  EXPECT_EQ(listing, "test/2 find/2 find_all/2 captures/2 split/2 replace/3 captures_all/2 replace_first/3 ");
}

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

// Python's re and std.re agree where both define the answer: no empty match right after
// another match, \s and \w only on characters both classify alike, \b only over ASCII.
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
  ["(a)|(b)", "ab"]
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
  EXPECT_EQ(python.out, "compared 26 cases\n") << python.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vemo
