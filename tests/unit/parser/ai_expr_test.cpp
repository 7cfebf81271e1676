/*
 * Runs short ai expressions through the parser and compares the outcome, a printed tree or an
 * error message, with an exact string. Accepted and refused sources sit in two tables, each walked
 * by a loop that hands the source to a helper from parse_text.h and checks the text it returns.
 * The last test prints whole programs instead, because it is about where the expression ends and
 * the next statement begins. Positions are part of the expected text, so a change to the spans, to
 * the printer or to the wording of an error shows up here.
 */
#include <gtest/gtest.h>

#include "parse_text.h"

namespace vemo {
namespace {

// One row of either table. Both members point at string literals, which live for the whole run, so
// rows can be copied freely.
struct Case {
  // Columns in the expected text count from 1 at the start of this string, so adding a space here
  // shifts the positions after it.
  const char* source;
  // For an accepted source this is the printed kind of the outermost expression, without its own
  // span; for a refused one it is the full message with its prefix and position.
  const char* text;
};

// A number after ai is a vote count only when a prompt follows it. In ai 5 "Pick one" a string
// comes next, so votes is 5; in ai 3 nothing does, so 3 is the prompt and votes stays 1; in ai 3 +
// x the plus cannot begin a prompt, so the prompt is the sum. A bracket or parenthesis does begin
// one: ai 3 [a, b] is three votes on a list, not an index into 3, and ai 3 (q) is not a call.
TEST(ParseAi, Forms) {
  // The prompt takes in operators and postfix calls: ai "x".upper() asks with the result of upper,
  // and parentheses around the ai part are needed to call upper on the answer. The pipe binds more
  // loosely, so ai p |> f pipes the answer into f. A binary node carries the column of its
  // operator, a call that of its opening parenthesis and a field access that of its dot: 13 and 7
  // in the upper row. Empty brackets give an inferred type, which is not the same as no type.
  const Case cases[] = {
      {"ai \"Hello\"",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 4 }, kind: Literal(String("Hello")) }, type_ann: None, stream: false, votes: 1, tools: None, session: None, images: None })"},
      {"ai[Sentiment] \"Classify: {t}\"",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 15 }, kind: InterpolatedString([Expr { span: Span { line: 1, col: 15 }, kind: Literal(String("Classify: ")) }, Expr { span: Span { line: 1, col: 27 }, kind: Identifier("t") }]) }, type_ann: Some(Named("Sentiment")), stream: false, votes: 1, tools: None, session: None, images: None })"},
      {"ai 5 \"Pick one\"",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 6 }, kind: Literal(String("Pick one")) }, type_ann: None, stream: false, votes: 5, tools: None, session: None, images: None })"},
      {"ai 25 \"x\"",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 7 }, kind: Literal(String("x")) }, type_ann: None, stream: false, votes: 25, tools: None, session: None, images: None })"},
      {"ai 3 prompt_var",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 6 }, kind: Identifier("prompt_var") }, type_ann: None, stream: false, votes: 3, tools: None, session: None, images: None })"},
      {"ai 3 [a, b]",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 6 }, kind: List([Expr { span: Span { line: 1, col: 7 }, kind: Identifier("a") }, Expr { span: Span { line: 1, col: 10 }, kind: Identifier("b") }]) }, type_ann: None, stream: false, votes: 3, tools: None, session: None, images: None })"},
      {"ai 3 (q)",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("q") }, type_ann: None, stream: false, votes: 3, tools: None, session: None, images: None })"},
      {"ai 3 r\"q\"",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 6 }, kind: Literal(String("q")) }, type_ann: None, stream: false, votes: 3, tools: None, session: None, images: None })"},
      {"ai 3",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 4 }, kind: Literal(Integer(3)) }, type_ann: None, stream: false, votes: 1, tools: None, session: None, images: None })"},
      {"ai 3 + x",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 6 }, kind: Binary { left: Expr { span: Span { line: 1, col: 4 }, kind: Literal(Integer(3)) }, op: Add, right: Expr { span: Span { line: 1, col: 8 }, kind: Identifier("x") } } }, type_ann: None, stream: false, votes: 1, tools: None, session: None, images: None })"},
      {"ai \"a\" + b",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 8 }, kind: Binary { left: Expr { span: Span { line: 1, col: 4 }, kind: Literal(String("a")) }, op: Add, right: Expr { span: Span { line: 1, col: 10 }, kind: Identifier("b") } } }, type_ann: None, stream: false, votes: 1, tools: None, session: None, images: None })"},
      {"ai \"q\" using tools",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 4 }, kind: Literal(String("q")) }, type_ann: None, stream: false, votes: 1, tools: Some(Expr { span: Span { line: 1, col: 14 }, kind: Identifier("tools") }), session: None, images: None })"},
      {"ai \"q\" on img",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 4 }, kind: Literal(String("q")) }, type_ann: None, stream: false, votes: 1, tools: None, session: None, images: Some(Expr { span: Span { line: 1, col: 11 }, kind: Identifier("img") }) })"},
      {"ai \"q\" with s",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 4 }, kind: Literal(String("q")) }, type_ann: None, stream: false, votes: 1, tools: None, session: Some(Expr { span: Span { line: 1, col: 13 }, kind: Identifier("s") }), images: None })"},
      {"ai \"q\" -> stream",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 4 }, kind: Literal(String("q")) }, type_ann: None, stream: true, votes: 1, tools: None, session: None, images: None })"},
      {"ai[list<int>] 2 \"q\"",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 17 }, kind: Literal(String("q")) }, type_ann: Some(Generic("list", [Named("int")])), stream: false, votes: 2, tools: None, session: None, images: None })"},
      {"ai[Answer] \"q\" using tools",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 12 }, kind: Literal(String("q")) }, type_ann: Some(Named("Answer")), stream: false, votes: 1, tools: Some(Expr { span: Span { line: 1, col: 22 }, kind: Identifier("tools") }), session: None, images: None })"},
      {"ai \"x\".upper()",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 13 }, kind: Call { callee: Expr { span: Span { line: 1, col: 7 }, kind: FieldAccess { object: Expr { span: Span { line: 1, col: 4 }, kind: Literal(String("x")) }, field: "upper" } }, args: [], named: [] } }, type_ann: None, stream: false, votes: 1, tools: None, session: None, images: None })"},
      {"(ai \"x\").upper()",
       R"(Call { callee: Expr { span: Span { line: 1, col: 9 }, kind: FieldAccess { object: Expr { span: Span { line: 1, col: 2 }, kind: Ai { prompt: Expr { span: Span { line: 1, col: 5 }, kind: Literal(String("x")) }, type_ann: None, stream: false, votes: 1, tools: None, session: None, images: None } }, field: "upper" } }, args: [], named: [] })"},
      {"text |> ai \"Summarise this\"",
       R"(Pipeline { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("text") }, right: Expr { span: Span { line: 1, col: 9 }, kind: Ai { prompt: Expr { span: Span { line: 1, col: 12 }, kind: Literal(String("Summarise this")) }, type_ann: None, stream: false, votes: 1, tools: None, session: None, images: None } } })"},
      {"ai p |> f",
       R"(Pipeline { left: Expr { span: Span { line: 1, col: 1 }, kind: Ai { prompt: Expr { span: Span { line: 1, col: 4 }, kind: Identifier("p") }, type_ann: None, stream: false, votes: 1, tools: None, session: None, images: None } }, right: Expr { span: Span { line: 1, col: 9 }, kind: Identifier("f") } })"},
      {"ai[] p",
       R"(Ai { prompt: Expr { span: Span { line: 1, col: 6 }, kind: Identifier("p") }, type_ann: Some(Infer), stream: false, votes: 1, tools: None, session: None, images: None })"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the source is
  // printed to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(test::expr_text(c.source), c.text) << c.source;
}

// Two kinds of position appear. A bad vote count or an unexpected token is reported where it
// stands, so ai 0 "x" points at column 4. A clash between modifiers is reported just past the
// whole expression: ai 2 "q" -> stream is 18 characters long and the error says column 19.
TEST(ParseAi, RefusedForms) {
  // Rows write the modifiers in the order on, using, with, -> stream. A word that comes after its
  // turn is left to the next statement, as the last test shows, and the clash would then not be
  // the one reported. The counts 0 and 26 lie just outside the permitted range; 25, its upper end,
  // is accepted in the table of forms.
  const Case cases[] = {
      {"ai 0 \"x\"", "Parse error: ai vote count must be between 1 and 25 (line 1, col 4)"},
      {"ai 26 \"x\"", "Parse error: ai vote count must be between 1 and 25 (line 1, col 4)"},
      {"ai \"q\" -> 5", "Parse error: Expected 'stream' after '->' in ai expression (line 1, col 11)"},
      {"ai[int \"q\"", "Parse error: Expected ']' here, but found '\"q\"' (line 1, col 8)"},
      {"ai 2 \"q\" -> stream", "Parse error: ai voting can't be combined with -> stream (line 1, col 19)"},
      {"ai \"q\" using tools -> stream",
       "Parse error: ai tool calling (using) can't be combined with -> stream (line 1, col 29)"},
      {"ai 3 \"q\" using tools",
       "Parse error: ai tool calling (using) can't be combined with voting (line 1, col 21)"},
      {"ai \"q\" with s -> stream",
       "Parse error: ai ... with <session> can't be combined with using / voting / -> stream "
       "(line 1, col 24)"},
      {"ai 2 \"q\" with s",
       "Parse error: ai ... with <session> can't be combined with using / voting / -> stream "
       "(line 1, col 16)"},
      {"ai \"q\" using t with s",
       "Parse error: ai ... with <session> can't be combined with using / voting / -> stream "
       "(line 1, col 22)"},
      {"ai \"q\" on i -> stream",
       "Parse error: ai ... on <image> can't be combined with -> stream (not yet supported) "
       "(line 1, col 22)"},
      {"ai \"q\" on i using t",
       "Parse error: ai ... on <image> can't be combined with using <tools> (not yet supported) "
       "(line 1, col 20)"},
      {"ai \"q\" on img with s",
       "Parse error: ai ... on <image> can't be combined with a session (not yet supported) "
       "(line 1, col 21)"},
      {"ai 2 \"q\" on i",
       "Parse error: ai ... on <image> can't be combined with voting (not yet supported) "
       "(line 1, col 14)"},
  };
  // The message is compared in full, so rewording one in the parser means changing its rows here.
  for (const auto& c : cases) EXPECT_EQ(test::error_text(c.source), c.text) << c.source;
}

// Modifier words are names everywhere else, and one written out of order is not part of
// the expression.
TEST(ParseAi, ModifierWordsAreOrdinaryNames) {
  // Making on a reserved word for the sake of the image modifier would break this binding.
  EXPECT_EQ(test::program_text("let on = 1"),
            R"([Stmt { span: Span { line: 1, col: 1 }, kind: Let { name: "on", mutable: false, type_ann: None, value: Expr { span: Span { line: 1, col: 10 }, kind: Literal(Integer(1)) }, untrusted: false }, exported: false }])");
  // Images come before tools, so once using has been read, on no longer belongs to the expression.
  // The result is three statements without an error: the ai expression at column 1, the name on at
  // 14 and the name img at 17. Swapping the two modifiers would give a single expression, refused
  // for combining images with tools.
  EXPECT_EQ(test::program_text("ai p using t on img"),
            R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: Ai { prompt: Expr { span: Span { line: 1, col: 4 }, kind: Identifier("p") }, type_ann: None, stream: false, votes: 1, tools: Some(Expr { span: Span { line: 1, col: 12 }, kind: Identifier("t") }), session: None, images: None } }), exported: false }, Stmt { span: Span { line: 1, col: 14 }, kind: Expr(Expr { span: Span { line: 1, col: 14 }, kind: Identifier("on") }), exported: false }, Stmt { span: Span { line: 1, col: 17 }, kind: Expr(Expr { span: Span { line: 1, col: 17 }, kind: Identifier("img") }), exported: false }])");
}

}  // namespace
}  // namespace vemo
