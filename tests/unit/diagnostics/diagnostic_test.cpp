#include "diagnostics/diagnostic.h"

#include <gtest/gtest.h>

#include "lexer/lexer.h"

namespace vemo {
namespace {

// Digits are read up to the first character that is not one, so "007)" gives 7. A number must fit
// in 32 bits: 4294967295 is kept, while 4294967296 gives no result instead of wrapping to 0.
TEST(FindPositionNumber, ReadsTheDigitsAfterTheFirstKeyword) {
  struct Case {
    const char* text;
    const char* keyword;
    std::optional<uint32_t> want;
  } cases[] = {
      {" (line 12, col 3)", "line ", 12},
      {" (line 12, col 3)", "col ", 3},
      {"line 1 then line 2", "line ", 1},
      {"line 4294967295", "line ", 4294967295u},
      {"line 4294967296", "line ", std::nullopt},
      {"line 99999999999999999999999", "line ", std::nullopt},
      {"line x", "line ", std::nullopt},
      {"line ", "line ", std::nullopt},
      {"no position", "line ", std::nullopt},
      {"col 007)", "col ", 7},
  };
  for (const auto& c : cases) {
    // Comparing whole optionals keeps a missing number apart from a number that is zero.
    EXPECT_EQ(find_position_number(c.text, c.keyword), c.want) << c.text << " / " << c.keyword;
  }
}

// A position counts only as a complete "(line L, col C)" at the end of the text, after any
// "[opened at ...]" part has been taken off as a label. If either number is missing or too large,
// the text stays in the message and both fields stay 0. The prefix includes its trailing space,
// which is why "Parse error:" alone is kept whole.
TEST(DiagnosticFromMessage, StripsPrefixAndReadsPositions) {
  struct Case {
    std::string text;
    std::string message;
    uint32_t line, col;
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> labels;
  } cases[] = {
      {"Parse error: This block is missing its closing '}' (line 9, col 1) [opened at line 2, "
       "col 14]",
       "This block is missing its closing '}'", 9, 1, {{"opened here", 2, 14}}},
      {"This string is missing its closing quote (line 3, col 20)",
       "This string is missing its closing quote", 3, 20, {}},
      {"Runtime error: boom (line 4, col 2)", "boom", 4, 2, {}},
      {"Parse error: Expected an expression", "Expected an expression", 0, 0, {}},
      {"Runtime error: ", "", 0, 0, {}},
      {"Parse error: ", "", 0, 0, {}},
      {"Parse error:", "Parse error:", 0, 0, {}},
      {"bad (line 3, col 2) thing", "bad (line 3, col 2) thing", 0, 0, {}},
      {"x (line 4294967296, col 1)", "x (line 4294967296, col 1)", 0, 0, {}},
      {"x (line 2)", "x (line 2)", 0, 0, {}},
      // A malformed opened-at part is left alone, and then nothing ends in ")".
      {"x (line 1, col 2) [opened at line z]", "x (line 1, col 2) [opened at line z]", 0, 0, {}},
      // The last position suffix is the error's own; inner ones stay in the message.
      {"Parse error: In a sql { ... } hole: Unexpected character '$' (line 2, col 9)",
       "In a sql { ... } hole: Unexpected character '$'", 2, 9, {}},
      {"In module 'a.vemo': bad (line 1, col 1) (line 5, col 6)",
       "In module 'a.vemo': bad (line 1, col 1)", 5, 6, {}},
  };
  for (const auto& c : cases) {
    const Diagnostic d = diagnostic_from_message(c.text);
    EXPECT_EQ(d.message, c.message) << c.text;
    EXPECT_EQ(d.line, c.line) << c.text;
    EXPECT_EQ(d.col, c.col) << c.text;
    EXPECT_TRUE(d.notes.empty());
    // The loop below indexes d.labels by the expected count, so a size mismatch has to stop the
    // test here.
    ASSERT_EQ(d.labels.size(), c.labels.size()) << c.text;
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(d.labels[i].text, std::get<0>(c.labels[i]));
      EXPECT_EQ(d.labels[i].line, std::get<1>(c.labels[i]));
      EXPECT_EQ(d.labels[i].col, std::get<2>(c.labels[i]));
    }
  }
}

// The arrow is indented by one less than the width of the line number: none for 1, one space for
// 12, two for 100. A line outside the source, such as 0 or 100 of 99, still gets its arrow but no
// excerpt. A trailing newline opens one more, empty line that can be shown.
TEST(RenderDiagnostic, Goldens) {
  const std::string twelve_lines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\nlet x = y + 1\n";
  struct Case {
    const char* name;
    Diagnostic diagnostic;
    std::string source;
    std::string report;
  } cases[] = {
      {"two-digit gutter", {"Unknown name 'y'", {}, {}, 12, 9}, twelve_lines,
       "error: Unknown name 'y'\n"
       " --> 12:9\n"
       "   |\n"
       "12 | let x = y + 1\n"
       "   |         ^\n"},
      {"no position", {"Expected an expression", {}, {}, 0, 0}, "x",
       "error: Expected an expression\n"},
      {"caret counted in characters after multi-byte ones",
       {"Unexpected character '$'", {}, {}, 1, 10}, "let é = ü$",
       "error: Unexpected character '$'\n"
       "--> 1:10\n"
       "  |\n"
       "1 | let é = ü$\n"
       "  |          ^\n"},
      {"tabs kept in the marker", {"m", {}, {}, 2, 4}, "a\n\tx\t= 1",
       "error: m\n"
       "--> 2:4\n"
       "  |\n"
       "2 | \tx\t= 1\n"
       "  | \t \t^\n"},
      {"column 1 and column 0 have no marker", {"m", {{"here", 1, 0}}, {}, 1, 1}, "abc",
       "error: m\n"
       "--> 1:1\n"
       "  |\n"
       "1 | abc\n"
       "  | ^\n"
       "--> 1:0\n"
       "  |\n"
       "1 | abc\n"
       "  | ^ here\n"},
      {"opened here",
       {"This block is missing its closing '}'", {{"opened here", 1, 10}}, {}, 3, 1},
       "fn main() {\n  x = 1\n",
       "error: This block is missing its closing '}'\n"
       "--> 3:1\n"
       "  |\n"
       "3 | \n"
       "  | ^\n"
       "--> 1:10\n"
       "  |\n"
       "1 | fn main() {\n"
       "  |          ^ opened here\n"},
      {"notes", {"m", {}, {"first hint", "second hint"}, 1, 2}, "ab",
       "error: m\n"
       "--> 1:2\n"
       "  |\n"
       "1 | ab\n"
       "  |  ^\n"
       "note: first hint\n"
       "note: second hint\n"},
      {"label at line 0", {"m", {{"there", 0, 5}}, {}, 0, 0}, "a\nb", "error: m\n--> 0:5\n"},
      {"line beyond the source", {"m", {}, {}, 100, 3}, std::string(98, '\n'),
       "error: m\n  --> 100:3\n"},
      {"last line of the source", {"m", {}, {}, 99, 1}, std::string(98, '\n') + "z",
       "error: m\n"
       " --> 99:1\n"
       "   |\n"
       "99 | z\n"
       "   | ^\n"},
      {"column past the end of the line", {"m", {}, {}, 1, 6}, "ab\ncd",
       "error: m\n"
       "--> 1:6\n"
       "  |\n"
       "1 | ab\n"
       "  |      ^\n"},
      {"carriage return stays in the line", {"m", {}, {}, 1, 2}, "ab\r\ncd",
       "error: m\n"
       "--> 1:2\n"
       "  |\n"
       "1 | ab\r\n"
       "  |  ^\n"},
      // Nothing after a NUL may be lost on the way to a terminal: the message, the source
      // line and the label show it as \0, and the caret stays under its character.
      {"a NUL shown as two characters",
       {std::string("bad \0 here", 10), {{std::string("from\0", 5), 1, 3}}, {}, 1, 5},
       std::string("a\0b\0cd", 6),
       "error: bad \\0 here\n"
       "--> 1:5\n"
       "  |\n"
       "1 | a\\0b\\0cd\n"
       "  |       ^\n"
       "--> 1:3\n"
       "  |\n"
       "1 | a\\0b\\0cd\n"
       "  |    ^ from\\0\n"},
  };
  for (const auto& c : cases) {
    // The whole text is compared, so spacing and the final newline count too.
    EXPECT_EQ(render_diagnostic(c.diagnostic, c.source), c.report) << c.name;
  }
}

// A column past the end of its line is normally padded with spaces, five of them for column 6.
// Padding column 4000000000 the same way would take about 4 GB, so the marker has to be cut short.
TEST(RenderDiagnostic, AFarColumnGivesABoundedReport) {
  const Diagnostic d = diagnostic_from_message("m (line 1, col 4000000000)");
  // If the column were not read, it would be 0 and the short report would pass without testing the
  // limit.
  ASSERT_EQ(d.col, 4000000000u);
  EXPECT_LT(render_diagnostic(d, "x").size(), 2000u);
}

TEST(RenderDiagnostic, LexerErrorEndToEnd) {
  const std::string source = "let a = 1\nlet s = \"héllo";
  Lexer lexer(source);
  auto result = tokenize(lexer);
  ASSERT_FALSE(result.ok());
  // The position reaches the report only through the message text, so this also ties the lexer's
  // wording to the suffix the parser of messages expects.
  EXPECT_EQ(render_diagnostic(diagnostic_from_message(result.error()), source),
            "error: This string is missing its closing quote\n"
            "--> 2:15\n"
            "  |\n"
            "2 | let s = \"héllo\n"
            "  |               ^\n");
}

}  // namespace
}  // namespace vemo
