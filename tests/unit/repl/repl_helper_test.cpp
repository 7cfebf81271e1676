// What the REPL puts into its editor: completion, hints, unfinished inputs, colouring
// and the error display.
#include "repl/repl_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/std_modules.h"
#include "repl/repl.h"
#include "support/env.h"
#include "driver/session.h"

namespace vemo {
namespace {
using ::testing::ElementsAre;

// Checks the decisions the REPL's editor depends on: whether an input needs another line, what
// completes or hints at the text before the cursor, and what is drawn in colour.
// refresh_completions fills a ReplHelper's words and members from a session's globals, and
// complete reads them. For brackets, note_edit records the match that highlight_line then draws,
// so it has to be called first. The later tests fix the wording of errors and help, and how the
// environment switches colour.
TEST(InputIsIncomplete, AskedOfEveryInput) {
  // Brackets inside strings and comments do not count. An unclosed ordinary string is not
  // unfinished, while an unclosed triple-quoted one is; surplus closing brackets ask for no more
  // input either. A trailing backslash continues the input even with blanks and a line feed after
  // it.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"f(1,", true},
      {"f(1,\n2)", false},
      {"[1, {a: (", true},
      {"x = 1 \\", true},
      {"x = 1 \\  \n ", true},
      {"\"\"\"text", true},
      {"\"\"\"text\"\"\"", false},
      {"\"(\"", false},
      {"'[' + \"\\\"(\"", false},
      {"\"open (", false},
      {"f())", false},
      {")(", false},
      {"f( # note", true},
      {"f( # note )", true},
      // The comment ends at its line: the bracket opened before it still closes.
      {"f( # note\n)", false},
      {"items = [ # the list\n  1, # one\n  2\n]", false},
      {"# (\n1", false},
  };
  for (const auto& [text, incomplete] : cases) EXPECT_EQ(input_is_incomplete(text), incomplete) << text;
}

ReplHelper helper_with(std::vector<std::string> words, bool colour = false) {
  ReplHelper h(colour);
  h.words = std::move(words);
  h.members["m"] = {"alpha", "beta"};
  return h;
}

TEST(ReplCompletion, WordsAndMembersBeforeTheCursor) {
  // "greet" is listed before "green" here, yet the candidates are expected in alphabetical order.
  ReplHelper h = helper_with({":exit", ":help", ":quit", "greet", "green", "len", "std.io", "std.json", "std.os"});
  struct Case {
    const char* line;
    size_t start;
    std::vector<std::string> candidates;
  };
  // start is the byte offset from which a candidate replaces the text: 4 for "x = le", and 2 after
  // the two bytes of "é". For "m.a" it is 0, so the candidates repeat the "m." they replace. An
  // empty word offers nothing, but an empty member name after "m." offers every member.
  const Case cases[] = {
      {"gre", 0, {"green", "greet"}},
      {"x = le", 4, {"len"}},
      {":he", 0, {":help"}},
      {":q", 0, {":quit"}},
      {"std.j", 0, {"std.json"}},
      {"m.a", 0, {"m.alpha"}},
      {"m.", 0, {"m.alpha", "m.beta"}},
      {"print(", 6, {}},
      {"", 0, {}},
      // A non-ASCII letter ends the word: only the tail after it completes.
      {"élen", 2, {"len"}},
  };
  for (const Case& c : cases) {
    Completion got = h.complete(c.line, std::string_view(c.line).size());
    EXPECT_EQ(got.start, c.start) << c.line;
    EXPECT_EQ(got.candidates, c.candidates) << c.line;
  }
  // Only the text before the cursor counts.
  EXPECT_THAT(h.complete("gre + 1", 3).candidates, ElementsAre("green", "greet"));
}

TEST(ReplCompletion, WordListHoldsKeywordsModulesCommandsAndTheSessionsNames) {
  // The snippet below imports std.string, so the standard modules are registered before it runs.
  register_std_modules();
  VmSession session = new_vm_session();
  // Gives the session a function, a map and a module alias. The map's keys and the module's
  // functions become the members offered after "m." and "s.".
  ASSERT_TRUE(run_snippet(session, "fn greet() = 1\nlet m = {alpha: 1, beta: 2}\nimport std.string as s").ok());
  ReplHelper h(false);
  refresh_completions(h, session.globals);
  for (const char* w : {"fn", "py", "std.json", "std.test", ":help", ":quit", "greet", "len", "m"})
    EXPECT_TRUE(std::binary_search(h.words.begin(), h.words.end(), w)) << w;
  EXPECT_FALSE(std::binary_search(h.words.begin(), h.words.end(), ":q"));
  // The binary searches in this test mean something only if the list is sorted.
  EXPECT_TRUE(std::is_sorted(h.words.begin(), h.words.end()));
  // In a sorted list equal words would be neighbours, so finding no equal pair rules out
  // duplicates.
  EXPECT_EQ(std::adjacent_find(h.words.begin(), h.words.end()), h.words.end());
  EXPECT_THAT(h.members["m"], ElementsAre("alpha", "beta"));
  EXPECT_TRUE(std::binary_search(h.members["s"].begin(), h.members["s"].end(), "upper"));
  EXPECT_THAT(h.complete("gre", 3).candidates, ElementsAre("greet"));
  EXPECT_THAT(h.complete("m.b", 3).candidates, ElementsAre("m.beta"));
}

TEST(ReplHints, ContinuationAndHistory) {
  ReplHelper h(false);
  const std::vector<std::string> history = {"let total = 10", "print(total)", "let tax = 2"};
  // pos is the index of the history entry being shown; 3, one past the newest, stands for a fresh
  // line. The search runs from there towards older entries: "let t" meets "let tax = 2" first,
  // while "let to" passes it and finds "let total = 10".
  auto hint = [&](std::string_view line, size_t pos) { return h.hint(line, line.size(), history, pos); };
  EXPECT_EQ(h.hint("f(1,\n", 5, history, 3), "\u00b7\u00b7\u00b7 ");
  EXPECT_EQ(hint("let t", 3), "ax = 2");
  EXPECT_EQ(hint("let to", 3), "tal = 10");
  EXPECT_EQ(hint("pr", 3), "int(total)");
  // The search starts at the entry being shown.
  EXPECT_EQ(hint("let t", 0), "otal = 10");
  // The line already equals the entry, so nothing is left to suggest.
  EXPECT_EQ(hint("let tax = 2", 3), std::nullopt);
  EXPECT_EQ(hint("zzz", 3), std::nullopt);
  EXPECT_EQ(hint("", 3), std::nullopt);
  EXPECT_EQ(h.hint("let t", 2, history, 3), std::nullopt);  // cursor not at the end
}

TEST(ReplHighlight, TheBracketMatchingTheOneAtTheCursor) {
  ReplHelper h(true);
  struct Case {
    const char* line;
    size_t cursor;
    const char* drawn;
  };
  // In "f(a, (b))" the brackets stand at 1, 5, 7 and 8. The bracket under the cursor comes first:
  // at 8 it pairs with 1, although the one before the cursor, at 7, pairs with 5. With none under
  // it, as at 6 or 9, the one before the cursor counts. Only the partner is coloured, and a
  // bracket without a partner colours nothing.
  const Case cases[] = {
      {"f(a, (b))", 9, "f\x1b[1;34m(\x1b[0ma, (b))"},
      {"f(a, (b))", 8, "f\x1b[1;34m(\x1b[0ma, (b))"},
      {"f(a, (b))", 7, "f(a, \x1b[1;34m(\x1b[0mb))"},
      {"f(a, (b))", 6, "f(a, (b\x1b[1;34m)\x1b[0m)"},
      {"f(a, (b))", 1, "f(a, (b)\x1b[1;34m)\x1b[0m"},
      {"[x]", 2, "\x1b[1;34m[\x1b[0mx]"},
      {"f(a", 3, "f(a"},
      {"(", 1, "("},
      {"abc", 1, "abc"},
  };
  for (const Case& c : cases) {
    // The same helper serves every case, so each call must also clear the match left by the one
    // before.
    h.note_edit(c.line, c.cursor, true);
    EXPECT_EQ(h.highlight_line(c.line), c.drawn) << c.line << " at " << c.cursor;
  }
  // Without the editor's colour support, or with the REPL's colour off, nothing is noted.
  EXPECT_FALSE(h.note_edit("f(a)", 4, false));
  EXPECT_EQ(h.highlight_line("f(a)"), "f(a)");
  ReplHelper plain(false);
  EXPECT_FALSE(plain.note_edit("f(a)", 4, true));
  EXPECT_EQ(plain.highlight_line("f(a)"), "f(a)");
  EXPECT_EQ(plain.highlight_prompt(">>> "), ">>> ");
  EXPECT_EQ(h.highlight_prompt(">>> "), "\x1b[38;5;71m>>> \x1b[0m");
  EXPECT_EQ(h.highlight_hint("x"), "\x1b[38;5;240mx\x1b[0m");
}

TEST(ReplErrors, WithAndWithoutAPosition) {
  // The message names no position, so the source is not quoted.
  EXPECT_EQ(print_repl_error("x", "Runtime error: boom", false), "error: Runtime error: boom");
  EXPECT_EQ(print_repl_error("x", "boom", true), "\x1b[38;5;203merror:\x1b[0m boom");

  const std::string source = "let x = \"open";
  // The position in this text is what leads to the quoted line; column 9, counted from one, is the
  // opening quote.
  auto tokens_error = "Unterminated string (line 1, col 9)";
  std::string plain = print_repl_error(source, tokens_error, false);
  EXPECT_THAT(plain, testing::StartsWith("error: "));
  EXPECT_THAT(plain, testing::HasSubstr("1 | let x = \"open"));
  EXPECT_NE(plain.back(), '\n');
  std::string coloured = print_repl_error(source, tokens_error, true);
  EXPECT_THAT(coloured, testing::StartsWith("\x1b[38;5;203merror:\x1b[0m "));
  EXPECT_THAT(coloured, testing::HasSubstr("\x1b[38;5;240m-->"));
  EXPECT_THAT(coloured, testing::HasSubstr("\x1b[38;5;240m|\x1b[0m let x"));
  // On the marker line the error colour follows the bar directly, where the source line has plain
  // text.
  EXPECT_THAT(coloured, testing::HasSubstr("\x1b[38;5;240m|\x1b[0m\x1b[38;5;203m"));
}

TEST(ReplHelp, WrapsItsRowsAtEightyColumns) {
  // Continued rows are indented by 13 columns, the width of "Collections" and its two blanks, so
  // the names line up.
  const std::string expected =
      "vemo v" VEMO_VERSION " // REPL help\n"
      "\n"
      "Collections  len, push, pop, get, keys, values, range, sort, sort_by, filter,\n"
      "             map, pmap, reduce, sum, min, max, any, all, zip, unique, enumerate,\n"
      "             reverse, first, last, take, flatten, contains\n"
      "Strings      split, join, trim, upper, lower, replace, starts_with, ends_with,\n"
      "             lines, chars, index_of\n"
      "Math         abs, round, floor, ceil, pow, sqrt\n"
      "Types        int, float, string, bool, type_of, is_null\n"
      "Async        async fn, await, channel, send, recv, close, cancel\n"
      "Errors       try/catch/finally, error({ kind, message })\n"
      "AI           ai \"prompt\", ai[Type] \"prompt\", ai \"prompt\" -> stream\n"
      "Modules      import std.io, std.json, std.http, std.sql, std.fs, ...\n"
      "SQL          sql { SELECT * FROM t WHERE id = {uid} }\n"
      "\n"
      "TAB completes names, :help shows this, :exit leaves.\n";
  std::string help = repl_help_text();
  EXPECT_EQ(help.substr(0, expected.size()), expected);
  // What follows the fixed text must be exactly one line beginning with "docs: ", whatever it
  // points to.
  EXPECT_THAT(help.substr(expected.size()), testing::MatchesRegex("docs: [^\n]+\n"));
}

TEST(ReplColour, ForcedDisabledOrByTheTerminal) {
  struct Case {
    std::optional<std::string> force, no_colour;
    bool on;  // standard output is not a terminal under the tests
  };
  // An absent value means the variable is unset, which differs from set but empty. Only "1" forces
  // colour here; "0" and an empty value do not.
  const Case cases[] = {
      {"1", std::nullopt, true}, {"1", "", true},           {"0", std::nullopt, false},
      {"", std::nullopt, false}, {std::nullopt, "", false}, {std::nullopt, std::nullopt, false},
  };
  // The environment belongs to the whole process, so both values are kept and put back at the end,
  // or later tests would see the last case.
  auto saved_force = env_get("CLICOLOR_FORCE").value();
  auto saved_no = env_get("NO_COLOR").value();
  auto put = [](const char* name, const std::optional<std::string>& v) {
    if (v) (void)env_set(name, *v);
    else (void)env_unset(name);
  };
  for (const Case& c : cases) {
    put("CLICOLOR_FORCE", c.force);
    put("NO_COLOR", c.no_colour);
    EXPECT_EQ(repl_colour(), c.on) << c.force.value_or("(unset)") << " / " << c.no_colour.value_or("(unset)");
  }
  put("CLICOLOR_FORCE", saved_force);
  put("NO_COLOR", saved_no);
}

}  // namespace
}  // namespace vemo
