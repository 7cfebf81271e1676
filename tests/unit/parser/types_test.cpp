/*
 * Checks type annotations parsed on their own through parse_type_annotation. The tables compare
 * the debug text of the tree, or the error, with an exact string, and a last test prints parsed
 * types with type_to_text and expects the source back.
 */
#include <gtest/gtest.h>

#include "parser/ast_debug.h"
#include "parser/parser.h"
#include "parser/type_text.h"

namespace vemo {
namespace {

struct Case {
  const char* source;
  const char* text;
};

// Folds success and failure into one string so both tables can share it; the error: prefix keeps a
// failure from passing as a tree.
std::string annotation(const char* source) {
  auto type = parse_type_annotation(source);
  if (!type) return "error: " + type.error();
  return debug_text(type.value());
}

TEST(ParseTypes, Annotations) {
  // Commas between struct fields are optional, and list<> gets one Infer argument instead of none.
  const Case cases[] = {
      {"int", R"(Named("int"))"},
      {"map<string, list<int>>",
       R"(Generic("map", [Named("string"), Generic("list", [Named("int")])]))"},
      {"{name: string, age: int}", R"(Struct([("name", Named("string")), ("age", Named("int"))]))"},
      {"{name: string age: int}", R"(Struct([("name", Named("string")), ("age", Named("int"))]))"},
      {"{}", "Struct([])"},
      {"list<>", R"(Generic("list", [Infer]))"},
      {"\n  int", R"(Named("int"))"},
      {"{a:\n int}", R"(Struct([("a", Named("int"))]))"},
      {"map<string,\n int>", R"(Generic("map", [Named("string"), Named("int")]))"},
      {"Result<{ok: bool}, string>",
       R"(Generic("Result", [Struct([("ok", Named("bool"))]), Named("string")]))"},
  };
  for (const auto& c : cases) EXPECT_EQ(annotation(c.source), c.text) << c.source;
}

TEST(ParseTypes, Errors) {
  // A line break is skipped at the start but refused at the end and right after an opening brace,
  // though a colon or comma may be followed by one. The bytes \xE2\x80\x83 are an em space, which
  // counts as blank.
  const Case cases[] = {
      {"", "error: empty type annotation"},
      {"  ", "error: empty type annotation"},
      {"\xE2\x80\x83\n", "error: empty type annotation"},
      {"int int", "error: unexpected trailing token 'int' after type annotation 'int int'"},
      {"int\n", "error: unexpected trailing token '\\n' after type annotation 'int\n'"},
      {"[int]", "error: unexpected trailing token '[' after type annotation '[int]'"},
      {"list<int", "error: Parse error: Expected '>' here, but found 'EOF' (line 1, col 9)"},
      {"{\na: int}", "error: Parse error: Expected '}' here, but found '\\n' (line 1, col 2)"},
      {"a<<", "error: Parse error: Expected '>' here, but found '<' (line 1, col 3)"},
      {"x!", "error: Unexpected character '!' (use 'not' for negation) (line 1, col 3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(annotation(c.source), c.text) << c.source;
}

// The canonical text reads back as the same annotation.
TEST(ParseTypes, TextRoundTrips) {
  // Sources here must be in canonical spelling: an argument left to be inferred is written
  // list<_>, and a comma and a blank part the fields.
  for (const char* source : {"int", "map<string, list<int>>", "{name: string, age: int}", "{}",
                             "list<_>", "{a: {b: list<int>}}"}) {
    auto type = parse_type_annotation(source);
    ASSERT_TRUE(type) << source << ": " << type.error();
    EXPECT_EQ(type_to_text(type.value()), source);
  }
}

}  // namespace
}  // namespace vemo
