/*
 * Checks the lexer's tokens, positions, comments and error messages against literal sources. Most
 * tests go through lex, which runs tokenize and flattens each token to a short text such as
 * "Int(42)@1:3", so a table row can state a whole token stream. Tests that need more than this
 * text, such as raw spelling, decoded bytes, decimal scale or collected comments, run a Lexer
 * themselves and read the fields. Comments are stored on the Lexer and not in the token list, so
 * they are read from it after tokenize returns.
 */
#include "lexer/lexer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vemo {
namespace {

// A null result tells describe to print the token's own text without a kind name around it.
const char* tag_name(TokenTag tag) {
  switch (tag) {
    case TokenTag::Int: return "Int";
    case TokenTag::Float: return "Float";
    case TokenTag::Decimal: return "Decimal";
    case TokenTag::Str: return "Str";
    case TokenTag::RawStr: return "RawStr";
    case TokenTag::Bytes: return "Bytes";
    case TokenTag::Sql: return "Sql";
    case TokenTag::Ident: return "Ident";
    default: return nullptr;
  }
}

// "Ident(a)@1:1" for kinds with a payload, "+@1:3" for the others.
std::string describe(const Token& t) {
  std::string text;
  if (const char* name = tag_name(t.kind.tag)) {
    // The parentheses hold the lexed value, not the source spelling: 1_000 gives Int(1000), and a
    // single-quoted string is shown in double quotes with its escapes decoded.
    text = std::string(name) + "(" + token_kind_text(t.kind) + ")";
  } else {
    text = token_kind_text(t.kind);
  }
  return text + "@" + std::to_string(t.line) + ":" + std::to_string(t.col);
}

// A failure becomes one "error: " entry in place of all tokens, so a table can expect an error
// where it would otherwise list tokens.
std::vector<std::string> lex(const std::string& source) {
  Lexer lexer(source);
  auto result = tokenize(lexer);
  if (!result.ok()) return {"error: " + result.error()};
  std::vector<std::string> out;
  for (const Token& t : result.value()) out.push_back(describe(t));
  return out;
}

// The "<no error>" text matches none of the expected messages, so a source that is wrongly
// accepted fails the comparison.
std::string lex_error(const std::string& source) {
  Lexer lexer(source);
  auto result = tokenize(lexer);
  return result.ok() ? "<no error>" : result.error();
}

struct TokenCase {
  std::string source;
  std::vector<std::string> tokens;
};

void expect_tokens(const std::vector<TokenCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(lex(c.source), c.tokens) << "source: " << c.source;
}

// A tab or a carriage return takes one column like any other character, which puts the newline of
// "a\r\nb" at column 3. Blank lines are not merged: each newline is a token. Eof sits just past
// the last character.
TEST(Lexer, LayoutPositionsAndNewlines) {
  expect_tokens({
      {"", {"EOF@1:1"}},
      {"   \t ", {"EOF@1:6"}},
      {"a\r\nb", {"Ident(a)@1:1", "\\n@1:3", "Ident(b)@2:1", "EOF@2:2"}},
      {"x = 1\n\n  y", {"Ident(x)@1:1", "=@1:3", "Int(1)@1:5", "\\n@1:6", "\\n@2:1",
                        "Ident(y)@3:3", "EOF@3:4"}},
      {"\tx", {"Ident(x)@1:2", "EOF@1:3"}},
      // Columns count characters, not bytes.
      {"é + 变量", {"Ident(é)@1:1", "+@1:3", "Ident(变量)@1:5", "EOF@1:7"}},
      {"\"a\nb\" c", {"Str(\"a\nb\")@1:1", "Ident(c)@2:4", "EOF@2:5"}},
  });
}

// When a longer operator does not fit, the next shorter one is taken and lexing resumes after it:
// "a...b" gives ".." and then ".", and "===" gives "==" and "=".
TEST(Lexer, OperatorsTakeTheLongestMatch) {
  expect_tokens({
      {"== => = -> - <= < >= > |> | :: : ..= .. . != ",
       {"==@1:1", "=>@1:4", "=@1:7", "->@1:9", "-@1:12", "<=@1:14", "<@1:17", ">=@1:19",
        ">@1:22", "|>@1:24", "|@1:27", "::@1:29", ":@1:32", "..=@1:34", "..@1:38", ".@1:41",
        "!=@1:43", "EOF@1:46"}},
      {"+*/%(),;?@[]{}", {"+@1:1", "*@1:2", "/@1:3", "%@1:4", "(@1:5", ")@1:6", ",@1:7",
                          ";@1:8", "?@1:9", "@@1:10", "[@1:11", "]@1:12", "{@1:13", "}@1:14",
                          "EOF@1:15"}},
      {"a...b", {"Ident(a)@1:1", "..@1:2", ".@1:4", "Ident(b)@1:5", "EOF@1:6"}},
      {"===", {"==@1:1", "=@1:3", "EOF@1:4"}},
      {"x|>f", {"Ident(x)@1:1", "|>@1:2", "Ident(f)@1:4", "EOF@1:5"}},
  });
}

// The words sql, r and b are plain names unless a block or a quote follows. In br"" the whole name
// br is read first, so its r does not start a raw string.
TEST(Lexer, KeywordsAndNames) {
  // Each keyword lexes as its kind: TokenKindText.EveryKeywordAndOperatorLexesBackToItsKind.
  expect_tokens({
      {"Fn fnx _x x1 sql b r rb", {"Ident(Fn)@1:1", "Ident(fnx)@1:4", "Ident(_x)@1:8",
                                   "Ident(x1)@1:11", "Ident(sql)@1:14", "Ident(b)@1:18",
                                   "Ident(r)@1:20", "Ident(rb)@1:22", "EOF@1:24"}},
      // Unicode letters start names; numbers of any script continue them.
      {"größe x² ĳ٣", {"Ident(größe)@1:1", "Ident(x²)@1:7", "Ident(ĳ٣)@1:10", "EOF@1:12"}},
      {"br\"\"", {"Ident(br)@1:1", "Str(\"\")@1:3", "EOF@1:5"}},
  });
}

// Underscores are dropped, even doubled or trailing ones. A dot belongs to the number only if a
// digit follows, which keeps 1..5 a range and 1.x a member access. The suffix m makes a decimal
// only if no name character comes after it, so 5min is 5 and min. Exponents, hex prefixes and
// minus signs are not part of a number.
TEST(Lexer, Numbers) {
  expect_tokens({
      {"0 42 1_000 1_ 1__2", {"Int(0)@1:1", "Int(42)@1:3", "Int(1000)@1:6", "Int(1)@1:12",
                              "Int(12)@1:15", "EOF@1:19"}},
      {"9223372036854775807", {"Int(9223372036854775807)@1:1", "EOF@1:20"}},
      {"1.5 0.25 1_0.5_0", {"Float(1.5)@1:1", "Float(0.25)@1:5", "Float(10.5)@1:10",
                            "EOF@1:17"}},
      {"2.0", {"Float(2)@1:1", "EOF@1:4"}},
      {"1..5", {"Int(1)@1:1", "..@1:2", "Int(5)@1:4", "EOF@1:5"}},
      {"1.5.3", {"Float(1.5)@1:1", ".@1:4", "Int(3)@1:5", "EOF@1:6"}},
      {"1.x", {"Int(1)@1:1", ".@1:2", "Ident(x)@1:3", "EOF@1:4"}},
      {"1._5", {"Int(1)@1:1", ".@1:2", "Ident(_5)@1:3", "EOF@1:5"}},
      {"2.50m 5m 0.001m 5_m", {"Decimal(2.50m)@1:1", "Decimal(5m)@1:7", "Decimal(0.001m)@1:10",
                               "Decimal(5m)@1:17", "EOF@1:20"}},
      {"5min", {"Int(5)@1:1", "Ident(min)@1:2", "EOF@1:5"}},
      {"5m2", {"Int(5)@1:1", "Ident(m2)@1:2", "EOF@1:4"}},
      {"5m_", {"Int(5)@1:1", "Ident(m_)@1:2", "EOF@1:4"}},
      {"5mé", {"Int(5)@1:1", "Ident(mé)@1:2", "EOF@1:4"}},
      {"5m.x", {"Decimal(5m)@1:1", ".@1:3", "Ident(x)@1:4", "EOF@1:5"}},
      {"1e3", {"Int(1)@1:1", "Ident(e3)@1:2", "EOF@1:4"}},
      {"0x1f", {"Int(0)@1:1", "Ident(x1f)@1:2", "EOF@1:5"}},
      {"-3", {"-@1:1", "Int(3)@1:2", "EOF@1:3"}},
  });
}

TEST(Lexer, DecimalKeepsItsWrittenScale) {
  Lexer lexer("2.50m");
  auto result = tokenize(lexer);
  ASSERT_TRUE(result.ok());
  const Decimal& d = result.value()[0].kind.decimal_value;
  // The trailing zero counts, so 2.50 has scale 2 and not 1. The m suffix appears in the token's
  // text but not in the decimal's.
  EXPECT_EQ(d.scale(), 2);
  EXPECT_EQ(d.to_string(), "2.50");
}

// Known escapes are decoded, while an unknown one such as \q, an escaped brace or a backslash
// before a newline keeps its backslash. The expected text with a NUL is joined from pieces, since
// a NUL inside the literal would cut it short.
TEST(Lexer, QuotedStrings) {
  expect_tokens({
      {R"("a\nb")", {"Str(\"a\nb\")@1:1", "EOF@1:7"}},
      {R"("\"\'\0\\\r\t")", {std::string("Str(\"\"'") + '\0' + "\\\r\t\")@1:1", "EOF@1:15"}},
      {R"("\q\{x}")", {"Str(\"\\q\\{x}\")@1:1", "EOF@1:9"}},
      {"\"a\\\nb\"", {"Str(\"a\\\nb\")@1:1", "EOF@2:3"}},
      {R"('say "hi"')", {"Str(\"say \"hi\"\")@1:1", "EOF@1:11"}},
      {R"('it\'s')", {"Str(\"it's\")@1:1", "EOF@1:8"}},
      {R"("{name}")", {"Str(\"{name}\")@1:1", "EOF@1:9"}},
      {R"("" x)", {"Str(\"\")@1:1", "Ident(x)@1:4", "EOF@1:5"}},
      {"\"# not a comment\"", {"Str(\"# not a comment\")@1:1", "EOF@1:18"}},
      {"\"héllo\" x", {"Str(\"héllo\")@1:1", "Ident(x)@1:9", "EOF@1:10"}},
  });
}

// Backslashes stay as written, but the triple-quoted form is still dedented: lines indented by 2
// and 4 lose 2 each. Six quotes after r are an empty triple-quoted string, not two pairs and a
// remainder.
TEST(Lexer, RawStrings) {
  expect_tokens({
      {R"(r"a\nb")", {"RawStr(r\"a\\nb\")@1:1", "EOF@1:8"}},
      {R"(r"" x)", {"RawStr(r\"\")@1:1", "Ident(x)@1:5", "EOF@1:6"}},
      {"r\"a\nb\"", {"RawStr(r\"a\nb\")@1:1", "EOF@2:3"}},
      {"r\"\"\"\n  a\\d\n    b\n  \"\"\"", {"RawStr(r\"a\\d\n  b\")@1:1", "EOF@4:6"}},
      {R"(r"""""")", {"RawStr(r\"\")@1:1", "EOF@1:8"}},
  });
}

// A blank first line is dropped, then the smallest indentation of the lines with text is removed
// from all. With a tab before a and two spaces before b that is one character, leaving "a" and "
// b". In the last case the first three of four quotes close the string, and the fourth opens a new
// one that never ends.
TEST(Lexer, TripleQuotedStringsAreDedented) {
  expect_tokens({
      {"\"\"\"\n    a\n      b\n    \"\"\"", {"Str(\"a\n  b\")@1:1", "EOF@4:8"}},
      {R"("""abc""")", {"Str(\"abc\")@1:1", "EOF@1:10"}},
      {"\"\"\"\r\n  a\r\n  b\"\"\"", {"Str(\"a\r\nb\")@1:1", "EOF@3:7"}},
      // Blank lines do not count towards the indentation and become empty.
      {"\"\"\"\n    a\n  \n\t\n    b\n\"\"\"", {"Str(\"a\n\n\nb\")@1:1", "EOF@6:4"}},
      // Tabs and spaces both count one.
      {"\"\"\"\n\ta\n  b\n\"\"\"", {"Str(\"a\n b\")@1:1", "EOF@4:4"}},
      // A last line with text is kept; only a blank last line is dropped.
      {"\"\"\"\n  a\n  b\"\"\"", {"Str(\"a\nb\")@1:1", "EOF@3:7"}},
      {"\"\"\"\n   \n\"\"\"", {"Str(\"\")@1:1", "EOF@3:4"}},
      // Escapes are processed before the dedent: an escaped newline splits lines too.
      {R"("""  a\n  b""")", {"Str(\"a\nb\")@1:1", "EOF@1:15"}},
      // Quotes that are not three in a row, or escaped, do not close.
      {R"("""a "b" ""c\""" """)", {"Str(\"a \"b\" \"\"c\"\"\" \")@1:1", "EOF@1:21"}},
      {R"("""a"""" x)", {"error: This string is missing its closing quote (line 1, col 11)"}},
  });
}

// The decoded bytes may contain NUL or invalid UTF-8, so they are compared directly with the
// token's text. Expected values with a NUL give their length explicitly.
TEST(Lexer, BytesLiterals) {
  struct Case {
    std::string source;
    std::string bytes;
  } cases[] = {
      {R"(b"\x41\x7a")", "Az"},
      {R"(b"\x4A\x4a")", "JJ"},
      {R"(b"a\"\0\\\n\r\t")", std::string("a\"\0\\\n\r\t", 7)},
      {"b\"a\nb\"", "a\nb"},
      {R"(b"")", ""},
      {R"(b"\xff\x00")", std::string("\xff\x00", 2)},
  };
  for (const auto& c : cases) {
    Lexer lexer(c.source);
    auto result = tokenize(lexer);
    ASSERT_TRUE(result.ok()) << c.source << ": " << result.error();
    EXPECT_EQ(result.value()[0].kind.tag, TokenTag::Bytes) << c.source;
    EXPECT_EQ(result.value()[0].kind.text, c.bytes) << c.source;
  }
}

// A block needs its brace on the same line as sql, with at most spaces or tabs between, and these
// are not kept in the token's text. Nested braces are counted, and the block ends when the count
// returns to zero.
TEST(Lexer, SqlBlocks) {
  expect_tokens({
      {"sql {select * from t}", {"Sql(sql {select * from t})@1:1", "EOF@1:22"}},
      {"sql \t {a {b} {{c}}}", {"Sql(sql {a {b} {{c}}})@1:1", "EOF@1:20"}},
      {"sql{x = {id}}.rows", {"Sql(sql {x = {id}})@1:1", ".@1:14", "Ident(rows)@1:15",
                              "EOF@1:19"}},
      {"sql {\n  select 1\n}", {"Sql(sql {\n  select 1\n})@1:1", "EOF@3:2"}},
      {"sql\n{", {"Ident(sql)@1:1", "\\n@1:4", "{@2:1", "EOF@2:2"}},
      {"sqlx {", {"Ident(sqlx)@1:1", "{@1:6", "EOF@1:7"}},
      // Quotes mean nothing: the brace inside them closes the block.
      {"sql {where a = '}' + '}", {"Sql(sql {where a = '})@1:1", "Str(\" + \")@1:18",
                                   "}@1:23", "EOF@1:24"}},
  });
  // The block ends at the brace in column 33, so the quote in column 34 opens a string that runs
  // to the end of the source.
  EXPECT_EQ(lex_error("sql {select * from t where a = '}'}"),
            "This string is missing its closing quote (line 1, col 36)");
}

// Raw text includes the prefix, the quotes and undecoded escapes. Only string and bytes literals
// have it; a sql block does not.
TEST(Lexer, RawKeepsTheLiteralAsWritten) {
  struct Case {
    std::string source;
    std::vector<std::optional<std::string>> raws;  // one per token, Eof included
  } cases[] = {
      {R"("a\n{b}" x)", {R"("a\n{b}")", std::nullopt, std::nullopt}},
      {R"('it\'s')", {R"('it\'s')"}},
      {R"(r"c:\dir")", {R"(r"c:\dir")"}},
      {R"(b"\x41")", {R"(b"\x41")"}},
      {"\"\"\"\n  é\n\"\"\"", {"\"\"\"\n  é\n\"\"\""}},
      {"r\"\"\"x\"\"\"", {"r\"\"\"x\"\"\""}},
      {"sql {a} 1 x", {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    Lexer lexer(c.source);
    auto result = tokenize(lexer);
    ASSERT_TRUE(result.ok()) << c.source;
    // The loop follows the expected list, so a case may list fewer entries than there are tokens,
    // but never more.
    for (std::size_t i = 0; i < c.raws.size(); ++i) {
      EXPECT_EQ(result.value()[i].raw, c.raws[i]) << c.source << " token " << i;
    }
  }
}

TEST(Lexer, CopiedTokensOwnTheirRawText) {
  Lexer lexer(R"("a" b)");
  auto result = tokenize(lexer);
  ASSERT_TRUE(result.ok());
  std::vector<Token> copy = result.value();
  *copy[0].raw += "!";
  // Assigning a string token over a name must bring its raw text along, and the reverse assignment
  // below must clear it.
  copy[1] = result.value()[0];
  EXPECT_EQ(result.value()[0].raw, std::optional<std::string>(R"("a")"));
  EXPECT_EQ(copy[0].raw, std::optional<std::string>(R"("a"!)"));
  EXPECT_EQ(copy[1].raw, std::optional<std::string>(R"("a")"));
  copy[1] = copy[2];  // Eof: no raw text
  EXPECT_FALSE(copy[1].raw);
}

// One or two leading # signs are removed and further ones kept, so "###" is a doc comment with the
// text "#". Trailing whitespace goes, including a carriage return and the wide space U+3000, but
// leading spaces stay. The newline after a comment is still a token.
TEST(Lexer, CommentsAreCollectedWithPositions) {
  struct Case {
    std::string source;
    std::vector<Comment> comments;
    std::vector<std::string> tokens;
  } cases[] = {
      {"#  note  ", {{"  note", 1, 1, false}}, {"EOF@1:10"}},
      {"##doc", {{"doc", 1, 1, true}}, {"EOF@1:6"}},
      {"###", {{"#", 1, 1, true}}, {"EOF@1:4"}},
      {"#", {{"", 1, 1, false}}, {"EOF@1:2"}},
      {"x = 1 # set x\r\n## next\ny",
       {{" set x", 1, 7, false}, {" next", 2, 1, true}},
       {"Ident(x)@1:1", "=@1:3", "Int(1)@1:5", "\\n@1:15", "\\n@2:8", "Ident(y)@3:1",
        "EOF@3:2"}},
      {"#é\u3000", {{"é", 1, 1, false}}, {"EOF@1:4"}},
      // A sql block is one token: the parser lexes its holes, and their comments, apart.
      {"sql { a {f(x, # in hole\n y)} # text\n {{z ## deeper\n}}}",
       {},
       {"Sql(sql { a {f(x, # in hole\n y)} # text\n {{z ## deeper\n}}})@1:1", "EOF@4:4"}},
  };
  for (const auto& c : cases) {
    Lexer lexer(c.source);
    auto result = tokenize(lexer);
    ASSERT_TRUE(result.ok()) << c.source;
    std::vector<std::string> tokens;
    for (const Token& t : result.value()) tokens.push_back(describe(t));
    EXPECT_EQ(tokens, c.tokens) << c.source;
    // The counts must agree before the loop indexes both lists.
    ASSERT_EQ(lexer.comments.size(), c.comments.size()) << c.source;
    for (std::size_t i = 0; i < c.comments.size(); ++i) {
      EXPECT_EQ(lexer.comments[i].text, c.comments[i].text) << c.source;
      EXPECT_EQ(lexer.comments[i].line, c.comments[i].line) << c.source;
      EXPECT_EQ(lexer.comments[i].col, c.comments[i].col) << c.source;
      EXPECT_EQ(lexer.comments[i].doc, c.comments[i].doc) << c.source;
    }
  }
}

// The starting column applies to the first line only: a is at 3:7, but after the newline columns
// restart at 1, so b is at 4:2.
TEST(Lexer, CountersCanStartInsideALargerText) {
  Lexer lexer("a\n b", 3, 7);
  auto result = tokenize(lexer);
  ASSERT_TRUE(result.ok());
  std::vector<std::string> tokens;
  for (const Token& t : result.value()) tokens.push_back(describe(t));
  EXPECT_EQ(tokens, (std::vector<std::string>{"Ident(a)@3:7", "\\n@3:8", "Ident(b)@4:2",
                                               "EOF@4:3"}));
  EXPECT_EQ(lex_error("\n  !"),
            "Unexpected character '!' (use 'not' for negation) (line 2, col 4)");
  Lexer inner("x !", 5, 10);
  EXPECT_EQ(tokenize(inner).error(),
            "Unexpected character '!' (use 'not' for negation) (line 5, col 13)");
}

// The position is where the lexer stopped, often just past the culprit: 19 digits out of range
// report column 20, and a lone ! reports the column after it. Other unexpected characters report
// their own column, and unclosed literals the end of the input. Number messages quote the digits
// without underscores. A NUL is shown as \0 and an invalid byte as U+FFFD.
TEST(Lexer, ErrorTexts) {
  struct Case {
    std::string source;
    std::string error;
  } cases[] = {
      {"x!", "Unexpected character '!' (use 'not' for negation) (line 1, col 3)"},
      {"x &", "Unexpected character '&' (line 1, col 3)"},
      {"a\n  $", "Unexpected character '$' (line 2, col 3)"},
      {"é 😀", "Unexpected character '😀' (line 1, col 3)"},
      {"٣", "Unexpected character '٣' (line 1, col 1)"},
      {"x \xff", "Unexpected character '\xEF\xBF\xBD' (line 1, col 3)"},
      {std::string("x = \0 + 1", 9), "Unexpected character '\\0' (line 1, col 5)"},
      {"9223372036854775808",
       "The integer '9223372036854775808' is out of range for a 64-bit int (line 1, col 20)"},
      {"99_999_999_999_999_999_999",
       "The integer '99999999999999999999' is out of range for a 64-bit int (line 1, col 27)"},
      {"79228162514264337593543950336m",
       "'79228162514264337593543950336m' isn't a valid decimal (line 1, col 31)"},
      {std::string(400, '9') + ".5",
       "'" + std::string(400, '9') + ".5' isn't a valid number (line 1, col 403)"},
      {"\"abc", "This string is missing its closing quote (line 1, col 5)"},
      {"'abc\n", "This string is missing its closing quote (line 2, col 1)"},
      {"\"abc\\", "This escape sequence is cut off (line 1, col 6)"},
      {"\"\"\"abc\"\"", "This triple-quoted string is missing its closing \"\"\" (line 1, col 9)"},
      {"\"\"\"abc\\", "This escape sequence is cut off (line 1, col 8)"},
      {"r\"abc", "This raw string is missing its closing quote (line 1, col 6)"},
      {"r\"\"\"a\nb\"\"",
       "This raw triple-quoted string is missing its closing \"\"\" (line 2, col 4)"},
      {"b\"", "This bytes literal is missing its closing quote (line 1, col 3)"},
      {"b\"abc", "This bytes literal is missing its closing quote (line 1, col 6)"},
      {"b\"\\", "This escape sequence is cut off (line 1, col 4)"},
      {"b\"\\x4g\"",
       "\\x escape in a bytes literal needs two hex digits (e.g. \\x1a) (line 1, col 7)"},
      {"b\"\\xg4\"",
       "\\x escape in a bytes literal needs two hex digits (e.g. \\x1a) (line 1, col 6)"},
      {"b\"\\x4",
       "\\x escape in a bytes literal needs two hex digits (e.g. \\x1a) (line 1, col 6)"},
      {"b\"\\x", "\\x escape in a bytes literal needs two hex digits (e.g. \\x1a) (line 1, col 5)"},
      {"b\"é\"",
       "Non-ASCII character 'é' in a bytes literal (bytes are ASCII + escapes; use \\xNN, or "
       "bytes(\"...\") to UTF-8 encode text) (line 1, col 4)"},
      {"b\"\\'\"",
       "Unknown escape '\\'' in a bytes literal (use \\xNN for arbitrary bytes) (line 1, col 5)"},
      {"b\"\\q\"",
       "Unknown escape '\\q' in a bytes literal (use \\xNN for arbitrary bytes) (line 1, col 5)"},
      {"b\"\\\n\"",
       "Unknown escape '\\\n' in a bytes literal (use \\xNN for arbitrary bytes) (line 2, col 1)"},
      {std::string("b\"\\\0\"", 5),
       "Unknown escape '\\\\0' in a bytes literal (use \\xNN for arbitrary bytes) (line 1, col 5)"},
      {"sql {select {x}", "This sql { ... } block is missing its closing } (line 1, col 16)"},
      {"sql {", "This sql { ... } block is missing its closing } (line 1, col 6)"},
  };
  for (const auto& c : cases) EXPECT_EQ(lex_error(c.source), c.error) << "source: " << c.source;
}

// Code that walks the tokens can stop at the first Eof, whether the source is empty, ends in
// newlines or holds only a comment.
TEST(Lexer, EndsWithExactlyOneEof) {
  for (const char* source : {"", "x", "x\n", "# only a comment", "\"s\"\n\n"}) {
    Lexer lexer(source);
    auto result = tokenize(lexer);
    ASSERT_TRUE(result.ok()) << source;
    const auto& tokens = result.value();
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back().kind.tag, TokenTag::Eof) << source;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      EXPECT_NE(tokens[i].kind.tag, TokenTag::Eof) << source;
    }
  }
}

}  // namespace
}  // namespace vemo
