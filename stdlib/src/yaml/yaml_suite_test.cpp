// std.yaml against the YAML test suite (suite/README.md): every case reads as the suite
// says, except those listed in suite_outcomes.txt with what std.yaml does instead and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/builtins/json_codec.h"
#include "support/json_tree.h"
#include "yaml/yaml_module.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

const fs::path kYamlDir = fs::path(VEMO_STDLIB_SOURCE_DIR) / "yaml";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The values of a JSON stream; nothing when it does not read.
std::optional<std::vector<Value>> json_stream(std::string_view text) {
  std::vector<Value> values;
  while (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    // A value followed by another fails where the other begins: read up to there.
    JsonTreeProblem problem;
    const bool whole = parse_json_tree(text, &problem).ok();
    const size_t end = whole ? text.size() : problem.offset;
    auto v = parse_json_value(text.substr(0, end));
    if (!v || end == 0) return std::nullopt;
    values.push_back(std::move(*v));
    text.remove_prefix(end);
  }
  return values;
}

// The suite's JSON writes a float with a zero fraction as an integer (450.00 as 450).
bool same(const Value& a, const Value& b) {
  auto number = [](const Value& v) { return v.is_int() || v.is_float(); };
  auto as_double = [](const Value& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); };
  if (number(a) && number(b)) return as_double(a) == as_double(b);
  if (a.is_list() && b.is_list()) {
    if (a.as_list().size() != b.as_list().size()) return false;
    for (size_t i = 0; i < a.as_list().size(); ++i)
      if (!same(a.as_list()[i], b.as_list()[i])) return false;
    return true;
  }
  if (a.is_map() && b.is_map()) {
    if (a.as_map().size() != b.as_map().size()) return false;
    for (const ValueMap::Entry& e : a.as_map()) {
      const Value* other = b.as_map().find(e.key);
      if (!other || !same(e.value, *other)) return false;
    }
    return true;
  }
  return value_to_json_text(a) == value_to_json_text(b);
}

size_t documents_in_events(const std::string& events) {
  size_t n = 0;
  for (size_t at = events.find("+DOC"); at != std::string::npos; at = events.find("+DOC", at + 1)) ++n;
  return n;
}

// What std.yaml does with a case, in the words of the outcome file.
struct Reading {
  std::string outcome;  // "right", "refused", "accepted" or "value"
  std::string detail;
};

Reading judge(const fs::path& dir) {
  const std::string text = read_file(dir / "in.yaml");
  auto ours = yaml_text_to_value(text);
  const std::string got = ours ? value_to_json_text(*ours) : "";
  if (!ours && ours.error().rfind("yaml: ", 0) != 0) return {"crash", "not a yaml: fault: " + ours.error()};
  if (fs::exists(dir / "error")) return ours ? Reading{"accepted", got} : Reading{"right", ""};
  // A stream of no document or of several is refused: std.yaml reads exactly one.
  size_t documents = 0;
  std::optional<std::vector<Value>> want;
  if (fs::exists(dir / "in.json")) {
    want = json_stream(read_file(dir / "in.json"));
    if (!want) return {"crash", "in.json does not read"};
    documents = want->size();
  } else {
    documents = documents_in_events(read_file(dir / "test.event"));
  }
  if (documents != 1) {
    const bool one_rule = !ours && (ours.error().find(documents == 0 ? "EOF while parsing a value"
                                                                     : "more than one document") != std::string::npos);
    return one_rule ? Reading{"right", ""} : Reading{ours ? "accepted" : "refused", ours ? got : ours.error()};
  }
  if (!ours) return {"refused", ours.error()};
  // A document without a JSON form (keys that are not texts) need only be read.
  if (!want || same(*ours, want->front())) return {"right", ""};
  return {"value", got + " where the suite has " + value_to_json_text(want->front())};
}

struct Listed {
  std::string outcome;
  std::string reason;
};

// suite_outcomes.txt: "case outcome who reason", comments and blank lines aside.
std::map<std::string, Listed> listed_outcomes() {
  std::map<std::string, Listed> out;
  std::istringstream in(read_file(kYamlDir / "suite_outcomes.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string id, outcome, who, reason;
    fields >> id >> outcome >> who;
    std::getline(fields, reason);
    EXPECT_TRUE(outcome == "refused" || outcome == "accepted" || outcome == "value") << line;
    EXPECT_TRUE(who == "parser" || who == "ours") << line;
    EXPECT_FALSE(reason.empty()) << "a listed case says why: " << line;
    EXPECT_TRUE(out.emplace(id, Listed{outcome, reason}).second) << "listed twice: " << id;
  }
  return out;
}

TEST(YamlSuite, EveryCaseReadsAsTheSuiteSaysOrAsListed) {
  std::vector<std::string> cases;
  for (const auto& entry : fs::recursive_directory_iterator(kYamlDir / "suite"))
    if (entry.path().filename() == "in.yaml")
      cases.push_back(fs::relative(entry.path().parent_path(), kYamlDir / "suite").string());
  std::sort(cases.begin(), cases.end());
  ASSERT_EQ(cases.size(), 402u);
  std::map<std::string, Listed> listed = listed_outcomes();
  std::string wrong;
  size_t right = 0;
  for (const std::string& id : cases) {
    const Reading r = judge(kYamlDir / "suite" / id);
    auto it = listed.find(id);
    const std::string want = it == listed.end() ? "right" : it->second.outcome;
    if (r.outcome == "right") ++right;
    if (r.outcome != want) {
      std::string title = read_file(kYamlDir / "suite" / id / "===");
      while (!title.empty() && title.back() == '\n') title.pop_back();
      wrong += id + " (" + title + "): " + r.outcome + (want == "right" ? "" : ", listed as " + want) +
               (r.detail.empty() ? "" : ": " + r.detail) + "\n";
    }
    if (it != listed.end()) listed.erase(it);
  }
  EXPECT_EQ(wrong, "") << right << " of " << cases.size() << " cases right";
  for (const auto& [id, l] : listed) ADD_FAILURE() << id << " is listed but is no case of the suite";
}

}  // namespace
}  // namespace vemo
