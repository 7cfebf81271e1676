// std.yaml against the reference reader, Python's yaml (run with the distribution's
// python3): documents both read the same way give the same tree, and every text our
// writer makes reads back there as the value it was made from.
#include "yaml/yaml_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/builtins/json_codec.h"
#include "harness/python_peer.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

// One JSON line per file, in order: the document as Python's safe loader reads it, or
// "ERROR" when it refuses it.
constexpr const char* kPythonReader = R"(
import json, sys, yaml
sys.stderr = sys.stdout
for path in sys.argv[1:]:
    try:
        with open(path, encoding="utf-8") as f:
            print(json.dumps(yaml.safe_load(f), sort_keys=True, separators=(",", ":"), ensure_ascii=False))
    except Exception:
        print("ERROR")
)";

// The same with the YAML 1.2 core schema's resolution of plain scalars, which ours
// follows: Python's own resolves them as YAML 1.1 does ("yes", "0o17", "12:30").
constexpr const char* kPythonCoreSchemaReader = R"(
import json, re, sys, yaml
class Core(yaml.SafeLoader):
    pass
Core.yaml_implicit_resolvers = {}
def resolve(tag, pattern, first):
    Core.add_implicit_resolver("tag:yaml.org,2002:" + tag, re.compile(pattern), list(first))
resolve("null", r"^(?:~|null|Null|NULL|)$", ["~", "n", "N", ""])
resolve("bool", r"^(?:true|True|TRUE|false|False|FALSE)$", "tTfF")
resolve("int", r"^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$", "-+0123456789")
resolve("float", r"^(?:[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$",
        "-+0123456789.")
def core_int(loader, node):
    text = loader.construct_scalar(node)
    return int(text[2:], 8) if text.startswith("0o") else int(text[2:], 16) if text.startswith("0x") else int(text)
def core_float(loader, node):
    text = loader.construct_scalar(node).lower()
    return None if text.endswith("inf") or text == ".nan" else float(text)
Core.add_constructor("tag:yaml.org,2002:int", core_int)
Core.add_constructor("tag:yaml.org,2002:float", core_float)
Core.add_constructor("tag:yaml.org,2002:bool", lambda loader, node: loader.construct_scalar(node).lower() == "true")
sys.stderr = sys.stdout
for path in sys.argv[1:]:
    try:
        with open(path, encoding="utf-8") as f:
            print(json.dumps(yaml.load(f, Loader=Core), sort_keys=True, separators=(",", ":"), ensure_ascii=False))
    except Exception:
        print("ERROR")
)";

// Each test gets a scratch directory and a way to ask Python how it reads a batch of texts.
// python_reads writes the texts to files, starts one Python process for the whole batch and
// returns one line per text, in the order given, so callers match results to inputs by index.
class PythonYaml : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("vemo-yaml-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    auto probe = run({"-c", "import yaml"});
    // A skip in SetUp keeps the test body from running, but TearDown still runs, so the directory
    // made above is removed on this path too.
    if (probe.code != 0) GTEST_SKIP() << "python3 has no yaml module (install python3-yaml)";
  }
  void TearDown() override { fs::remove_all(dir_); }

  test::PythonRun run(const std::vector<std::string>& args) { return test::run_python(args); }

  // Python's reading of each text, one line each.
  std::vector<std::string> python_reads(const std::vector<std::string>& texts, const char* reader = kPythonReader) {
    // With "-c" the script itself takes argv[0], so the file paths appended below are what the
    // script finds from sys.argv[1] on.
    std::vector<std::string> args = {"-c", reader};
    for (size_t i = 0; i < texts.size(); ++i) {
      fs::path p = dir_ / ("doc" + std::to_string(i) + ".yaml");
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete before Python opens it. Binary mode keeps the line breaks as the test wrote them.
      std::ofstream(p, std::ios::binary) << texts[i];
      args.push_back(p.string());
    }
    test::PythonRun f = run(args);
    // The scripts catch the exception of a document they refuse and print ERROR for it, so a
    // nonzero code means that the run as a whole failed, not that one text was bad.
    EXPECT_EQ(f.code, 0) << f.out;
    std::vector<std::string> lines;
    std::istringstream in(f.out);
    // Floats are compared as numbers, not as Python spells them.
    for (std::string line; std::getline(in, line);) {
      // Passing Python's JSON through our own codec gives both sides of a comparison the same
      // spelling: 1e+20 and 100000000000000000000.0 would differ as text but not as numbers. The
      // word ERROR is not JSON, so it fails to parse and is kept as it is.
      auto v = parse_json_value(line);
      lines.push_back(v ? value_to_json_text(*v) : line);
    }
    EXPECT_EQ(lines.size(), texts.size()) << f.out;
    // A wrong line count is reported above without stopping the test. Padding with empty lines, or
    // cutting off extra ones, keeps the callers' indexing by text in range after that.
    lines.resize(texts.size());
    return lines;
  }

  fs::path dir_;
};

// A refusal keeps its message after "ERROR: ", so it can never equal the bare ERROR that Python's
// side prints. A plain comparison of the two therefore fails even when both refuse; a test that
// accepts a shared refusal has to check for it separately.
std::string our_reading(const std::string& text) {
  auto v = yaml_text_to_value(text);
  if (!v) return "ERROR: " + v.error();
  return value_to_json_text(*v);
}

// These documents go to Python's stock loader, which resolves scalars by YAML 1.1, so they keep to
// spellings that mean the same under both versions. That is why the large float is 6.02e+23 with a
// signed exponent: Python's stock resolver would take 6.02e23 as text.
TEST_F(PythonYaml, DocumentsBothReadAlikeGiveTheSameTree) {
  const std::vector<std::string> docs = {
      "name: demo\nversion: 3\nratio: 0.25\nbig: 6.02e+23\nneg: -17\non_: true\noff_: false\nnothing: ~\nalso: null\n",
      "- a\n- 'quoted: text'\n- \"esc \\t \\u00e9 \\\\ \\\"\"\n- plain words here\n- -1.5\n- .5\n- \"12\"\n",
      "server:\n  host: example.org\n  ports: [80, 443]\n  tls: {cert: a.pem, key: b.pem}\nusers:\n  - name: ann\n    roles: [admin, dev]\n  - name: bob\n    roles: []\n",
      "base: &base\n  retries: 3\n  timeout: 1.5\nprod: *base\nlist: &l [1, 2]\nagain: [*l, *l]\n",
      "literal: |\n  line one\n  line two\nfolded: >\n  folded\n  text\n\n  para\nkeep: |+\n  x\n\nstrip: |-\n  y\n",
      "# comment first\nkey: value # trailing comment\nmulti: this plain\n  scalar spans\n  lines\nempty:\n",
      "---\nunicode: \"héllo wörld ✓\"\nemoji: \"\\U0001F600\"\nsingle: 'it''s'\n...\n",
      "[1, [2, [3, [4]]], {a: {b: {c: d}}}]",
      "? complex key text\n: value\n\"quoted key\": 1\n'single key': 2\n",
      "42",
      "just a string",
      "- 0\n- 1234567890123\n- -9223372036854775808\n- 9223372036854775807\n- 1.0\n- 3.14159\n- 1.5e-7\n",
      "nested:\n- - a\n  - b\n- - c\n",
  };
  std::vector<std::string> python = python_reads(docs);
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(our_reading(docs[i]), python[i]) << docs[i];
}

// Values start as JSON, are written as YAML and must come back unchanged from our reader and from
// Python's stock one. The second is the stricter check for texts such as "yes", "017" or "12:30":
// YAML 1.1 gives them another type when they stand plain, so the writer's output has to keep them
// texts there as well.
TEST_F(PythonYaml, WrittenTextsReadBackThereAsTheirValues) {
  const std::vector<std::string> sources = {
      R"({"a":[1,{"b":"x","c":[true,null]},[2,3]],"e":{},"l":[],"m":{"n":{"o":1}}})",
      R"(["yes","No","y","n","on","off","1.5","0x1F","0o17","017","12:30","1_000","2001-12-14","null","~","",
          " lead","trail ","a: b","a #b","a#b","-x","- x","? x","[x]","{x}","&x","*x","!x","%x","@x","'q'",
          "\"d\"","multi\nline\n","tab\there","é ü ✓",".5","+1","a,b","---","...","=","<<",".inf",".nan",
          "True","FALSE","Null","1e3","-.5"])",
      R"([1.0,-0.0,1e20,0.000001,1.5e-7,6.02e23,1,-3,9223372036854775807,-9223372036854775808,true,false,null])",
      R"({"":1,"key with space":2,"é":3,"1":4,"true":5,"a:b":6,"y":7,"null":8,"multi\nline":9})",
      R"([[],[[]],[{}],{"a":[{"b":[]}]}])",
      R"("top-level text")",
  };
  std::vector<std::string> texts, want;
  for (const std::string& source : sources) {
    auto v = parse_json_value(source);
    // Both checks in this loop must stop the test, because the result is dereferenced right after
    // them.
    ASSERT_TRUE(v) << v.error();
    auto text = value_to_yaml_text(*v);
    ASSERT_TRUE(text) << text.error();
    texts.push_back(*text);
    want.push_back(value_to_json_text(*v));
    // Our own reading is checked per text, while Python's waits until all the texts are collected,
    // so that one process can read them together.
    EXPECT_EQ(our_reading(*text), want.back()) << *text;
  }
  std::vector<std::string> python = python_reads(texts);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(python[i], want[i]) << texts[i];
}

// The worked examples of the YAML 1.2 standard (conformance/README.md) read as the reference
// reads them, except where the two readers differ on purpose; those are listed with the
// outcome ours must give.
TEST_F(PythonYaml, TheYamlStandardsExamplesReadAsTheReferenceReadsThem) {
  enum class Outcome { Read, Refused };
  // The test compares the outcome; the reason is there for the failure message.
  struct Difference {
    Outcome ours;
    const char* why;
  };
  const char* kTag = "a tag is not resolved: its node reads as if untagged, where Python refuses the tag";
  const char* kTab = "a tab separates tokens in YAML 1.2, where Python's scanner refuses it";
  // Keyed by file name. An entry replaces the usual comparison with Python by two checks: that we
  // read or refuse the example as stated, and that our result is not the same as Python's.
  const std::map<std::string, Difference> differences = {
      {"example-2.23.yaml", {Outcome::Read, kTag}},
      {"example-2.24.yaml", {Outcome::Read, kTag}},
      {"example-2.25.yaml", {Outcome::Read, "a set is a mapping to nulls; Python's set has no JSON form"}},
      {"example-2.26.yaml", {Outcome::Read, "an ordered map is the sequence of one-entry mappings it is written as"}},
      {"example-2.27.yaml", {Outcome::Read, kTag}},
      {"example-5.5.yaml", {Outcome::Refused, "a text of comments alone has no document: EOF while parsing a value"}},
      {"example-5.6.yaml", {Outcome::Read, kTag}},
      {"example-5.12.yaml", {Outcome::Read, kTab}},
      {"example-6.1.yaml", {Outcome::Read, kTab}},
      {"example-6.10.yaml", {Outcome::Refused, "a text of comments alone has no document: EOF while parsing a value"}},
      {"example-6.13.yaml", {Outcome::Refused, "the event reader refuses a directive it does not know"}},
      {"example-6.14.yaml", {Outcome::Refused, "the event reader refuses a %YAML 1.3 directive"}},
      {"example-6.19.yaml", {Outcome::Read, kTag}},
      {"example-6.20.yaml", {Outcome::Read, kTag}},
      {"example-6.22.yaml", {Outcome::Read, kTag}},
      {"example-6.24.yaml", {Outcome::Read, kTag}},
      {"example-6.25.yaml", {Outcome::Read, kTag}},
      {"example-6.26.yaml", {Outcome::Read, kTag}},
      {"example-6.28.yaml", {Outcome::Read, "the non-specific tag '!' makes a text, where Python resolves it as a plain scalar"}},
      {"example-7.1.yaml", {Outcome::Read, "YAML 1.2 lets an anchor be defined again, the later one holding after it"}},
      {"example-7.2.yaml", {Outcome::Read, "an empty !!str node is an empty text, and may be a flow mapping's key"}},
      {"example-7.12.yaml", {Outcome::Read, kTab}},
      {"example-7.16.yaml", {Outcome::Read, "a null key is the empty text; Python cannot sort a null key among texts"}},
      {"example-8.2.yaml", {Outcome::Refused, "the event reader refuses a tab in a block scalar's indentation"}},
      {"example-8.21.yaml", {Outcome::Read, kTag}},
  };
  const fs::path suite = fs::path(VEMO_STDLIB_SOURCE_DIR) / "yaml" / "conformance";
  std::vector<std::string> names, texts;
  for (const auto& entry : fs::directory_iterator(suite)) {
    if (entry.path().extension() != ".yaml") continue;
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order. Sorting makes the failures come in a stable order, and
  // names, texts and Python's lines share one index from here on.
  std::sort(names.begin(), names.end());
  // Guards against a suite directory that is nearly empty, where the loops below would pass after
  // comparing next to nothing.
  ASSERT_GT(names.size(), 100u);
  for (const std::string& name : names) {
    std::ifstream in(suite / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    texts.push_back(text.str());
  }
  // The main loop goes through the files, so without this check an entry whose example was renamed
  // or removed would go unnoticed.
  for (const auto& [name, difference] : differences) {
    EXPECT_TRUE(std::count(names.begin(), names.end(), name)) << name << " is not among the examples";
  }
  // This comparison uses the core schema loader, so that the differences left to list do not
  // include each plain scalar that YAML 1.1 resolves in its own way.
  std::vector<std::string> python = python_reads(texts, kPythonCoreSchemaReader);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string ours = our_reading(texts[i]);
    // rfind with position 0 can match only at the start, so it tests for a prefix without
    // searching the rest of the text.
    const bool refused = ours.rfind("ERROR: ", 0) == 0;
    if (refused) EXPECT_EQ(ours.rfind("ERROR: yaml: ", 0), 0u) << names[i] << ": " << ours;
    auto listed = differences.find(names[i]);
    // An example that is not listed passes if both sides refuse it, whatever our message says, or
    // if both give the same value. A refusal on one side alone ends in the equality check and
    // fails there, since no JSON value is spelled like either error form.
    if (listed != differences.end()) {
      EXPECT_EQ(refused, listed->second.ours == Outcome::Refused) << names[i] << " (" << listed->second.why << "): " << ours;
      EXPECT_NE(ours, python[i]) << names[i] << " reads as the reference does now: take it off the list";
    } else if (!(refused && python[i] == "ERROR")) {
      EXPECT_EQ(ours, python[i]) << names[i];
    }
  }
}

}  // namespace
}  // namespace vemo
