/*
 * Covers the whole life of a `vemo.json` text: reading it into a `Manifest`, editing the
 * dependency table, and writing it back. `read_manifest` checks the JSON shape first and the
 * meaning of the fields after that, and both kinds of failure are compared by exact message.
 * `write_manifest` produces canonical text from the record alone, so unknown keys are lost there.
 * `rewrite_manifest` also takes the previous text and carries over the members that are not
 * manifest fields. The tests therefore read a text first, change the record, and then compare the
 * output byte for byte.
 */
#include "project/manifest.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

// Reads a text that is expected to be valid. On an error the failure is recorded with the text and
// the message, but the test goes on with a default `Manifest`, so later checks in the same test
// may fail as a consequence.
Manifest read_ok(std::string_view text) {
  auto m = read_manifest(text);
  EXPECT_TRUE(m.ok()) << text << "\n-> " << (m.ok() ? "" : m.error());
  return m.ok() ? *m : Manifest{};
}

// Canonical texts: read and written back, byte for byte.
TEST(Manifest, CanonicalTextsRoundTrip) {
  const char* texts[] = {
      "{\n"
      "  \"version\": \"1.0.0\",\n"
      "  \"entrypoint\": \"main.vemo\"\n"
      "}\n",

      "{\n"
      "  \"module\": \"github.com/acme/app\",\n"
      "  \"version\": \"1.0.0\",\n"
      "  \"entrypoint\": \"main.vemo\",\n"
      "  \"capabilities\": [\n"
      "    \"net\"\n"
      "  ],\n"
      "  \"dependencies\": {\n"
      "    \"util\": \"github.com/acme/util@v1.0.0\",\n"
      "    \"store\": {\n"
      "      \"path\": \"github.com/acme/store\",\n"
      "      \"version\": \"v2.1.0\",\n"
      "      \"grant\": [\n"
      "        \"fs:read:data\"\n"
      "      ]\n"
      "    }\n"
      "  }\n"
      "}\n"
  };
  for (const char* text : texts) {
    auto m = read_manifest(text);
    ASSERT_TRUE(m.ok()) << m.error();
    // Equality here pins the layout: two-space indentation, fields in a fixed order, a final
    // newline, and no trace of fields that are unset or empty lists.
    EXPECT_EQ(write_manifest(*m), text);
  }
}

// Sets each optional text as well as both lists, so the order in which the writer puts the fields
// is pinned from `module` to `vemo`.
TEST(Manifest, EveryFieldRoundTrips) {
  const std::string text =
      "{\n"
      "  \"module\": \"h/o/app\",\n"
      "  \"version\": \"\",\n"
      "  \"entrypoint\": \"src/app.vemo\",\n"
      "  \"capabilities\": [\n"
      "    \"fs:read:/srv/data\",\n"
      "    \"env\",\n"
      "    \"env\"\n"
      "  ],\n"
      "  \"dependencies\": {\n"
      "    \"b\": {\n"
      "      \"path\": \"h/o/b\",\n"
      "      \"version\": \"v1\"\n"
      "    }\n"
      "  },\n"
      "  \"exports\": [\n"
      "    \"run\",\n"
      "    \"\"\n"
      "  ],\n"
      "  \"description\": \"quote \\\" backslash \\\\ tab \\t nl \\n ctl \\u0001 \\u001f del \x7f slash / caf\u00e9\",\n"
      "  \"author\": \"\",\n"
      "  \"license\": \"MIT\",\n"
      "  \"homepage\": \"https://example.com\",\n"
      "  \"vemo\": \">=0.10\"\n"
      "}\n";
  Manifest m = read_ok(text);
  EXPECT_EQ(m.module, "h/o/app");
  // The key `version` must be present, but its text may be empty.
  EXPECT_EQ(m.version, "");
  // Capabilities stay as plain texts in file order, and the repeated `env` is not merged.
  EXPECT_EQ(m.capabilities, (std::vector<std::string>{"fs:read:/srv/data", "env", "env"}));
  EXPECT_EQ(m.exports, (std::vector<std::string>{"run", ""}));
  // Checks the decoded characters on their own, because a reader and writer that both left escapes
  // untouched would still pass the round trip below.
  EXPECT_EQ(m.description, "quote \" backslash \\ tab \t nl \n ctl \x01 \x1f del \x7f slash / caf\u00e9");
  // An optional text that is present but empty is kept apart from an absent one: it is set here
  // and gets written as `""`.
  EXPECT_EQ(m.author, "");
  EXPECT_EQ(write_manifest(m), text);
}

// `version` and `entrypoint` are the two keys a manifest needs. The optional texts stay unset and
// the lists and the table stay empty, and none of these appears in the written text.
TEST(Manifest, MinimalReadsWithDefaults) {
  Manifest m = read_ok(R"({"version":"1.0.0","entrypoint":"main.vemo"})");
  EXPECT_FALSE(m.module);
  EXPECT_TRUE(m.capabilities.empty());
  EXPECT_TRUE(m.dependencies.empty());
  EXPECT_TRUE(m.exports.empty());
  EXPECT_FALSE(m.description || m.author || m.license || m.homepage || m.vemo);
  EXPECT_EQ(write_manifest(m), "{\n  \"version\": \"1.0.0\",\n  \"entrypoint\": \"main.vemo\"\n}\n");
}

// An empty list or table reads the same as a missing one, so the record cannot tell them apart.
// Writing the starter text back therefore drops `capabilities` and `dependencies`.
TEST(Manifest, StarterTextLosesEmptyMembers) {
  const char* starter =
      "{\n"
      "  \"version\": \"0.1.0\",\n"
      "  \"entrypoint\": \"main.vemo\",\n"
      "  \"capabilities\": [],\n"
      "  \"dependencies\": {}\n"
      "}\n";
  Manifest m = read_ok(starter);
  EXPECT_EQ(m.version, "0.1.0");
  EXPECT_EQ(m.entrypoint, "main.vemo");
  EXPECT_EQ(write_manifest(m), "{\n  \"version\": \"0.1.0\",\n  \"entrypoint\": \"main.vemo\"\n}\n");
}

// Null stands for "not set" just for the optional texts: a null `version` or `capabilities` is an
// error in the table further down. Unknown keys may hold values of any JSON kind and may repeat,
// while a repeated field is refused.
TEST(Manifest, OtherKeysAndNullTextsAreSkipped) {
  Manifest m = read_ok(R"({
    "environment": {"PORT": 8080, "nested": [1, {"a": [true, null]}]},
    "port": 3000, "name": "svc", "flag": false, "nothing": null,
    "module": null, "description": null,
    "environment": "given twice: skipped keys may repeat",
    "version": "1", "entrypoint": "m.vemo"
  })");
  EXPECT_FALSE(m.module);
  EXPECT_FALSE(m.description);
  EXPECT_EQ(write_manifest(m), "{\n  \"version\": \"1\",\n  \"entrypoint\": \"m.vemo\"\n}\n");
}

TEST(Manifest, Dependencies) {
  // `util` appears first in the short form and then in the full form, so the replacement also
  // changes the kind of the entry. `optional` is an unknown member inside a dependency object, and
  // it is accepted and ignored.
  Manifest m = read_ok(R"({"version":"1","entrypoint":"m","dependencies":{
    "util": "h/o/util@v1",
    "store": {"path": "h/o/store", "version": "v2", "optional": true, "grant": ["net", "fs:read:data"]},
    "bare": "not even a path",
    "util": {"path": "h/o/util2", "version": "v3"}
  }})");
  // Four entries were given, but `util` counts once.
  ASSERT_EQ(m.dependencies.size(), 3u);
  // The later entry of a name replaces the earlier one.
  const DepSpec* util = m.dependencies.find("util");
  ASSERT_TRUE(util);
  EXPECT_EQ(*util, (DepSpec{DepSpec::Full{"h/o/util2", "v3", {}}}));
  const DepSpec* store = m.dependencies.find("store");
  ASSERT_TRUE(store);
  EXPECT_EQ(*store, (DepSpec{DepSpec::Full{"h/o/store", "v2", {"net", "fs:read:data"}}}));
  // A short entry is checked only when used.
  const DepSpec* bare = m.dependencies.find("bare");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (DepSpec{DepSpec::Short{"not even a path"}}));
  // Reading the manifest accepts this short text as it is. The error appears when `parse_dep_spec`
  // takes it apart, here because it has no `@`.
  EXPECT_FALSE(parse_dep_spec(*bare).ok());
  EXPECT_FALSE(m.dependencies.find("missing"));

  // The extra member is gone once written; an empty grant list is not written.
  std::string written = write_manifest(m);
  EXPECT_EQ(written.find("optional"), std::string::npos);
  // The closing brace straight after the version shows that no `grant` member follows.
  EXPECT_NE(written.find("    \"util\": {\n      \"path\": \"h/o/util2\",\n      \"version\": \"v3\"\n    }"),
            std::string::npos)
      << written;
  auto again = read_manifest(written);
  ASSERT_TRUE(again.ok()) << again.error();
  // The dropped member was not part of the record, so the second reading equals the first.
  EXPECT_EQ(*again, m);
}

// The table keeps the order of insertion, which is also the order the writer uses. The steps
// depend on each other: the second half works on the table as the erase left it.
TEST(Manifest, DependencyTableEdits) {
  auto dep = [](const char* text) { return DepSpec{DepSpec::Short{text}}; };
  DependencyTable table;
  table.set("a", dep("h/o/a@v1"));
  table.set("b", dep("h/o/b@v1"));
  table.set("c", dep("h/o/c@v1"));
  table.set("a", dep("h/o/a@v2"));  // in place
  ASSERT_EQ(table.size(), 3u);
  // Setting an existing name replaces its value without moving it, so `a` is still first and the
  // size stays 3.
  EXPECT_EQ(table.begin()->first, "a");
  EXPECT_EQ(*table.find("a"), dep("h/o/a@v2"));

  EXPECT_TRUE(table.erase("a"));
  // The return value tells whether something was removed, so a second erase of the same name gives
  // false.
  EXPECT_FALSE(table.erase("a"));
  EXPECT_FALSE(table.find("a"));
  ASSERT_EQ(table.size(), 2u);
  // Removing the first entry shifts the others forward. Lookup by name has to follow that shift,
  // or `b` and `c` would give the wrong value or none.
  EXPECT_EQ(*table.find("b"), dep("h/o/b@v1"));
  EXPECT_EQ(*table.find("c"), dep("h/o/c@v1"));
  // Replacing after an erase must hit the shifted entry of `c` and neither add a second one nor
  // overwrite a neighbour.
  table.set("c", dep("h/o/c@v2"));
  table.set("a", dep("h/o/a@v3"));  // added at the end
  std::vector<std::string> names;
  for (const auto& [name, spec] : table) names.push_back(name);
  // `a` lost its old place when it was erased, so setting it again puts it last.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(*table.find("c"), dep("h/o/c@v2"));
}

TEST(Manifest, ValidEntryPointsAndModules) {
  // Just a whole `..` segment is refused, so `a/..b/c` and `...vemo` pass. ` /main.vemo` begins
  // with a space and not a slash, so it counts as relative. Empty segments are allowed here,
  // unlike in a module path.
  for (const char* entry : {"./main.vemo", "src/main.vemo", "src//main.vemo", " /main.vemo", "a/..b/c", "...vemo"}) {
    // The entry is pasted into the JSON unescaped, which works as long as the samples hold no
    // quote or backslash.
    auto m = read_manifest(std::string(R"({"version":"1","entrypoint":")") + entry + "\"}");
    EXPECT_TRUE(m.ok()) << entry << ": " << m.error();
  }
  // White space of any of the four kinds may follow the object.
  for (const char* after : {"\n", "\n\n\n", " \t\r\n\r\n"}) {
    auto m = read_manifest(std::string(R"({"version":"1","entrypoint":"m"})") + after);
    EXPECT_TRUE(m.ok()) << m.error();
  }
  // The samples match accepted rows of the `ModulePath` test, so the manifest applies the same
  // rule to `module`.
  for (const char* module : {"host/owner/repo", "owner", "Host_1/owner-x/repo.core/sub"}) {
    auto m = read_manifest(std::string(R"({"version":"1","entrypoint":"m","module":")") + module + "\"}");
    EXPECT_TRUE(m.ok()) << module << ": " << m.error();
  }
}

// Messages from the JSON stage carry a line and column, and those from the later checks do not.
// The later checks run in a fixed order whatever the order of keys in the text: capabilities,
// grants, module, entry point. So `fs:read:` in `capabilities` is reported although a bad grant
// stands before it in the file.
TEST(Manifest, Errors) {
  // Shared by the rows for an unknown word. The parser's message is passed on unchanged behind the
  // `vemo.json: ` prefix.
  const std::string unknown_net =
      "unknown capability 'network' (known: net, fs:read, fs:write, env, exec; fs:read and fs:write also accept a "
      "':<path>' scope)";
  struct Case {
    // A wrong scalar is reported at its end: `{"version":` takes 11 characters, so the `1` after
    // it gives column 12. A wrong list or object is reported at its opening bracket, as in
    // `"exports":{}`, where the brace is character 43.
    std::string text;
    // A dependency value is read to its end before it is matched against the two forms, so the
    // column is that of its last character. For `{"a":5}` the prefix up to the colon is 52
    // characters, which gives column 53. A syntax error met on the way wins over the mismatch:
    // `{"path":7,}` reports the trailing comma, not the number.
    std::string message;
  } cases[] = {
      // JSON shape, with the position where reading stopped.
      {"", "vemo.json: EOF while parsing a value at line 1 column 0"},
      {"[]", "vemo.json: invalid type: sequence, expected struct Manifest at line 1 column 1"},
      {"\"x\"", "vemo.json: invalid type: string \"x\", expected struct Manifest at line 1 column 3"},
      {"null", "vemo.json: invalid type: null, expected struct Manifest at line 1 column 4"},
      {"{\"version\":\"1\",\"entrypoint\":\"m.vemo\"} x", "vemo.json: trailing characters at line 1 column 39"},
      {"{\"version\":\"1\",\"entrypoint\":\"m.vemo\"}\n\n}", "vemo.json: trailing characters at line 3 column 1"},
      {"{\"version\":\"1\",\"entrypoint\":\"m.vemo\",}", "vemo.json: trailing comma at line 1 column 38"},
      {"{\"version\":\"1\",\"version\":\"1\",\"entrypoint\":\"m\"}",
       "vemo.json: duplicate field `version` at line 1 column 24"},
      {"{\"module\":null,\"module\":null,\"version\":\"1\",\"entrypoint\":\"m\"}",
       "vemo.json: duplicate field `module` at line 1 column 23"},
      {"{\"entrypoint\":\"m\"}", "vemo.json: missing field `version` at line 1 column 18"},
      {"{}", "vemo.json: missing field `version` at line 1 column 2"},
      {"{\n  \"version\": \"1\"\n}", "vemo.json: missing field `entrypoint` at line 3 column 1"},
      {"{\"version\":1,\"entrypoint\":\"m\"}",
       "vemo.json: invalid type: integer `1`, expected a string at line 1 column 12"},
      {"{\"version\":null,\"entrypoint\":\"m\"}",
       "vemo.json: invalid type: null, expected a string at line 1 column 15"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"author\":true}",
       "vemo.json: invalid type: boolean `true`, expected a string at line 1 column 45"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"capabilities\":null}",
       "vemo.json: invalid type: null, expected a sequence at line 1 column 51"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"capabilities\":[\"net\",1.5]}",
       "vemo.json: invalid type: floating point `1.5`, expected a string at line 1 column 57"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"exports\":{}}",
       "vemo.json: invalid type: map, expected a sequence at line 1 column 43"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":[]}",
       "vemo.json: invalid type: sequence, expected a map at line 1 column 48"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":null}",
       "vemo.json: invalid type: null, expected a map at line 1 column 51"},
      // Dependency values of neither form, at the end of the value.
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":5}}",
       "vemo.json: data did not match any variant of untagged enum DepSpec at line 1 column 53"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":null}}",
       "vemo.json: data did not match any variant of untagged enum DepSpec at line 1 column 56"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":[\"h/o/a\",\"v1\"]}}",
       "vemo.json: data did not match any variant of untagged enum DepSpec at line 1 column 66"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":{\"path\":\"h/o/a\"}}}",
       "vemo.json: data did not match any variant of untagged enum DepSpec at line 1 column 68"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":{\"path\":\"p\",\"version\":\"v\",\"grant\":null}}}",
       "vemo.json: data did not match any variant of untagged enum DepSpec at line 1 column 91"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":{\"path\":\"p\",\"version\":\"v\",\"grant\":[1]}}}",
       "vemo.json: data did not match any variant of untagged enum DepSpec at line 1 column 90"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":{\"path\":\"p\",\"path\":\"p\",\"version\":\"v\"}}}",
       "vemo.json: data did not match any variant of untagged enum DepSpec at line 1 column 89"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":{\"path\":7,\"version\":\"v\"}}}",
       "vemo.json: data did not match any variant of untagged enum DepSpec at line 1 column 76"},
      // A syntax error inside a dependency value keeps its own message.
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":{\"path\":7,}}}",
       "vemo.json: trailing comma at line 1 column 63"},
      // Capability texts, without a position; capabilities before grants.
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"capabilities\":[\"net\",\"network\"]}", "vemo.json: " + unknown_net},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":{\"path\":\"h/o/a\",\"version\":\"v\","
       "\"grant\":[\"net:api\"]}},\"capabilities\":[\"fs:read:\"]}",
       "vemo.json: capability 'fs:read:': the scope after 'fs:read:' is empty - write 'fs:read' for unrestricted "
       "access, or give a path"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"dependencies\":{\"a\":{\"path\":\"h/o/a\",\"version\":\"v\","
       "\"grant\":[\"net\",\"net:api\"]}}}",
       "vemo.json: capability 'net:api': 'net' takes no path scope (only fs:read and fs:write do)"},
      // A bad capability is found before a bad module, a bad module before a bad entry point.
      {"{\"version\":\"1\",\"entrypoint\":\"/m\",\"module\":\"a//b\",\"capabilities\":[\"network\"]}",
       "vemo.json: " + unknown_net},
      {"{\"version\":\"1\",\"entrypoint\":\"/m\",\"module\":\"a//b\"}",
       "vemo.json: invalid module path 'a//b' (expected host/owner/repo segments)"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"module\":\"\"}",
       "vemo.json: invalid module path '' (expected host/owner/repo segments)"},
      {"{\"version\":\"1\",\"entrypoint\":\"m\",\"module\":\"h/caf\u00e9/r\"}",
       "vemo.json: invalid module path 'h/caf\u00e9/r' (expected host/owner/repo segments)"},
      {"{\"version\":\"1\",\"entrypoint\":\"\"}", "vemo.json: entrypoint is required"},
      {"{\"version\":\"1\",\"entrypoint\":\"   \"}", "vemo.json: entrypoint is required"},
      {"{\"version\":\"1\",\"entrypoint\":\"\\u3000\\t\"}", "vemo.json: entrypoint is required"},
      {"{\"version\":\"1\",\"entrypoint\":\"/main.vemo\"}",
       "vemo.json: entrypoint '/main.vemo' must be a relative path inside the package"},
      {"{\"version\":\"1\",\"entrypoint\":\"../main.vemo\"}",
       "vemo.json: entrypoint '../main.vemo' must be a relative path inside the package"},
      {"{\"version\":\"1\",\"entrypoint\":\"src/../main.vemo\"}",
       "vemo.json: entrypoint 'src/../main.vemo' must be a relative path inside the package"},
      {"{\"version\":\"1\",\"entrypoint\":\"src/..\"}",
       "vemo.json: entrypoint 'src/..' must be a relative path inside the package"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    // Compares the whole message, so a change in wording, in position or in the order of checks
    // shows up here.
    EXPECT_EQ(m.error(), c.message) << c.text;
  }
}

// A rewritten vemo.json keeps what `run` and the user put beside the fields.
TEST(ManifestRewrite, CanonicalFileIsUnchanged) {
  // The members after `dependencies` are not manifest fields and must be copied as they are.
  // Numbers keep their spelling: `1.50` keeps its zero, the 30-digit integer is not rounded, and
  // `-0.5E+3` keeps its exponent form. Both `note` members survive, because a repeated unknown key
  // is legal and neither value may be lost.
  const std::string text =
      "{\n"
      "  \"module\": \"h/o/app\",\n"
      "  \"version\": \"1.0.0\",\n"
      "  \"entrypoint\": \"main.vemo\",\n"
      "  \"dependencies\": {\n"
      "    \"util\": \"h/o/util@v1\"\n"
      "  },\n"
      "  \"environment\": {\n"
      "    \"PORT\": 8080,\n"
      "    \"RATIO\": 1.50,\n"
      "    \"BIG\": 123456789012345678901234567890,\n"
      "    \"EXP\": -0.5E+3,\n"
      "    \"DEBUG\": true,\n"
      "    \"NAME\": \"caf\u00e9 \\\"q\\\" \\\\ \\t \\u0001\"\n"
      "  },\n"
      "  \"nothing\": null,\n"
      "  \"off\": false,\n"
      "  \"empty_list\": [],\n"
      "  \"empty_map\": {},\n"
      "  \"nested\": [\n"
      "    1,\n"
      "    [\n"
      "      {\n"
      "        \"a\": []\n"
      "      }\n"
      "    ]\n"
      "  ],\n"
      "  \"note\": \"first\",\n"
      "  \"note\": \"second\"\n"
      "}\n";
  Manifest m = read_ok(text);
  // The record is unedited and the text is already canonical, so a rewrite must not change a byte.
  auto again = rewrite_manifest(text, m);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, text);
}

TEST(ManifestRewrite, EditedDependenciesKeepTheOtherMembers) {
  // Other keys before and among the fields, compact layout, escapes written the long way.
  const std::string previous =
      R"({"environment":{"URL":"http:\/\/x","A":[1,2]},"version":"1","port":3000,)"
      R"("entrypoint":"m.vemo","capabilities":[],"dependencies":{"old":"h/o/old@v1",)"
      R"("store":{"path":"h/o/store","version":"v2","optional":true}},"title":"caf\u00e9"})";
  // The edits go through a record read from the same text, so the fields in it are complete.
  // `environment`, `port` and `title` are not in the record and can reach the output just by way
  // of `previous`.
  Manifest m = read_ok(previous);
  m.dependencies.erase("old");
  // A new name goes to the end of the table, so `json` is expected after `store` in the output.
  m.dependencies.set("json", DepSpec{DepSpec::Short{"h/o/json@v3"}});
  auto text = rewrite_manifest(previous, m);
  ASSERT_TRUE(text.ok()) << text.error();
  // Fields first in their own order, the rest after them in file order; the unknown
  // member of a dependency object still goes, as with `write_manifest`.
  EXPECT_EQ(*text,
            "{\n"
            "  \"version\": \"1\",\n"
            "  \"entrypoint\": \"m.vemo\",\n"
            "  \"dependencies\": {\n"
            "    \"store\": {\n"
            "      \"path\": \"h/o/store\",\n"
            "      \"version\": \"v2\"\n"
            "    },\n"
            "    \"json\": \"h/o/json@v3\"\n"
            "  },\n"
            "  \"environment\": {\n"
            "    \"URL\": \"http://x\",\n"
            "    \"A\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  },\n"
            "  \"port\": 3000,\n"
            "  \"title\": \"caf\u00e9\"\n"
            "}\n");
  // What was written reads back as the edited manifest, and rewrites to itself.
  Manifest back = read_ok(*text);
  // The empty `capabilities` list is gone from the text, but it reads the same as a missing one,
  // so the two records are still equal.
  EXPECT_EQ(back, m);
  auto twice = rewrite_manifest(*text, back);
  ASSERT_TRUE(twice.ok()) << twice.error();
  EXPECT_EQ(*twice, *text);
}

TEST(ManifestRewrite, FieldsComeOnlyFromTheRecord) {
  // Dependencies all removed: the old object is not carried over, nor a null text.
  const std::string previous =
      R"({"version":"1","entrypoint":"m","dependencies":{"a":"h/o/a@v1"},"description":null,"x":1})";
  Manifest m = read_ok(previous);
  // This empties the table, and an empty table is not written. If the rewrite took `dependencies`
  // for an unknown member, the old object would come back from `previous`.
  m.dependencies.erase("a");
  // The old text has no `license`, so this checks that a field set in the record is added and
  // placed before the carried-over `x`.
  m.license = "MIT";
  auto text = rewrite_manifest(previous, m);
  ASSERT_TRUE(text.ok()) << text.error();
  // `description` was null in the old text. It is a known field that the record leaves unset, so
  // it is dropped, whereas a null under an unknown key is kept.
  EXPECT_EQ(*text,
            "{\n  \"version\": \"1\",\n  \"entrypoint\": \"m\",\n  \"license\": \"MIT\",\n  \"x\": 1\n}\n");
  // With nothing beside the fields, the text is that of `write_manifest`.
  auto plain = rewrite_manifest(R"({"version":"1","entrypoint":"m"})", m);
  ASSERT_TRUE(plain.ok()) << plain.error();
  // The previous text here has no `license` while the record does, so the match shows that fields
  // come from `m`.
  EXPECT_EQ(*plain, write_manifest(m));
}

// The old text has to be a single JSON object, but it need not be a valid manifest. `{"x":1} y`
// lacks both required fields, yet the error is the stray `y` at column 9. `m` is valid throughout,
// so the failures come from `previous` alone.
TEST(ManifestRewrite, PreviousTextMustBeOneObject) {
  Manifest m = read_ok(R"({"version":"1","entrypoint":"m"})");
  struct Case {
    // Built as `std::string` because the last row puts its 127 brackets together at run time. The
    // five characters before them make the error fall at column 132.
    std::string previous;
    std::string message;
  } cases[] = {
      {"", "vemo.json: EOF while parsing a value at line 1 column 0"},
      {"[]", "vemo.json: invalid type: sequence, expected struct Manifest at line 1 column 1"},
      {"{\"x\":1} y", "vemo.json: trailing characters at line 1 column 9"},
      {"{\"x\":[1,]}", "vemo.json: trailing comma at line 1 column 9"},
      {"{\"x\":", "vemo.json: EOF while parsing a value at line 1 column 5"},
      {"{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}",
       "vemo.json: recursion limit exceeded at line 1 column 132"},
  };
  for (const auto& c : cases) {
    auto text = rewrite_manifest(c.previous, m);
    ASSERT_FALSE(text.ok()) << c.previous;
    EXPECT_EQ(text.error(), c.message) << c.previous;
  }
}

// Ignored values count towards the nesting limit here as well. With the outer object, 126 arrays
// make 127 levels and are accepted, and one more is refused.
TEST(Manifest, NestingLimitCountsSkippedValues) {
  std::string deep = R"({"version":"1","entrypoint":"m","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(read_manifest(deep).ok());
  std::string too_deep = R"({"version":"1","entrypoint":"m","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  auto m = read_manifest(too_deep);
  ASSERT_FALSE(m.ok());
  // The text before the brackets is 36 characters long, and 127 brackets after it give column 163.
  EXPECT_EQ(m.error(), "vemo.json: recursion limit exceeded at line 1 column 163");
}

}  // namespace
}  // namespace vemo
