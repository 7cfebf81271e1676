// std.yaml against the reference reader, Python's yaml (run with the distribution's
// python3): documents both read the same way give the same tree, and every text our
// writer makes reads back there as the value it was made from.
#include "yaml/yaml_module.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/builtins/json_codec.h"
#include "native/child_process.h"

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

class PythonYaml : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vemo-yaml-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    auto probe = run({"-c", "import yaml"});
    if (probe.code != 0) GTEST_SKIP() << "python3 has no yaml module (install python3-yaml)";
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Finished {
    int code = -1;
    std::string out;
  };

  Finished run(std::vector<std::string> args) {
    auto c = start_child("/usr/bin/python3", args, {});
    if (!c) {
      ADD_FAILURE() << c.error();
      return {};
    }
    Finished f;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(c->out_fd, buf, sizeof buf)) > 0) f.out.append(buf, static_cast<size_t>(n));
    close_fd(c->out_fd);
    close_fd(c->err_fd);
    close_fd(c->pidfd);
    int status = 0;
    ::waitpid(c->pid, &status, 0);
    f.code = exit_code_of(status);
    return f;
  }

  // Python's reading of each text, one line each.
  std::vector<std::string> python_reads(const std::vector<std::string>& texts) {
    std::vector<std::string> args = {"-c", kPythonReader};
    for (size_t i = 0; i < texts.size(); ++i) {
      fs::path p = dir_ / ("doc" + std::to_string(i) + ".yaml");
      std::ofstream(p, std::ios::binary) << texts[i];
      args.push_back(p.string());
    }
    Finished f = run(args);
    EXPECT_EQ(f.code, 0) << f.out;
    std::vector<std::string> lines;
    std::istringstream in(f.out);
    // Floats are compared as numbers, not as Python spells them.
    for (std::string line; std::getline(in, line);) {
      auto v = parse_json_value(line);
      lines.push_back(v ? value_to_json_text(*v) : line);
    }
    EXPECT_EQ(lines.size(), texts.size()) << f.out;
    lines.resize(texts.size());
    return lines;
  }

  fs::path dir_;
};

std::string our_reading(const std::string& text) {
  auto v = yaml_text_to_value(text);
  if (!v) return "ERROR: " + v.error();
  return value_to_json_text(*v);
}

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
    ASSERT_TRUE(v) << v.error();
    auto text = value_to_yaml_text(*v);
    ASSERT_TRUE(text) << text.error();
    texts.push_back(*text);
    want.push_back(value_to_json_text(*v));
    EXPECT_EQ(our_reading(*text), want.back()) << *text;
  }
  std::vector<std::string> python = python_reads(texts);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(python[i], want[i]) << texts[i];
}

}  // namespace
}  // namespace vemo
