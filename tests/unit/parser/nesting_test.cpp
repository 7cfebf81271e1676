/*
 * Checks how the parser bounds recursion: how levels are counted, which message ends a parse that
 * goes too deep, and how an environment variable changes the limit. The sources are generated to a
 * known depth, so expected levels and columns can be worked out by hand. Small cases compare the
 * whole message, while those with 20000 repeats match only its stable parts.
 */
#include <gtest/gtest.h>

#include <regex>

#include "parse_text.h"
#include "support/env.h"

namespace vemo {
namespace {

constexpr const char* kLimitVar = "VEMO_MAX_PARSE_DEPTH";

class ParseNesting : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so an inherited or leftover limit would shift
  // the expected counts. Tests that never set the variable unset it twice, so removing an absent
  // variable has to succeed.
  void SetUp() override { EXPECT_TRUE(env_unset(kLimitVar).ok()); }
  void TearDown() override { EXPECT_TRUE(env_unset(kLimitVar).ok()); }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A literal inside `n` square brackets.
std::string brackets(int n) { return repeat("[", n) + "1" + repeat("]", n); }

// The number printed is the limit, not the level reached, and `col` is where the token one level
// too deep starts.
std::string expression_limit(uint64_t limit, int col) {
  return "Parse error: expression nests too deeply (over " + std::to_string(limit) +
         " levels) - is a bracket unbalanced? (line 1, col " + std::to_string(col) + ")";
}

bool parses(const std::string& source) { return static_cast<bool>(test::parse_source(source)); }

// The literal inside the brackets takes a level too: 127 + 1 = 128 fits, 128 + 1 = 129 does not.
// Column 129 is that literal, right after 128 opening brackets.
TEST_F(ParseNesting, DefaultLimitCountsTheStatementAndEachBracket) {
  EXPECT_TRUE(parses(brackets(127)));
  EXPECT_EQ(test::error_text(brackets(128)), expression_limit(128, 129));
}

// The deepest level a parse reached, in the levels the limit counts, holes included.
TEST_F(ParseNesting, NotesTellTheDeepestLevelReached) {
  // A hole continues the count of its string: in "{[[1]]}" the string is 1, the lists 2 and 3, the
  // literal 4. An `if` and its block take one level each, so the last row gives 2 + 2 + 1 = 5.
  const struct {
    std::string source;
    uint32_t deepest;
  } cases[] = {
      {"x", 1},
      {brackets(127), 128},
      {"1 + 2 + 3", 2},
      {"1 + 2 * 3", 3},
      {"- - 1", 3},
      {"f(1)\n[[[2]]]\ng(3)", 4},
      {"\"{[[1]]}\"", 4},
      {"sql { SELECT {[1]} }", 3},
      {"if a { if b { c } }", 5},
  };
  for (const auto& c : cases) {
    Lexer lexer(c.source);
    auto tokens = tokenize(lexer);
    ASSERT_TRUE(tokens.ok()) << c.source;
    ParseNotes notes;
    ASSERT_TRUE(parse_program(tokens.value(), &notes).ok()) << c.source;
    EXPECT_EQ(notes.deepest, c.deepest) << c.source;
  }
}

TEST_F(ParseNesting, LimitComesFromTheEnvironmentAtEveryParse) {
  // A leading plus is accepted. The second env_set must change the very next parse, so the limit
  // cannot be cached on first use.
  EXPECT_TRUE(env_set(kLimitVar, "+5").ok());
  EXPECT_TRUE(parses(brackets(4)));
  EXPECT_EQ(test::error_text(brackets(5)), expression_limit(5, 6));
  EXPECT_TRUE(env_set(kLimitVar, "7").ok());
  EXPECT_TRUE(parses(brackets(6)));
  EXPECT_EQ(test::error_text(brackets(7)), expression_limit(7, 8));
}

TEST_F(ParseNesting, InvalidLimitsFallBackTo128) {
  // Reading " 5" or "5x" in part would give a limit of 5, and 127 brackets would then fail. The
  // long run of nines does not fit in 64 bits.
  for (const char* value : {"0", "-5", " 5", "5x", "99999999999999999999", "", "+"}) {
    EXPECT_TRUE(env_set(kLimitVar, value).ok());
    EXPECT_TRUE(parses(brackets(127))) << value;
    EXPECT_EQ(test::error_text(brackets(128)), expression_limit(128, 129)) << value;
  }
}

TEST_F(ParseNesting, RightOperandsNestButChainsDoNot) {
  // A right operand sits one level below its operator, so in `1 + 2 * 3` the 3 is at level 3,
  // column 9. In `1 + 2 + 3` both right operands stay at level 2.
  EXPECT_TRUE(env_set(kLimitVar, "2").ok());
  EXPECT_EQ(test::error_text("1 + 2 * 3"), expression_limit(2, 9));
  EXPECT_TRUE(parses("1 + 2 + 3"));
  EXPECT_TRUE(parses("a.b(c)[d].e"));
}

TEST_F(ParseNesting, EachRoutineNamesItself) {
  EXPECT_TRUE(env_set(kLimitVar, "3").ok());
  // The routine that enters level 4 words the message. In `{ { x } }` a brace costs two levels,
  // expression then block, so the inner block is the fourth. In the interpolation row the lists
  // and the string take 1 to 3 and `x` is 4, with its column still counted in the outer source.
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"{ { x } }",
       "Parse error: block nests too deeply (over 3 levels) - is a brace unbalanced? (line 1, col 3)"},
      {"match v { [[x]] => 0 }",
       "Parse error: pattern nests too deeply (over 3 levels) - is a bracket unbalanced? (line 1, "
       "col 13)"},
      {"let x: a<b<c<d>>> = 1",
       "Parse error: type nests too deeply (over 3 levels) - is a bracket unbalanced? (line 1, col "
       "14)"},
      {"[[\"{x}\"]]",
       "In string interpolation: Parse error: expression nests too deeply (over 3 levels) - is a "
       "bracket unbalanced? (line 1, col 5)"},
      {"template t() = \"{if a}{if b}{if c}{if d}x{end}{end}{end}{end}\"",
       "In template {if}: Parse error: expression nests too deeply (over 3 levels) - is a bracket "
       "unbalanced? (line 1, col 39) (template 't', line 1)"},
      {"export export export export let x = 1",
       "Parse error: block nests too deeply (over 3 levels) - is a brace unbalanced? (line 1, col "
       "29)"},
      {"if a 1 else if b 2 else if c 3",
       "Parse error: expression nests too deeply (over 3 levels) - is a bracket unbalanced? (line "
       "1, col 28)"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::error_text(c.source), c.text) << c.source;
  EXPECT_TRUE(parses("if a 1 else if b 2"));
}

TEST_F(ParseNesting, PatternsShareTheCountWithExpressions) {
  // The match takes level 1, so 127 brackets and `x` make 129, with `x` at column 10 + 127 + 1 =
  // 138. With 126 brackets the total is exactly 128.
  std::string deep = "match v { " + repeat("[", 127) + "x" + repeat("]", 127) + " => 0 }";
  EXPECT_EQ(test::error_text(deep),
            "Parse error: pattern nests too deeply (over 128 levels) - is a bracket unbalanced? "
            "(line 1, col 138)");
  EXPECT_TRUE(parses("match v { " + repeat("[", 126) + "x" + repeat("]", 126) + " => 0 }"));
}

TEST_F(ParseNesting, TypeAnnotationsNestToo) {
  auto type = parse_type_annotation(repeat("a<", 128) + "b" + repeat(">", 128));
  ASSERT_FALSE(type);
  EXPECT_EQ(type.error(),
            "Parse error: type nests too deeply (over 128 levels) - is a bracket unbalanced? (line "
            "1, col 257)");
}

// Hostile input ends in the nesting error, never in exhausted stack, on every recursive
// path of the grammar.
TEST_F(ParseNesting, HostileInputEndsInAnError) {
  constexpr int n = 20000;
  const std::string sources[] = {
      repeat("(", n),
      repeat("[", n),
      repeat("{", n),
      repeat("{a:", n),
      repeat("-", n) + "1",
      repeat("not ", n) + "x",
      repeat("await ", n) + "x",
      repeat("fn() ", n) + "1",
      repeat("|x| ", n) + "1",
      repeat("f(", n),
      repeat("x[", n),
      repeat("if a {} else ", n) + "{}",
      repeat("export ", n) + "let x = 1",
      repeat("ai ", n) + "\"q\"",
      "match v { " + repeat("[", n),
      "match v { " + repeat("A(", n),
      "let x: " + repeat("a<", n),
      "let x: " + repeat("{a:", n),
      "template t() = \"" + repeat("{for x in y}", n) + "\"",
      "template t() = \"" + repeat("{if y}", n) + "\"",
  };
  for (const auto& source : sources) {
    // Many of these sources are also unclosed, so the nesting error has to come before any
    // complaint about a missing bracket. Searching for a fragment allows for the differing routine
    // names and template prefixes.
    std::string error = test::error_text(source);
    EXPECT_NE(error.find("nests too deeply (over 128 levels)"), std::string::npos)
        << source.substr(0, 40) << ": " << error.substr(0, 200);
  }
}


// With the limit raised past what any stack holds, nesting still ends in the limit's
// message, counted up to where this thread's stack ran low: tests parse on the main
// thread, whose stack is far smaller than the evaluation thread's. Which of the nested
// routines notices first depends on their frames.
TEST_F(ParseNesting, RaisedLimitEndsInTheNestingErrorBeforeTheStackRunsOut) {
  ASSERT_TRUE(env_set(kLimitVar, "100000000").ok());
  // Far below the raised limit, so the limit itself cannot stop these parses.
  constexpr int n = 20000;
  const std::string sources[] = {
      repeat("(", n) + "1" + repeat(")", n),
      brackets(n),
      repeat("{", n) + "1" + repeat("}", n),
      repeat("-", n) + "1",
      repeat("fn() ", n) + "1",
      "match v { " + repeat("[", n) + "x" + repeat("]", n) + " => 0 }",
      "let x: " + repeat("a<", n) + "b" + repeat(">", n) + " = 1",
      "template t() = \"" + repeat("{if y}", n) + "\"",
  };
  const std::regex nesting(
      "(In template \\{if\\}: )?Parse error: (expression|block|pattern|type) nests too deeply \\(over ([0-9]+) "
      "levels\\) - is a (bracket|brace) unbalanced\\? \\(line 1, col [0-9]+\\).*");
  for (const auto& source : sources) {
    std::string error = test::error_text(source);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(error, m, nesting)) << source.substr(0, 20) << ": " << error.substr(0, 200);
    // Group 3 is the level count. It varies with stack and frame size, so only a range is checked:
    // beyond trivial depth, yet short of the 20000 repeats. The match refers into `error`, which
    // must outlive it.
    uint64_t levels = std::stoull(m[3].str());
    EXPECT_GT(levels, 100u) << source.substr(0, 20);
    EXPECT_LT(levels, static_cast<uint64_t>(n)) << source.substr(0, 20);
  }
}

}  // namespace
}  // namespace vemo
