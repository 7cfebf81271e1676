// The check of what formatting must keep, on which the formatter's fuzzer and tests rest:
// it must report each way a formatter can fail and pass what the printer's own rules allow.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "format_check.h"

namespace vemo::fuzz {
namespace {

using Verdict = FormatCheck::Verdict;

// Formatters with one fault each; a captureless lambda stands where `format_source` would.
Expected<std::string> same(std::string_view s) { return std::string(s); }

Expected<std::string> replaced(std::string_view s, std::string_view from, std::string_view to) {
  std::string out(s);
  const std::size_t at = out.find(from);
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

struct CheckCase {
  const char* what;
  const char* source;
  Formatter format;
  Verdict verdict;
  const char* detail;  // a piece of the report, empty when nothing is reported
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class FormatCheckReports : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FormatCheckReports, WhatTheFormatterBroke) {
  const CheckCase& c = GetParam();
  const FormatCheck check = check_format(c.source, c.format);
  EXPECT_EQ(check.verdict, c.verdict) << check.detail;
  if (*c.detail == '\0') {
    EXPECT_EQ(check.detail, "");
  } else {
    EXPECT_NE(check.detail.find(c.detail), std::string::npos) << check.detail;
  }
}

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
                  Verdict::Broken, "it loses '# inside' (in a sql hole)"},
        CheckCase{"a_comment_put_into_the_text_of_a_sql_block", "let v = sql {\n  SELECT a\n}  # c\n",
                  [](std::string_view) -> Expected<std::string> {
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
                    if (s.front() == '\n') return ErrorText{"no second run"};
                    return "\n" + std::string(s);
                  },
                  Verdict::Broken, "run 2 fails: no second run"},
        CheckCase{"a_first_run_that_fails", "x = 1\n",
                  [](std::string_view) -> Expected<std::string> { return ErrorText{"out of ideas"}; }, Verdict::Broken,
                  "run 1 fails: out of ideas"},
        CheckCase{"a_refusal_the_formatter_may_give", "x = 1\n",
                  [](std::string_view) -> Expected<std::string> {
                    return ErrorText{"formatted, it would no longer read back (too deep); left as it is"};
                  },
                  Verdict::Refused, "would no longer read back"},
        CheckCase{"a_source_that_does_not_parse", "x = (\n", same, Verdict::Unreadable, "Parse error"}));

}  // namespace
}  // namespace vemo::fuzz
