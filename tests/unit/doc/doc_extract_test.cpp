// Documentation pages from source text: which comments attach to which declaration, the
// signatures and their default values, the module doc, the markdown of doc text, and the
// items that re-exports bring in from other files.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "doc/doc_command.h"
#include "doc/doc_extract.h"

namespace vemo::doc {
namespace {

// Checks how declarations and their comments become markdown, mostly by rendering a whole page and
// comparing it exactly. Source held in memory goes through extract_file_docs and then
// render_doc_page; pages with re-exports start from a path instead and go through
// collect_module_docs, which reads the files and records them in a set the caller passes in. The
// page helpers turn a failure into text that starts with "error: ", so one string comparison
// serves success and failure alike. Markdown conversion, line joining, signature renaming and
// titles are also tested directly.
std::string page_of(const std::string& source, const std::string& title = "m") {
  auto docs = extract_file_docs(source, title);
  if (!docs.ok()) return "error: " + docs.error();
  return render_doc_page(*docs);
}

// There is no title field: the rows rely on page_of's default, so an expected page starts with "#
// m" and only an error does not.
struct PageCase {
  const char* name;
  std::string source;
  std::string page;
};

// Puts the row's name into failure output in place of a dump of its fields.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class Pages : public ::testing::TestWithParam<PageCase> {};

TEST_P(Pages, RenderExactly) { EXPECT_EQ(page_of(GetParam().source), GetParam().page); }

// A ## block belongs to the declaration below it if only plain # comments lie between. A blank
// line detaches it: before the first statement it becomes module doc, later it is dropped. In "##
// Doc.", "let x = 1", "export fn f() = 1" the block therefore goes to x, which is listed as not
// exported, and f is Undocumented. Items without export appear only when documented. One space
// after ## is removed and the rest kept, so "##   three" yields two leading spaces. Variant
// payloads are left out of a type's signature.
INSTANTIATE_TEST_SUITE_P(
    Doc, Pages,
    ::testing::Values(
        PageCase{"module_doc_exported_and_unexported_items",
                 "## Small math.\n\n## Adds.\nexport fn add(a, b) = a + b\n\n## How many.\nlet counter = 0\n",
                 "# m\n\nSmall math.\n\n## `add(a, b)`\n\nAdds.\n\n## `counter`\n\n*not exported*\n\nHow many.\n"},
        PageCase{"blank_line_detaches_into_module_doc", "## About.\n\nexport fn f() = 1\n",
                 "# m\n\nAbout.\n\n## `f()`\n\n*Undocumented.*\n"},
        PageCase{"detached_block_after_first_statement_is_dropped",
                 "export let a = 1\n## lost\n\nexport let b = 2\n",
                 "# m\n\n## `a`\n\n*Undocumented.*\n\n## `b`\n\n*Undocumented.*\n"},
        PageCase{"plain_comment_between_is_skipped", "## Doc.\n# plain note\n  # indented note\nexport fn f() = 1\n",
                 "# m\n\n## `f()`\n\nDoc.\n"},
        PageCase{"code_line_between_detaches", "## Doc.\nlet x = 1\nexport fn f() = 1\n",
                 "# m\n\n## `x`\n\n*not exported*\n\nDoc.\n\n## `f()`\n\n*Undocumented.*\n"},
        // An attribute line is code between the block and the declaration.
        PageCase{"attribute_line_detaches_the_block", "## Checked.\n@requires(x > 0)\nfn f(x) = x\n", "# m\n\nChecked.\n"},
        PageCase{"tool_attribute_detaches_the_block", "export let a = 1\n## Tool.\nexport @tool(\"d\")\nfn f() = 1\n",
                 "# m\n\n## `a`\n\n*Undocumented.*\n\n## `f()`\n\n*Undocumented.*\n"},
        PageCase{"block_between_attributes_and_function_is_its_doc",
                 "## top\n\n@requires(x > 0)\n@requires(\n    x < 9\n)\n## inner\nfn f(x) = x\n",
                 "# m\n\ntop\n\n## `f(x)`\n\n*not exported*\n\ninner\n"},
        PageCase{"attribute_on_the_declaration_line", "## Doc.\nexport @requires(n > 0) fn f(n) = n\n",
                 "# m\n\n## `f(n)`\n\nDoc.\n"},
        PageCase{"unexported_undocumented_is_left_out", "fn helper() = 1\nlet x = 2\n", "# m\n"},
        PageCase{"empty_file", "", "# m\n"},
        PageCase{"only_comments_are_all_module_doc", "## one\n\n## two\n", "# m\n\none\ntwo\n"},
        PageCase{"empty_doc_lines_trimmed_at_the_ends", "##\n## t\n##\nexport let v = 1\n",
                 "# m\n\n## `v`\n\nt\n"},
        PageCase{"empty_doc_lines_inside_stay", "## a\n##\n## b\nexport let v = 1\n",
                 "# m\n\n## `v`\n\na\n\nb\n"},
        PageCase{"one_leading_space_removed", "##   three\n##x\nexport let v = 1\n",
                 "# m\n\n## `v`\n\n  three\nx\n"},
        PageCase{"type_with_variants", "## Shapes.\nexport type Shape = Circle { r: Float } | Square\n",
                 "# m\n\n## `type Shape = Circle | Square`\n\nShapes.\n"},
        PageCase{"async_function", "export async fn fetch(url) = url\n", "# m\n\n## `async fetch(url)`\n\n*Undocumented.*\n"},
        PageCase{"top_level_assignment_documents_a_value", "mut n = 1\n## Reset.\nn = 2\n",
                 "# m\n\n## `n`\n\n*not exported*\n\nReset.\n"},
        PageCase{"const_is_a_value", "## Limit.\nexport const LIMIT = 3\n", "# m\n\n## `LIMIT`\n\nLimit.\n"},
        // Their doc comments are no item's: one before the first statement is module doc.
        PageCase{"destructuring_and_imports_give_nothing", "## d\nlet (a, b) = [1, 2]\n## i\nimport std.math\n",
                 "# m\n\nd\n"},
        PageCase{"reexports_give_no_items", "export * from \"./x\"\nexport { a as b } from \"./y\"\n", "# m\n"},
        PageCase{"comment_block_of_module_then_item",
                 "## Module.\n## More.\n\n# not doc\n## Item.\nexport let v = 1\n",
                 "# m\n\nModule.\nMore.\n\n## `v`\n\nItem.\n"},
        PageCase{"example_in_module_and_item",
                 "## Helpers.\n## example:\n##     add(1, 2)\n\n## Adds.\n##\n## example:\n##\n##   add(1,\n##       2)\n## Done.\n"
                 "export fn add(a, b) = a + b\n",
                 "# m\n\nHelpers.\n\n```vemo\nadd(1, 2)\n```\n\n## `add(a, b)`\n\nAdds.\n\n```vemo\nadd(1,\n    2)\n```\nDone.\n"},
        PageCase{"lexer_error_unchanged", "let s = \"open\n",
                 "error: This string is missing its closing quote (line 2, col 1)"},
        PageCase{"parser_error_unchanged", "let x = \n", "error: Parse error: Unexpected token: 'EOF' (line 2, col 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Default values print as the canonical printer gives them without any source text.
struct DefaultCase {
  // Pasted as it stands into a parameter list, so it must parse there as one complete expression.
  const char* written;
  const char* printed;
};

class Defaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(Defaults, PrintCanonically) {
  auto docs = extract_file_docs(std::string("export fn f(p = ") + GetParam().written + ") = 1\n", "m");
  ASSERT_TRUE(docs.ok()) << docs.error();
  // Guards the index below: a missing item must end the test rather than read past the vector.
  ASSERT_EQ(docs->items.size(), 1u);
  EXPECT_EQ(docs->items[0].signature, std::string("f(p = ") + GetParam().printed + ")");
}

// Parentheses survive where grouping matters: (a - b) - c loses them, a - (b - c) keeps them.
// Digit separators and spare zeros go, so 2.50 prints as 2.5, but 2.50m keeps its zero. Strings
// come out in double quotes with the escapes that requires. One pipe stays on the line while two
// break it, and a lambda body that is a map gains parentheses. The expressions can't serve as test
// names, so rows are named by index, and inserting one renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Doc, Defaults,
    ::testing::Values(DefaultCase{"1_000", "1000"}, DefaultCase{"1.0", "1.0"}, DefaultCase{"2.50", "2.5"},
                      DefaultCase{"1_000.5", "1000.5"}, DefaultCase{"100000000000000000000.0", "100000000000000000000.0"},
                      DefaultCase{"0.0000001", "0.0000001"}, DefaultCase{"2.50m", "2.50m"},
                      DefaultCase{"'single'", "\"single\""}, DefaultCase{"'say \"hi\"\\t'", "\"say \\\"hi\\\"\\t\""},
                      DefaultCase{"r\"a\\b\"", "\"a\\\\b\""}, DefaultCase{"b\"\\x00a\"", "b\"\\x00a\""},
                      DefaultCase{"true", "true"}, DefaultCase{"null", "null"}, DefaultCase{"[ 1,2 , ]", "[1, 2]"},
                      DefaultCase{"[]", "[]"}, DefaultCase{"{}", "{}"},
                      DefaultCase{"{ name: 1, \"content-type\": 2, \"2nd\": 3 }", "{ name: 1, \"content-type\": 2, \"2nd\": 3 }"},
                      DefaultCase{"(a - b) - c", "a - b - c"}, DefaultCase{"a - (b - c)", "a - (b - c)"},
                      DefaultCase{"(a * b) + c", "a * b + c"}, DefaultCase{"(a + b) * c", "(a + b) * c"},
                      DefaultCase{"(a + b) band c", "(a + b) band c"}, DefaultCase{"a shl (b * 2)", "a shl (b * 2)"},
                      DefaultCase{"a band b band c", "a band b band c"}, DefaultCase{"(a or b) and c", "(a or b) and c"},
                      DefaultCase{"-(a + b)", "-(a + b)"}, DefaultCase{"- -x", "-(-x)"}, DefaultCase{"not not x", "not (not x)"},
                      DefaultCase{"(a + b).len", "(a + b).len"}, DefaultCase{"x.y[0][1..=2]", "x.y[0][1..=2]"},
                      DefaultCase{"f(x, y: 2)", "f(x, y: 2)"}, DefaultCase{"a |> b", "a |> b"},
                      DefaultCase{"a |> b |> c", "a\n    |> b\n    |> c"}, DefaultCase{"|x| x * 2", "fn(x) x * 2"},
                      DefaultCase{"fn(x) { a: x }", "fn(x) ({ a: x })"}, DefaultCase{"1 .. n", "1..n"},
                      DefaultCase{"if a { 1 } else { 2 }", "if a { 1 } else { 2 }"}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

// A line holding only "example:", give or take whitespace, opens a fence, and the lines after it
// that begin with whitespace are collected. All lose the same number of bytes: the smallest
// indentation among lines that are not blank. With "   a" and "  \xc3\xa9" that is 2, so a keeps
// one space. A blank line does not lower the cut, otherwise the single space between a and b would
// leave both indented. A tab counts as one.
TEST(DocMarkdown, ExampleSections) {
  struct Case {
    std::string doc, markdown;
  };
  const std::vector<Case> cases = {
      {"plain\ntext", "plain\ntext\n"},
      {"", ""},
      {"example:\n  a\n  b", "```vemo\na\nb\n```\n"},
      {"intro\nexample:\n    one\n      two\nafter", "intro\n\n```vemo\none\n  two\n```\nafter\n"},
      {"intro\n\nexample:\n  x", "intro\n\n```vemo\nx\n```\n"},
      // Nothing indented after the marker: it vanishes, the next line is copied.
      {"example:\nnot code", "not code\n"},
      {"a\nexample:", "a\n"},
      {"  example:  \n\t\tx", "```vemo\nx\n```\n"},
      // A whitespace-only line that begins with a space is collected; an empty one ends it.
      {"example:\n  a\n \n  b\n\nc", "```vemo\na\n\nb\n```\n\nc\n"},
      {"example:\n\tx\n\t\ty", "```vemo\nx\n\ty\n```\n"},
      {"one\r\ntwo", "one\ntwo\n"},
      {"example:\n   a\n  \xc3\xa9", "```vemo\n a\n\xc3\xa9\n```\n"},
      // A cut that would fall inside a character leaves the line empty.
      {"example:\n  a\n \xc2\xa0", "```vemo\na\n\n```\n"},
  };
  // The doc text is the failure message because the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(doc_comment_to_markdown(c.doc), c.markdown) << c.doc;
}

TEST(DocText, JoinAndSignatures) {
  // Empty lines are dropped only at the ends; an inner one stays as the blank line that separates
  // paragraphs.
  EXPECT_EQ(join_doc_lines({"", "t", ""}), "t");
  EXPECT_EQ(join_doc_lines({"", "", ""}), "");
  EXPECT_EQ(join_doc_lines({"a", "", "b"}), "a\n\nb");
  EXPECT_EQ(join_doc_lines({}), "");

  // The arguments are the signature, the name in it and the name to show. Only the name changes: a
  // leading async or type and everything after the name are kept, and a signature that does not
  // carry the name comes back as it was.
  EXPECT_EQ(signature_text("fetch(url)", "fetch", "get"), "get(url)");
  EXPECT_EQ(signature_text("async fetch(url)", "fetch", "get"), "async get(url)");
  EXPECT_EQ(signature_text("type Shape = A | B", "Shape", "Form"), "type Form = A | B");
  EXPECT_EQ(signature_text("limit", "limit", "max"), "max");
  EXPECT_EQ(signature_text("other(x)", "fetch", "get"), "other(x)");

  // The name alone decides what is a repeat. The second item differs in signature, doc and kind
  // but is dropped because a is already there, so the first one pushed wins.
  std::vector<DocItem> items;
  push_doc_item(items, {"a", "a", "first", 1, true, DocKind::Value});
  push_doc_item(items, {"a", "a()", "second", 2, true, DocKind::Function});
  push_doc_item(items, {"b", "b", "", 3, true, DocKind::Value});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].doc, "first");
  EXPECT_EQ(items[1].name, "b");
}

// Begins each page with an empty visited set, so a file read for one page can be read again for
// the next. The title is fixed, which keeps manifests and file names out of these tests.
std::string page_at(const std::string& path) {
  std::set<std::string> visited;
  auto docs = collect_module_docs(path, "t", visited);
  return docs.ok() ? render_doc_page(*docs) : "error: " + docs.error();
}

// A named export brings in just the listed items: skipped() is left out, and hidden() is too,
// though it has a doc. The own() of net.vemo loses to the one lib.vemo declares, and a re-exported
// file's module doc is not merged. The item kind() arrives through two files with its doc intact.
TEST(DocReexports, MergeExportedItemsWithAliases) {
  test::TempDir dir;
  dir.write("lib.vemo",
            "## Lib.\n\n## Own.\nexport fn own() = 1\n"
            "export { fetch as get, timeout, own } from \"./net\"\nexport * from \"./util\"\n");
  dir.write("net.vemo",
            "## Net module doc, not used.\n\n## Fetches.\nexport async fn fetch(url) = url\n"
            "## Seconds.\nexport let timeout = 5\n## Secret.\nfn hidden() = 1\nexport fn own() = 2\nexport fn skipped() = 3\n");
  dir.write("util.vemo", "export type Kind = A | B\n## Private.\nlet p = 1\nexport { kind } from \"./more\"\n");
  dir.write("more.vemo", "## Deep.\nexport fn kind() = 1\n");
  EXPECT_EQ(page_at(dir.path("lib.vemo")),
            "# t\n\nLib.\n\n## `own()`\n\nOwn.\n\n## `async get(url)`\n\nFetches.\n\n## `timeout`\n\nSeconds.\n\n"
            "## `type Kind = A | B`\n\n*Undocumented.*\n\n## `kind()`\n\nDeep.\n");
}

// The two exports in a.vemo spell the same file differently, and b.vemo points back, so this
// covers both a repeat and a cycle.
TEST(DocReexports, CyclesAndRepeatsAreReadOnce) {
  test::TempDir dir;
  dir.write("a.vemo", "export fn a() = 1\nexport * from \"./b\"\nexport * from \"b.vemo\"\n");
  dir.write("b.vemo", "export fn b() = 2\nexport * from \"./a\"\n");
  std::set<std::string> visited;
  auto docs = collect_module_docs(dir.path("a.vemo"), "t", visited);
  ASSERT_TRUE(docs.ok()) << docs.error();
  std::vector<std::string> names;
  for (const DocItem& item : docs->items) names.push_back(item.name);
  // Started without a.vemo in the set, the cycle reads a.vemo once more but adds no name twice.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  // Only a.vemo and b.vemo are recorded: "./b" and "b.vemo" give one entry, so the set is keyed by
  // the resolved path and not by the text of the export.
  EXPECT_EQ(visited.size(), 2u);
}

// Export paths resolve from the directory of the file that contains them, here pkg. The extension
// is replaced rather than kept: "sub/x.txt" reads sub/x.vemo.
TEST(DocReexports, PathsBesideTheFile) {
  test::TempDir dir;
  dir.write("pkg/main.vemo", "export * from \"./util\"\nexport * from \"sub/x.txt\"\n");
  dir.write("pkg/util.vemo", "export let u = 1\n");
  dir.write("pkg/sub/x.vemo", "export let x = 1\n");
  EXPECT_EQ(page_at(dir.path("pkg/main.vemo")), "# t\n\n## `u`\n\n*Undocumented.*\n\n## `x`\n\n*Undocumented.*\n");
}

TEST(DocReexports, FailureOfAnyFileFailsThePage) {
  test::TempDir dir;
  dir.write("main.vemo", "export * from \"./ok\"\nexport * from \"./broken\"\n");
  // This name has no "./" yet is looked up beside the file all the same. The failure lies two
  // files below the page, and no partial page comes back.
  dir.write("ok.vemo", "export * from \"mylib\"\n");
  EXPECT_EQ(page_at(dir.path("main.vemo")),
            "error: can't read " + dir.path("mylib.vemo") + ": No such file or directory (os error 2)");
  // The exports are followed in order, so mylib.vemo has to exist before the one after it can
  // fail.
  dir.write("mylib.vemo", "");
  dir.write("broken.vemo", "let = 1\n");
  // The 19 characters are exactly "error: Parse error:", which leaves the parser's detail free to
  // change.
  EXPECT_EQ(page_at(dir.path("main.vemo")).substr(0, 19), "error: Parse error:");
  // The byte 0xff can't occur in UTF-8, so the file is refused while being read, before any
  // lexing.
  dir.write("broken.vemo", "let s = \"\xff\"\n");
  EXPECT_EQ(page_at(dir.path("main.vemo")),
            "error: can't read " + dir.path("broken.vemo") + ": stream did not contain valid UTF-8");
  EXPECT_EQ(page_at(dir.path("none.vemo")),
            "error: can't read " + dir.path("none.vemo") + ": No such file or directory (os error 2)");
}

TEST(DocTitle, FromManifestOrStem) {
  test::TempDir dir;
  struct Case {
    std::string manifest;  // empty: no vemo.json
    std::string title;
  };
  // The title is what follows the last slash, so a trailing slash gives an empty one. A module
  // entry of the wrong type does not fall through to name: the row with module 3 and name n ends
  // at the file's stem, as does a manifest that is not an object or does not parse.
  const std::vector<Case> cases = {
      {"", "geometry"},
      {R"({"module": "host/owner/mathlib"})", "mathlib"},
      {R"({"module": "plain"})", "plain"},
      {R"({"module": "trailing/"})", ""},
      {R"({"module": 3, "name": "n"})", "geometry"},
      {R"({"name": "org/tool"})", "tool"},
      {R"({"name": 1})", "geometry"},
      {R"([1])", "geometry"},
      {"{not json", "geometry"},
      {R"(  {"name": "spaced"}  )", "spaced"},
  };
  dir.write("src/geometry.vemo", "");
  for (const Case& c : cases) {
    if (!c.manifest.empty()) dir.write("src/vemo.json", c.manifest);
    EXPECT_EQ(doc_title(dir.path("src/geometry.vemo")), c.title) << c.manifest;
    // Clears the manifest for the next row and for the checks after the loop. Removing a file that
    // is not there returns false and does not throw, so the first row needs no special case.
    std::filesystem::remove(dir.path("src/vemo.json"));
  }
  // Neither of these files exists: the stem comes from the path alone. A leading dot starts no
  // extension, and only the last extension is cut.
  EXPECT_EQ(doc_title(dir.path("src/.hidden")), ".hidden");
  EXPECT_EQ(doc_title(dir.path("src/a.b.vemo")), "a.b");
}

}  // namespace
}  // namespace vemo::doc
