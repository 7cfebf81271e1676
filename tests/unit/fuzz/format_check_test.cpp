// The formatter's fuzzers and tests rest on two parts: the check of what formatting must
// keep, which must report each way a formatter can fail and pass what the printer's own
// rules allow, and the generator of programs with comments, which must give the same
// program for the same bytes and reach every place a comment troubles the printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "commented_program_gen.h"
#include "format_check.h"

namespace vemo::fuzz {
namespace {

using Verdict = FormatCheck::Verdict;

// Formatters with one fault each; a captureless lambda stands where `format_source` would.
Expected<std::string> same(std::string_view s) { return std::string(s); }

// Changes the first occurrence only, and returns the text as it came when `from` is absent. The
// second matters because the check formats the result again: once "#a" has become "# a" there is
// nothing left to replace, and run 2 agrees with run 1.
Expected<std::string> replaced(std::string_view s, std::string_view from, std::string_view to) {
  std::string out(s);
  const std::size_t at = out.find(from);
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// One row of the table: a source, a formatter that treats it in one particular way, and what the
// check must say. `detail` may be empty but not null, since its first character is read to choose
// the expectation.
struct CheckCase {
  const char* what;
  const char* source;
  Formatter format;
  Verdict verdict;
  const char* detail;  // a piece of the report, empty when nothing is reported
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. A failing row is then shown by its name and not as a dump of the struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class FormatCheckReports : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FormatCheckReports, WhatTheFormatterBroke) {
  const CheckCase& c = GetParam();
  const FormatCheck check = check_format(c.source, c.format);
  EXPECT_EQ(check.verdict, c.verdict) << check.detail;
  // An empty `detail` needs its own branch: searching for an empty string succeeds in any text, so
  // the lookup below would accept whatever was reported.
  if (*c.detail == '\0') {
    EXPECT_EQ(check.detail, "");
  } else {
    EXPECT_NE(check.detail.find(c.detail), std::string::npos) << check.detail;
  }
}

// The rows go from comments that are kept, through comments lost, merged, doubled or altered, to a
// changed tree, a result that does not parse, an unstable second run and outright failures.
// Comments are compared one by one: joining "# a" and "## b" on one line leaves a single comment,
// "# a  ## b", so two are reported lost and one as new. The last row's formatter changes nothing,
// yet the verdict is Unreadable because the source itself does not parse.
INSTANTIATE_TEST_SUITE_P(
    Faults, FormatCheckReports,
    ::testing::Values(
        CheckCase{"a_formatter_that_keeps_everything", "x = 1  # a\n## b\ny = 2\n", same, Verdict::Holds, ""},
        CheckCase{"the_space_the_printer_puts_after_the_hash", "x = 1  #a\n##b\n",
                  [](std::string_view s) { return replaced(*replaced(s, "#a", "# a"), "##b", "## b"); },
                  Verdict::Holds, ""},
        CheckCase{"a_lost_comment", "x = 1  # a\ny = 2  # b\n",
                  [](std::string_view s) { return replaced(s, "  # b", ""); }, Verdict::Broken,
                  "run 1 does not keep the comments: it loses '# b'\n"},
        CheckCase{"two_comments_made_one", "x = [\n  1,  # a\n  2  ## b\n]\n",
                  [](std::string_view) -> Expected<std::string> { return std::string("x = [1, 2]  # a  ## b\n"); },
                  Verdict::Broken, "it loses '# a', '## b' and it writes '# a  ## b', which the source does not hold"},
        CheckCase{"a_comment_written_twice", "x = 1  # a\n",
                  [](std::string_view s) { return replaced(s, "\n", "\n# a\n"); }, Verdict::Broken,
                  "it writes '# a', which the source does not hold"},
        CheckCase{"a_doc_comment_printed_plain", "## a\nx = 1\n",
                  [](std::string_view s) { return replaced(s, "##", "#"); }, Verdict::Broken,
                  "it loses '## a' and it writes '# a'"},
        CheckCase{"a_comment_lost_from_a_sql_hole", "let v = sql { SELECT {f(a, # inside\n  b)} }\n",
                  [](std::string_view) -> Expected<std::string> { return std::string("let v = sql { SELECT {f(a, b)} }\n"); },
                  Verdict::Broken, "it loses '# inside' (in a hole)"},
        CheckCase{"a_comment_lost_from_a_string_hole", "let s = \"{x # note\n}\"\n",
                  [](std::string_view) -> Expected<std::string> { return std::string("let s = x\n"); },
                  Verdict::Broken, "it loses '# note' (in a hole)"},
        CheckCase{"a_comment_kept_in_a_string_of_two_holes", "let s = \"{a # note\n}{b}\"\n", same, Verdict::Holds,
                  ""},
        CheckCase{"a_comment_put_into_the_text_of_a_sql_block", "let v = sql {\n  SELECT a\n}  # c\n",
                  [](std::string_view) -> Expected<std::string> {
                    // The characters "# c" are still in the result, but behind the opening brace
                    // they are part of the SQL text. A search for the characters would miss this,
                    // so the check has to know what is a comment and what is not.
                    return std::string("let v = sql {  # c\n  SELECT a\n}\n");
                  },
                  Verdict::Broken, "it loses '# c'"},
        CheckCase{"a_tree_that_changes", "x = a - (b - c)\n",
                  [](std::string_view s) { return replaced(s, "(b - c)", "b - c"); }, Verdict::Broken,
                  "run 1 changes the tree"},
        CheckCase{"a_text_that_does_not_parse", "fn f() -> sql\n{ 1 }\n",
                  [](std::string_view s) { return replaced(s, "sql\n{", "sql {"); }, Verdict::Broken,
                  "run 1 writes a program that does not parse: "},
        CheckCase{"a_second_run_that_changes_the_text", "x = 1\n",
                  [](std::string_view s) -> Expected<std::string> { return "\n" + std::string(s); }, Verdict::Broken,
                  "run 2 changes the text of run 1"},
        CheckCase{"a_second_run_that_fails", "x = 1\n",
                  [](std::string_view s) -> Expected<std::string> {
                    // One function serves both runs and tells them apart by the first character:
                    // the source starts with "x", while the result of run 1 starts with the line
                    // feed added below. Run 1 therefore succeeds and run 2 gets the error.
                    if (s.front() == '\n') return ErrorText{"no second run"};
                    return "\n" + std::string(s);
                  },
                  Verdict::Broken, "run 2 fails: no second run"},
        CheckCase{"a_first_run_that_fails", "x = 1\n",
                  [](std::string_view) -> Expected<std::string> { return ErrorText{"out of ideas"}; }, Verdict::Broken,
                  "run 1 fails: out of ideas"},
        CheckCase{"a_refusal", "x = 1\n",
                  [](std::string_view) -> Expected<std::string> {
                    // A formatter that declines and leaves the source alone gets no verdict of its
                    // own: it is Broken like other failures of run 1, and its message is passed on
                    // in the report.
                    return ErrorText{"formatted, it would no longer read back (too deep); left as it is"};
                  },
                  Verdict::Broken, "run 1 fails: formatted, it would no longer read back"},
        CheckCase{"a_source_that_does_not_parse", "x = (\n", same, Verdict::Unreadable, "Parse error"}));

// A failing input can be replayed only if the program depends on nothing but its bytes or its
// seed, so each is generated twice and compared. Seeds 7 and 8 must differ, or the seed would have
// no effect.
TEST(CommentedPrograms, TheSameBytesGiveTheSameProgram) {
  const std::string bytes = "\x17\x9a\x03\xfe\x41\x00\x88\x2c\x90\x11\x65\x77\xc3\x05\xaa\x5e";
  EXPECT_EQ(generate_commented_program(bytes), generate_commented_program(bytes));
  EXPECT_EQ(commented_program_for_seed(7), commented_program_for_seed(7));
  EXPECT_NE(commented_program_for_seed(7), commented_program_for_seed(8));
}

TEST(CommentedPrograms, SpentBytesStillGiveAProgramThatParses) {
  // No byte at all, one byte and three bytes: inputs that run out early, after which the generator
  // still has to finish a whole program.
  for (const std::string& bytes : {std::string(), std::string(1, '\xff'), std::string(3, '\x07')}) {
    const std::string program = generate_commented_program(bytes);
    EXPECT_FALSE(program.empty());
    // Only Unreadable is ruled out. A Broken verdict would be the formatter's failure and not the
    // generator's, so this test lets it pass.
    EXPECT_NE(check_format(program).verdict, Verdict::Unreadable) << program;
  }
}

// The places where the printer has put comments wrong: each must turn up in the programs
// of the first seeds, so that the fuzzer and the seeded test go there.
TEST(CommentedPrograms, ReachEveryPlaceACommentTroublesThePrinter) {
  // The patterns search the program's text and do not parse it, so they lean on the generator's
  // layout, such as the two spaces before a comment at the end of a line. A change to that layout
  // can fail a row although the construct is still generated. The last pattern asks for 65 nested
  // openings in a row, in any mixture of the listed forms.
  struct Place {
    const char* what;
    const char* pattern;
  } places[] = {
      {"a comment at the end of a statement", "\\S  #[^\\n]*\\n"},
      {"a comment on a line of its own", "\\n *#"},
      {"a doc comment", "##"},
      {"a comment after the brace of an else line", "else \\{  #"},
      {"a comment on the line of a braceless branch", "=> [^\\n{]*  #"},
      {"a one-statement braces branch with an else", "\\{ [^{}\\n]+ \\} else \\{"},
      {"a lambda with a block as an argument", "[(,] ?fn\\([^)\\n]*\\) \\{\\n"},
      {"a comment on a match arm", "\\n +[^\\n]* => [^\\n]*  #"},
      {"a comment after a one-line catch", "catch (\\(e\\) )?\\{ [^\\n]* \\}  #"},
      {"a comment between pipeline stages", "#[^\\n]*\\n *\\|> "},
      {"a comment in a sql hole", "sql \\{[^{}]*\\{[^{}]*#"},
      {"a comment in the hole of a string", "\"\\{[^\"\\n]*  #"},
      {"a comment in a list or call over several lines", ",  #"},
      {"a call too long for one line", "some_function_name\\([^\\n]{90}"},
      {"an import of a quoted path with items", "import \"std\\.sql\" \\{"},
      {"an import with an alias", "import [^\\n]* as "},
      {"a re-export of items", "export \\{[^}]*\\} from "},
      {"a re-export of everything", "export \\* from "},
      {"an export of an import", "export import "},
      {"a return type sql before a brace on the next line", "-> sql *\\n *\\{"},
      {"a type named sql", "type sql = "},
      {"a try with finally", "\\} finally \\{"},
      {"a statement nested near the parser's limit", "(- |not |bnot |await |if a => |fn\\(x\\) \\{a: |\\[){65}"},
  };
  // The programs of seeds 0 to 199 are generated once and kept, because each pattern may have to
  // look through all of them.
  std::vector<std::string> programs;
  for (uint64_t seed = 0; seed < 200; ++seed) programs.push_back(commented_program_for_seed(seed));
  for (const Place& place : places) {
    const std::regex pattern(place.pattern);
    // One matching program is enough, and the search stops there. A place reached only by a later
    // seed counts as missing.
    const bool found = std::any_of(programs.begin(), programs.end(),
                                   [&](const std::string& p) { return std::regex_search(p, pattern); });
    // An EXPECT lets the loop go on, so a single run names each place that is not reached.
    EXPECT_TRUE(found) << place.what << " (" << place.pattern << ")";
  }
}

}  // namespace
}  // namespace vemo::fuzz
