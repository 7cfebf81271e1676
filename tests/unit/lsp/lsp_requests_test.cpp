// Each request's exact answer over a small workspace: diagnostics, completion, hover,
// definition and symbols.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "unit/lsp/lsp_session.h"

namespace vemo::test {
namespace {

const std::string kMain =
    "import \"./util.vemo\" as u\n"
    "fn add(a, b) = a + b\n"
    "let total = 1\n"
    "type Shape = Circle { r: Float } | Empty\n"
    "const LIMIT = 10\n"
    "print(u.greet(add(total, LIMIT)))\n"
    "print(len([Empty]))\n"
    "print(u.add(json))\n";
// The fn of greet starts at character 7, after export and a space; the definition test counts on
// that.
const std::string kUtil = "export fn greet(name) = \"hi \" + string(name)\nexport fn helper() = 1\n";

// Both files lie side by side on disk, so the relative import in main.vemo resolves to util.vemo.
struct Workspace {
  TempDir dir;
  Workspace() {
    dir.write("main.vemo", kMain);
    dir.write("util.vemo", kUtil);
  }
  // An empty rel gives the URI of the directory itself, which serves as the root. The path goes in
  // unencoded, so a caller that expects an encoded URI must pass rel already encoded.
  std::string uri(std::string_view rel = {}) const { return "file://" + dir.path(rel); }
  LspSession session() const { return LspSession(R"({"capabilities":{},"rootUri":")" + uri() + R"("})"); }
};

// A range within one line, its end exclusive: range(0, 4, 5) covers just the a of "let a". The
// text is not canonical yet; callers put it into a larger message and pass the whole to
// canonical_json.
std::string range(int line, int start, int end) {
  return R"({"start":{"line":)" + std::to_string(line) + R"(,"character":)" + std::to_string(start) +
         R"(},"end":{"line":)" + std::to_string(line) + R"(,"character":)" + std::to_string(end) + "}}";
}

// The version is raw JSON text, and an empty one leaves the key out, as the server does after a
// close. The params object stays open until the last line, where the two braces close it and the
// message around it.
std::string published(std::string_view uri, std::string_view diagnostics, std::string_view version) {
  std::string params = R"({"uri":")" + std::string(uri) + R"(","diagnostics":)" + std::string(diagnostics);
  if (!version.empty()) params += R"(,"version":)" + std::string(version);
  return canonical_json(R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)" + params + "}}");
}

// The message is inserted without JSON escaping, so it must hold no double quote or backslash.
// Severity 1 is an error and 2 a warning, as the protocol numbers them.
std::string diagnostic(std::string_view range_json, int severity, std::string_view message) {
  return R"({"range":)" + std::string(range_json) + R"(,"severity":)" + std::to_string(severity) +
         R"(,"source":"vemo","message":")" + std::string(message) + R"("})";
}

// --- diagnostics ---

TEST(LspDiagnostics, PublishedOnOpenChangeAndClose) {
  const std::string uri = "file:///w/a.vemo";
  LspSession s;
  s.open(uri, "let x = 1\r\nx = 1\r\nprint(2)\n", 4);
  // The last change wins and its text becomes the whole document, even though it carries a range.
  // Had it been spliced into "second", the rest of that word would still follow the print line.
  // Three changes in one notification lead to one publication.
  s.notify("textDocument/didChange", R"({"textDocument":{"uri":")" + uri + R"(","version":5},"contentChanges":[
      {"text":"first"},{"text":"second"},{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},
      "text":"print(zzzz)\n"}]})");
  // A change without content publishes nothing, which is why five notifications lead to only four
  // publications.
  s.notify("textDocument/didChange", R"({"textDocument":{"uri":")" + uri + R"(","version":6},"contentChanges":[]})");
  s.notify("textDocument/didClose", R"({"textDocument":{"uri":")" + uri + R"("}})");
  // Closing a document that was not open still publishes an empty list for it.
  s.notify("textDocument/didClose", R"({"textDocument":{"uri":"file:///never/opened.vemo"}})");
  const auto sent = s.run().notifications("textDocument/publishDiagnostics");
  ASSERT_EQ(sent.size(), 4u);
  // The CR of a CR LF ending is not part of the line the finding covers.
  EXPECT_EQ(sent[0], published(uri, "[" + diagnostic(range(0, 0, 9), 2, "unused-variable: 'x' is assigned but never used") + "]", "4"));
  // The range covers the whole line, print(zzzz) with its 11 characters, not just the name.
  EXPECT_EQ(sent[1], published(uri, "[" + diagnostic(range(0, 0, 11), 1, "undefined-variable: 'zzzz' is not defined") + "]", "5"));
  EXPECT_EQ(sent[2], published(uri, "[]", ""));
  EXPECT_EQ(sent[3], published("file:///never/opened.vemo", "[]", ""));
}

TEST(LspDiagnostics, RangesOfFrontEndErrorsAndFindings) {
  struct Case {
    std::string text;
    std::string diagnostics;
  };
  const std::vector<Case> cases = {
      // The lexer names the place where it stopped: the start of the line after the string.
      {"print(1)\nlet s = \"abc\n", "[" + diagnostic(range(2, 0, 1), 1, "This string is missing its closing quote") + "]"},
      {"let x = \n", "[" + diagnostic(range(1, 0, 1), 1, "Unexpected token: 'EOF'") + "]"},
      // Characters, not bytes: the line holds the two characters é and ü and a name.
      {"print(1)\nlet éü = 1\n", "[" + diagnostic(range(1, 0, 10), 2, "unused-variable: 'éü' is assigned but never used") + "]"},
      {"fn f(a, b) = a\nprint(f(1, 2))\n", "[" + diagnostic(range(0, 0, 14), 2, "unused-param: parameter 'b' is never used") + "]"},
      // A hole holds one expression: the word after it is marked, not dropped.
      {"let x = 1\nprint(\"{x y}\")\n",
       "[" + diagnostic(range(1, 10, 11), 1,
                        "In string interpolation: Parse error: Expected '}' after the expression, but found 'y'") +
           "]"},
      // Imports are not looked up: a missing file is no finding.
      {"import \"./missing\" as m\nprint(m.x)\n", "[]"},
  };
  LspSession s;
  // The cases reopen one URI, and the index serves as the version, which ties each publication to
  // its case. Version 0 is sent as well, not treated as missing.
  for (size_t i = 0; i < cases.size(); ++i) s.open("file:///w/d.vemo", cases[i].text, static_cast<int>(i));
  const auto sent = s.run().notifications("textDocument/publishDiagnostics");
  ASSERT_EQ(sent.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(sent[i], published("file:///w/d.vemo", cases[i].diagnostics, std::to_string(i))) << cases[i].text;
}

// The call is left open, so the text has a syntax error, yet hover finds the word len at
// characters 8 to 11.
TEST(LspDiagnostics, TextThatDoesNotParseIsStillServed) {
  LspSession s;
  s.open("file:///w/e.vemo", "let x = len(\n");
  s.request(2, "textDocument/hover", at("file:///w/e.vemo", 0, 9));
  EXPECT_EQ(s.run().result(2), canonical_json(R"({"contents":{"kind":"markdown","value":"`len` - builtin function"},
      "range":)" + range(0, 8, 11) + "}"));
}

// The lower-case path a.vemo was not opened and gets null, so paths compare exactly. The scheme
// does not: the document opened as FILE: is found as file:.
TEST(LspDiagnostics, UrisDifferingInCaseAreTwoDocuments) {
  LspSession s;
  s.open("file:///w/A.vemo", "let a = 1\n");
  s.open("FILE:///w/b.vemo", "let b = 1\n");
  s.request(2, "textDocument/hover", at("file:///w/a.vemo", 0, 4));
  s.request(3, "textDocument/hover", at("file:///w/A.vemo", 0, 4));
  // The scheme is no part of a document's name.
  s.request(4, "textDocument/hover", at("file:///w/b.vemo", 0, 4));
  LspRun run = s.run();
  EXPECT_EQ(run.result(2), "null");
  EXPECT_EQ(run.result(3), canonical_json(R"({"contents":{"kind":"markdown","value":"```vemo\nlet a\n```"},"range":)" + range(0, 4, 5) + "}"));
  EXPECT_EQ(run.result(4), canonical_json(R"({"contents":{"kind":"markdown","value":"```vemo\nlet b\n```"},"range":)" + range(0, 4, 5) + "}"));
}

// Forms the URL Standard reads as one URI name one document, under the text it gives them.
TEST(LspDiagnostics, FormsOfOneUrlNameOneDocument) {
  LspSession s;
  s.open("file:///w/q/../a.vemo", "let a = 1\n");
  s.open("file:///w/my doc.vemo", "let b = 1\n");
  // Covered here are dot segments plain and percent-encoded, the host localhost that counts as no
  // host, missing slashes, and blanks that are stripped at the ends or, for tabs and line breaks,
  // anywhere. In /w//../a.vemo the .. removes the empty segment between the two slashes, which
  // leaves /w/a.vemo.
  const std::vector<std::string> same = {"file:///w/a.vemo",         "file:///w/./a.vemo",
                                         "file:///w/%2e/a.vemo",     "file:///w/%2E/q/%2e%2E/a.vemo",
                                         "file://localhost/w/a.vemo", "FILE://LocalHost/w//../a.vemo",
                                         "file:/w/a.vemo",           "file:w/a.vemo",
                                         " file:///w/\ta.vemo\n"};
  for (size_t i = 0; i < same.size(); ++i)
    s.request(10 + static_cast<int>(i), "textDocument/hover", at(same[i], 0, 4));
  s.request(2, "textDocument/hover", at("file:///w/my%20doc.vemo", 0, 4));
  // Two near misses that must stay separate: a trailing slash adds an empty last segment, and %2E
  // is decoded only where a whole segment is a dot or two, not inside a file name.
  s.request(3, "textDocument/hover", at("file:///w/a.vemo/", 0, 4));
  s.request(4, "textDocument/hover", at("file:///w/a%2Evemo", 0, 4));
  // Closing under yet another form must remove the same document, so the hover sent after it gets
  // null. The order of these calls matters.
  s.notify("textDocument/didClose", R"({"textDocument":{"uri":"file://localhost/w/./a.vemo"}})");
  s.request(5, "textDocument/hover", at("file:///w/a.vemo", 0, 4));
  LspRun run = s.run();
  const std::string a = canonical_json(R"({"contents":{"kind":"markdown","value":"```vemo\nlet a\n```"},"range":)" +
                                       range(0, 4, 5) + "}");
  for (size_t i = 0; i < same.size(); ++i) EXPECT_EQ(run.result(10 + static_cast<int>(i)), a) << same[i];
  EXPECT_EQ(run.result(2), canonical_json(R"({"contents":{"kind":"markdown","value":"```vemo\nlet b\n```"},"range":)" +
                                          range(0, 4, 5) + "}"));
  EXPECT_EQ(run.result(3), "null");
  EXPECT_EQ(run.result(4), "null");
  EXPECT_EQ(run.result(5), "null");
  const auto diagnostics = run.notifications("textDocument/publishDiagnostics");
  // Two opens and one close. Each publication carries the normalized URI, not the spelling the
  // client sent, so the space in "my doc" comes back as %20.
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics[0], published("file:///w/a.vemo", "[]", "1"));
  EXPECT_EQ(diagnostics[1], published("file:///w/my%20doc.vemo", "[]", "1"));
  EXPECT_EQ(diagnostics[2], published("file:///w/a.vemo", "[]", ""));
}

// A drive in a file URI is written with ":" and no ".." goes above it, and a host takes
// its ASCII form: each of these forms names the document the standard's text names.
TEST(LspDiagnostics, DrivesAndInternationalHostsNameOneDocument) {
  LspSession s;
  // The three documents are opened in non-standard spellings: a | after the drive letter, a ..
  // directly below the drive, and a host with an upper-case accented letter.
  s.open("file:///C|/w/c.vemo", "let c = 1\n");
  s.open("file:///C:/../w/e.vemo", "let e = 1\n");
  s.open("file://\xC3\x89xample.com/w/a.vemo", "let a = 1\n");
  struct Case {
    std::string uri;
    const char* name;  // of the document's one definition; "" for no document
  };
  // The drive letter keeps its case, so c: names no open document, and neither does a path without
  // the drive. The host is percent-decoded, lower-cased and rid of its soft hyphen before it
  // becomes xn--xample-9ua.com. That literal is split after \xAD because the a of "ample" would
  // otherwise continue the hex escape.
  const std::vector<Case> cases = {
      {"file:///C:/w/c.vemo", "c"},
      {"file:///c:/w/c.vemo", ""},
      {"file:///C|/w/./c.vemo", "c"},
      {"file:///C:/w/e.vemo", "e"},
      {"file:///C|/../../w/e.vemo", "e"},
      {"file:///w/e.vemo", ""},
      {"file://xn--xample-9ua.com/w/a.vemo", "a"},
      {"file://%C3%A9xample.com/w/a.vemo", "a"},
      {"file://%C3%89XAMPLE.com/w/a.vemo", "a"},
      {"file://\xC3\xA9x\xC2\xAD" "ample.com/w/a.vemo", "a"},
      {"file://example.com/w/a.vemo", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    s.request(10 + static_cast<int>(i), "textDocument/hover", at(cases[i].uri, 0, 4));
  LspRun run = s.run();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = cases[i].name;
    // Each document starts with a let whose name is one letter at character 4, so one expected
    // answer fits every case and the letter tells which document was found.
    EXPECT_EQ(run.result(10 + static_cast<int>(i)),
              name.empty() ? "null"
                           : canonical_json(R"({"contents":{"kind":"markdown","value":"```vemo\nlet )" + name +
                                            R"(\n```"},"range":)" + range(0, 4, 5) + "}"))
        << cases[i].uri;
  }
  const auto diagnostics = run.notifications("textDocument/publishDiagnostics");
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics[0], published("file:///C:/w/c.vemo", "[]", "1"));
  EXPECT_EQ(diagnostics[1], published("file:///C:/w/e.vemo", "[]", "1"));
  EXPECT_EQ(diagnostics[2], published("file://xn--xample-9ua.com/w/a.vemo", "[]", "1"));
}

// --- completion ---

// The labels of a completion answer, with the kind and detail every item of a group shares.
struct Items {
  // The two lists run in parallel: index i in both belongs to the same item.
  std::vector<std::string> labels;
  std::vector<std::string> kinds;  // "kind/detail" of each item
};

// A result that is no array is recorded as a failure and yields empty lists, so the test goes on
// to its own size checks. Each item must have a label, a kind and a detail, because these are
// dereferenced unchecked. A keyword's entry in kinds reads 14/keyword.
Items items_of(const std::string& result) {
  Items out;
  auto tree = parse_json_tree(result);
  if (!tree.ok() || !tree.value().as_array()) {
    ADD_FAILURE() << "not a list of items: " << result;
    return out;
  }
  for (const JsonValue& item : *tree.value().as_array()) {
    out.labels.push_back(*item.find("label")->as_string());
    out.kinds.push_back(json_tree_text(*item.find("kind")) + "/" + *item.find("detail")->as_string());
  }
  return out;
}

// A span that runs past the end gives an empty list, so a short answer fails a comparison instead
// of being read out of bounds.
std::vector<std::string> slice_of(const std::vector<std::string>& v, size_t from, size_t count) {
  if (from + count > v.size()) return {};
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// Builds the complete expected answer, so comparing it as a string also checks the order of the
// members and that no further item or field is there.
std::string member_items(const std::vector<std::string>& names) {
  std::string out = "[";
  for (const std::string& name : names)
    out += std::string(out.size() > 1 ? "," : "") + R"({"label":")" + name + R"(","kind":5,"detail":"member"})";
  return canonical_json(out + "]");
}

const std::vector<std::string> kTextFormatMembers = {"parse", "read", "stringify", "write"};

TEST(LspCompletion, MembersAfterAModuleAndADot) {
  struct Case {
    std::string line;
    std::vector<std::string> members;  // empty: the general list
  };
  // What is typed after the dot does not filter the list: fs.rea still gets all of fs. The em dash
  // ends a word, so json after it counts as a module. A longer path such as std.json. or another
  // letter case such as Json. falls back to the general list.
  const std::vector<Case> cases = {
      {"let x = json.", {"decode", "encode", "read", "write"}},
      {"print((json.", {"decode", "encode", "read", "write"}},
      {"a—json.", {"decode", "encode", "read", "write"}},
      {"csv.", kTextFormatMembers},
      {"toml.", kTextFormatMembers},
      {"yaml.x", kTextFormatMembers},
      {"fs.rea", {"append", "basename", "copy", "dirname", "exists", "extension", "is_dir", "is_file", "join",
                  "list_dir", "mkdir", "read", "remove", "rename", "write"}},
      {"http.", {"html", "json", "not_found", "response", "serve", "stop", "text"}},
      // Modules the runtime has but the server's table does not name.
      {"term.", {}},
      {"dns.", {}},
      {"std.json.", {}},
      {"Json.", {}},
  };
  std::string text;
  // Case i becomes line i of one document. The joined text does not parse, so the general list is
  // the fixed 158 items, without the x that the first line defines.
  for (const Case& c : cases) text += c.line + "\n";
  LspSession s;
  s.open("file:///w/c.vemo", text);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The cursor counts characters, not bytes (the em dash is one).
    int characters = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. The em dash takes three
    // bytes but adds one, so "a—json." counts 7 characters, not 9.
    for (char b : cases[i].line) characters += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
    s.request(static_cast<int>(i) + 2, "textDocument/completion", at("file:///w/c.vemo", static_cast<int>(i), characters));
  }
  LspRun run = s.run();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string got = run.result(static_cast<int>(i) + 2);
    if (cases[i].members.empty())
      EXPECT_EQ(items_of(got).labels.size(), 158u) << cases[i].line;
    else
      EXPECT_EQ(got, member_items(cases[i].members)) << cases[i].line;
  }
}

// Every module of the general list has its members, alphabetical; together they are the
// table's 171 names (csv, toml and yaml share one list).
TEST(LspCompletion, EveryListedModuleHasItsMembers) {
  // This session only supplies the module names; a second one asks for the members of each.
  LspSession s;
  s.open("file:///w/g.vemo", "\n");
  s.request(2, "textDocument/completion", at("file:///w/g.vemo", 0, 0));
  const Items general = items_of(s.run().result(2));
  // The modules come last in the fixed list, after 35 keywords, 10 types and 88 builtins, so they
  // start at 133 and end at 158.
  const std::vector<std::string> modules = slice_of(general.labels, 133, 25);
  ASSERT_EQ(modules.size(), 25u);
  std::string text;
  for (const std::string& m : modules) text += m + ".\n";
  LspSession m;
  m.open("file:///w/m.vemo", text);
  // The cursor goes just behind the dot. The byte length stands in for the character count, which
  // holds as long as module names are ASCII.
  for (size_t i = 0; i < modules.size(); ++i)
    m.request(static_cast<int>(i) + 2, "textDocument/completion",
              at("file:///w/m.vemo", static_cast<int>(i), static_cast<int>(modules[i].size()) + 1));
  LspRun run = m.run();
  size_t total = 0;
  for (size_t i = 0; i < modules.size(); ++i) {
    const Items members = items_of(run.result(static_cast<int>(i) + 2));
    EXPECT_FALSE(members.labels.empty()) << modules[i];
    EXPECT_TRUE(std::is_sorted(members.labels.begin(), members.labels.end())) << modules[i];
    for (const std::string& k : members.kinds) EXPECT_EQ(k, "5/member") << modules[i];
    total += members.labels.size();
  }
  // The sum runs over modules, so the four names that csv, toml and yaml share are counted three
  // times.
  EXPECT_EQ(total, 171u);
}

// The fixed 158 in the tables' order, then the document's definitions.
TEST(LspCompletion, GeneralListThenTheDocumentsDefinitions) {
  const std::vector<std::string> keywords = {
      "if",   "unless", "else",   "for",  "while", "loop", "match",  "when",  "try",  "catch",   "finally", "return",
      "break", "continue", "in",  "fn",   "template", "let", "mut",  "const", "import", "export", "from",   "as",
      "type", "and",    "or",     "not",  "true",  "false", "null",  "async", "await", "ai",     "py"};
  const std::vector<std::string> types = {"Int", "Float", "Decimal", "String", "Bool",
                                          "List", "Map", "Null", "Option", "Result"};
  // The words before the cursor sit in comments so that the document parses.
  const std::vector<std::string> lines = {"# std.json.", "# obj.", "# Json.", "# é.", "", "# json.x —"};
  LspSession s;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string uri = "file:///w/c" + std::to_string(i) + ".vemo";
    s.open(uri, lines[i] + "\nfn add(a, b) = a + b\nlet total = add(1, 2)\n");
    // Character 200 lies past the end of the line, which the protocol takes as the line's end.
    s.request(static_cast<int>(i) + 2, "textDocument/completion", at(uri, 0, 200));
  }
  LspRun run = s.run();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const Items got = items_of(run.result(static_cast<int>(i) + 2));
    // The 158 fixed items plus add and total; the parameters a and b are not offered.
    ASSERT_EQ(got.labels.size(), 160u) << line;
    EXPECT_EQ(slice_of(got.labels, 0, 35), keywords) << line;
    EXPECT_EQ(slice_of(got.labels, 35, 10), types) << line;
    const std::vector<std::string> builtins = slice_of(got.labels, 45, 88);
    const std::vector<std::string> modules = slice_of(got.labels, 133, 25);
    // Both tables are alphabetical, from abs to zip and from bg to yaml.
    EXPECT_TRUE(std::is_sorted(builtins.begin(), builtins.end())) << line;
    // Sorted order alone would let a repeated name pass, so the set checks that all 88 differ.
    EXPECT_EQ(std::set<std::string>(builtins.begin(), builtins.end()).size(), 88u) << line;
    EXPECT_EQ(builtins.front(), "abs");
    EXPECT_EQ(builtins.back(), "zip");
    EXPECT_TRUE(std::is_sorted(modules.begin(), modules.end())) << line;
    EXPECT_EQ(modules.front(), "bg");
    EXPECT_EQ(modules.back(), "yaml");
    // Builtins and modules of the runtime that the tables do not name stay out.
    for (const char* absent : {"slice", "try_recv", "sort_with", "secret", "reveal", "bytes", "term", "dns"})
      EXPECT_EQ(std::count(got.labels.begin(), got.labels.end(), absent), 0) << absent;
    // string is a builtin and a module, and is offered as both.
    EXPECT_EQ(std::count(got.labels.begin(), got.labels.end(), "string"), 2);
    for (size_t k = 0; k < 158; ++k) {
      // The bounds are running totals of the table sizes: 35, then 45 with the types, then 133
      // with the builtins. Inserting a name into a table shifts the bounds after it, here and in
      // the slices above.
      const char* want = k < 35 ? "14/keyword" : k < 45 ? "7/type" : k < 133 ? "3/builtin" : "9/std module";
      EXPECT_EQ(got.kinds[k], want) << got.labels[k];
    }
    // Definitions follow in source order, and a function's detail shows its parameters.
    EXPECT_EQ(got.labels[158], "add");
    EXPECT_EQ(got.kinds[158], "3/fn add(a, b)");
    EXPECT_EQ(got.labels[159], "total");
    EXPECT_EQ(got.kinds[159], "6/let total");
  }
}

TEST(LspCompletion, FixedItemsOnlyForTextThatDoesNotParseAndNullForUnknownDocuments) {
  LspSession s;
  s.open("file:///w/c.vemo", "fn add(a, b) = \n");
  s.request(2, "textDocument/completion", at("file:///w/c.vemo", 5, 0));
  s.request(3, "textDocument/completion", at("file:///w/other.vemo", 0, 0));
  LspRun run = s.run();
  EXPECT_EQ(items_of(run.result(2)).labels.size(), 158u);
  EXPECT_EQ(run.result(3), "null");
}

// --- hover ---

TEST(LspHover, TextsByWhatTheNameIs) {
  Workspace ws;
  struct Case {
    int line, character;
    std::string value;  // empty: null
    int start = 0, end = 0;
  };
  // A position counts as on a name from its first character up to the one just after its last. The
  // range in the answer covers the whole name, wherever in it the cursor stood.
  const std::vector<Case> cases = {
      {5, 19, "```vemo\nlet total\n```", 18, 23},     // a use of a top-level let
      {5, 23, "```vemo\nlet total\n```", 18, 23},     // just after its last character
      {5, 15, "```vemo\nfn add(a, b)\n```", 14, 17},  // a function
      {3, 6, "```vemo\ntype Shape\n```", 5, 10},
      {4, 7, "```vemo\nconst LIMIT\n```", 6, 11},
      {6, 7, "`len` - builtin function", 6, 9},
      {7, 12, "`json` - std module", 12, 16},
      {1, 10, ""},                        // a parameter named like no top-level name
      {5, 9, ""},                         // greet is nobody's here
      {2, 1, ""},                         // the keyword let
      {4, 15, ""},                        // a number
      {0, 10, ""},                        // inside a string
  };
  LspSession s = ws.session();
  s.open(ws.uri("main.vemo"), kMain);
  for (size_t i = 0; i < cases.size(); ++i)
    s.request(static_cast<int>(i) + 2, "textDocument/hover", at(ws.uri("main.vemo"), cases[i].line, cases[i].character));
  LspRun run = s.run();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The text passes through json_tree_text because it contains line breaks, which must be
    // escaped inside a JSON string.
    const std::string want =
        c.value.empty() || c.end == 0
            ? "null"
            : canonical_json(R"({"contents":{"kind":"markdown","value":)" + json_tree_text(JsonValue::string(c.value)) +
                             R"(},"range":)" + range(c.line, c.start, c.end) + "}");
    EXPECT_EQ(run.result(static_cast<int>(i) + 2), want) << c.line << ":" << c.character;
  }
}

TEST(LspHover, ADefinitionOfTheDocumentWinsOverABuiltinAndCharactersCountAsOne) {
  LspSession s;
  // The emoji is one character here, which puts len at 11. Counted in UTF-16 units it would start
  // at 12, and in bytes at 14.
  s.open("file:///w/h.vemo", "fn len(x) = 0\nprint(\"😀\", len(1), string(2))\n");
  s.request(2, "textDocument/hover", at("file:///w/h.vemo", 1, 12));
  s.request(3, "textDocument/hover", at("file:///w/h.vemo", 1, 21));
  LspRun run = s.run();
  EXPECT_EQ(run.result(2), canonical_json(R"({"contents":{"kind":"markdown","value":"```vemo\nfn len(x)\n```"},"range":)" + range(1, 11, 14) + "}"));
  // string is a builtin and a module: the builtin text.
  EXPECT_EQ(run.result(3), canonical_json(R"({"contents":{"kind":"markdown","value":"`string` - builtin function"},"range":)" + range(1, 19, 25) + "}"));
}

// Builtins and modules of the runtime that the server's tables do not name have no text.
TEST(LspHover, OnlyTheTablesNamesAreExplained) {
  LspSession s;
  // Importing term does not help: the name is absent from the tables and the document does not
  // define it, so its hover is null too. The len at the end shows that the same line does get
  // answers.
  s.open("file:///w/t.vemo", "import std.term\nprint(slice([1, 2], 0, 1), try_recv(1), term.bold(\"x\"), len([]))\n");
  s.request(2, "textDocument/hover", at("file:///w/t.vemo", 1, 7));    // slice
  s.request(3, "textDocument/hover", at("file:///w/t.vemo", 1, 28));   // try_recv
  s.request(4, "textDocument/hover", at("file:///w/t.vemo", 1, 41));   // term
  s.request(5, "textDocument/hover", at("file:///w/t.vemo", 1, 58));   // len
  LspRun run = s.run();
  EXPECT_EQ(run.result(2), "null");
  EXPECT_EQ(run.result(3), "null");
  EXPECT_EQ(run.result(4), "null");
  EXPECT_EQ(run.result(5), canonical_json(R"({"contents":{"kind":"markdown","value":"`len` - builtin function"},"range":)" + range(1, 56, 59) + "}"));
}

// --- definition ---

TEST(LspDefinition, SameDocumentAndImportedFiles) {
  Workspace ws;
  const std::string main = ws.uri("main.vemo");
  LspSession s = ws.session();
  s.open(main, kMain);
  s.request(2, "textDocument/definition", at(main, 5, 20));  // total
  s.request(3, "textDocument/definition", at(main, 5, 10));  // u.greet: in util.vemo
  s.request(4, "textDocument/definition", at(main, 7, 8));   // u.add: util has none, main has
  s.request(5, "textDocument/definition", at(main, 2, 1));   // the keyword let
  s.request(6, "textDocument/definition", at(main, 7, 13));  // json: no definition anywhere
  LspRun run = s.run();
  EXPECT_EQ(run.result(2), canonical_json(R"({"uri":")" + main + R"(","range":)" + range(2, 0, 5) + "}"));
  // The client did not open util.vemo, so its definition comes from the file on disk. A
  // definition's range starts where the definition's own keyword stands and is as long as the
  // name: fn at character 7 and the five letters of greet give 7 to 12.
  EXPECT_EQ(run.result(3), canonical_json(R"({"uri":")" + ws.uri("util.vemo") + R"(","range":)" + range(0, 7, 12) + "}"));
  // With no add in the imported file, the lookup falls back to the definition in the document
  // itself.
  EXPECT_EQ(run.result(4), canonical_json(R"({"uri":")" + main + R"(","range":)" + range(1, 0, 3) + "}"));
  EXPECT_EQ(run.result(5), "null");
  EXPECT_EQ(run.result(6), "null");
}

TEST(LspDefinition, FileUrisAreEncodedAndOnlyFileDocumentsLookIntoImports) {
  Workspace ws;
  ws.dir.write("my dir/é.vemo", "fn far() = 1\n");
  // On disk main.vemo holds other text without this import, so finding far shows that the opened
  // text counts, not the file's.
  const std::string text = "import \"./my dir/é.vemo\" as m\nprint(m.far())\n";
  LspSession s = ws.session();
  s.open(ws.uri("main.vemo"), text);
  s.request(2, "textDocument/definition", at(ws.uri("main.vemo"), 1, 9));
  // A document of another scheme is no file, even where its path names one.
  const std::vector<std::string> not_files = {"untitled:Untitled-1", "foo:" + ws.dir.path("main.vemo"),
                                              "vscode-x://" + ws.dir.path("main.vemo")};
  for (size_t i = 0; i < not_files.size(); ++i) {
    s.open(not_files[i], text + "fn far() = 2\n");
    s.request(10 + static_cast<int>(i), "textDocument/definition", at(not_files[i], 1, 9));
  }
  LspRun run = s.run();
  // The import path is written with a plain space and é, but the URI in the answer has them
  // percent-encoded as %20 and %C3%A9.
  EXPECT_EQ(run.result(2), canonical_json(R"({"uri":")" + ws.uri("my%20dir/%C3%A9.vemo") + R"(","range":)" + range(0, 0, 3) + "}"));
  for (size_t i = 0; i < not_files.size(); ++i)
    EXPECT_EQ(run.result(10 + static_cast<int>(i)),
              canonical_json(R"({"uri":")" + not_files[i] + R"(","range":)" + range(2, 0, 3) + "}"));
}

// --- symbols ---

TEST(LspSymbols, DocumentSymbolsInSourceOrder) {
  LspSession s;
  s.open("file:///w/s.vemo", "fn f(a) = a\ntype T = A | B\nconst C = 1\nlet v = 2\nlet v = 3\nw = 4\n");
  s.open("file:///w/bad.vemo", "fn (\n");
  s.request(2, "textDocument/documentSymbol", R"({"textDocument":{"uri":"file:///w/s.vemo"}})");
  s.request(3, "textDocument/documentSymbol", R"({"textDocument":{"uri":"file:///w/bad.vemo"}})");
  s.request(4, "textDocument/documentSymbol", R"({"textDocument":{"uri":"file:///w/none.vemo"}})");
  LspRun run = s.run();
  // Both ranges are the same and start at character 0, since each definition in this text begins
  // its line. The kinds used are 12 for a function, 5 for a class, 13 for a variable and 14 for a
  // constant.
  auto sym = [](std::string name, std::string detail, int kind, int line, int end) {
    const std::string r = range(line, 0, end);
    return R"({"name":")" + name + R"(","detail":")" + detail + R"(","kind":)" + std::to_string(kind) +
           R"(,"range":)" + r + R"(,"selectionRange":)" + r + "}";
  };
  EXPECT_EQ(run.result(2), canonical_json("[" + sym("f", "fn f(a)", 12, 0, 1) + "," + sym("T", "type T", 5, 1, 1) + "," +
                                          sym("C", "const C", 14, 2, 1) + "," + sym("v", "let v", 13, 3, 1) + "," +
                                          sym("w", "w", 13, 5, 1) + "]"));
  // An open document that does not parse gives an empty list, while one that is not open gives
  // null.
  EXPECT_EQ(run.result(3), "[]");
  EXPECT_EQ(run.result(4), "null");
}

TEST(LspSymbols, WorkspaceSearchWalksTheTreeOnDisk) {
  // The files sit on both sides of each rule of the walk. A hidden file is read, but hidden
  // directories, vendor and target are skipped. The extension must be lower case, and a file named
  // just .vemo does not count. Eight directories down is still reached, nine is not. No document
  // is opened, so the answers come from disk alone.
  TempDir dir;
  dir.write("a.vemo", "fn foo_bar() = 1\nfn other() = 2\n");
  dir.write("b/c.vemo", "fn myFoo() = 1\n");
  dir.write(".hidden.vemo", "fn foo_hidden() = 1\n");
  dir.write("broken.vemo", "fn foo_broken( = 1\n");
  dir.write("latin1.vemo", "fn foo_latin1() = \"caf\xE9\"\n");  // not UTF-8: no text
  for (const char* skipped : {"vendor/x.vemo", "target/x.vemo", ".git/x.vemo", ".cache/x.vemo"})
    dir.write(skipped, "fn foo_skipped() = 1\n");
  dir.write("main.VEMO", "fn foo_upper() = 1\n");
  dir.write(".vemo", "fn foo_dot() = 1\n");
  dir.write("1/2/3/4/5/6/7/8/deep.vemo", "fn foo_depth8() = 1\n");
  dir.write("1/2/3/4/5/6/7/8/9/deeper.vemo", "fn foo_depth9() = 1\n");
  LspSession s(R"({"rootUri":"file://)" + dir.path() + R"("})");
  // The query matches anywhere in a name and ignores case, so FOO finds both foo_bar and myFoo.
  s.request(2, "workspace/symbol", R"({"query":"FOO"})");
  s.request(3, "workspace/symbol", R"({"query":""})");
  LspRun run = s.run();
  auto tree = parse_json_tree(run.result(2));
  ASSERT_TRUE(tree.ok() && tree.value().as_array()) << run.result(2);
  std::vector<std::string> names;
  for (const JsonValue& sym : *tree.value().as_array()) names.push_back(*sym.find("name")->as_string());
  // Sorting keeps the test independent of the order in which the directories are walked.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"foo_bar", "foo_depth8", "foo_hidden", "myFoo"}));
  auto all = parse_json_tree(run.result(3));
  ASSERT_TRUE(all.ok() && all.value().as_array());
  // An empty query matches every symbol found: the four names above and other, which does not
  // contain foo.
  EXPECT_EQ(all.value().as_array()->size(), 5u);
}

}  // namespace
}  // namespace vemo::test
