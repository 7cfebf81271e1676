// The reference page of the builtins, docs/builtins.md, against the builtin registry. Every
// builtin has an entry, a level-3 heading that starts with its call form in a code span
// (`get(collection, key)`, an optional parameter written `name?`); every entry names a real
// builtin; a builtin's largest call form takes exactly its registered number of arguments,
// and no call form more; and every builtin is called in one of the page's runnable examples.
// The README and the index of the module pages link the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "unit/reference/page_text.h"
#include "runtime/builtins/registry.h"

namespace vemo::reference_pages::builtins_page {
namespace {

const char* const kShown = "docs/builtins.md";

fs::path page_path() { return source_root() / "docs" / "builtins.md"; }

struct CallForm {
  std::string name;
  size_t parameters = 0;
  size_t line = 0;
};

// "get(collection, key)" -> get with 2 parameters; "empty_map()" -> 0. Nothing for a span
// that is no call form.
std::optional<CallForm> call_form(const std::string& span, size_t line) {
  static const std::regex form(R"(^([a-z_][a-z0-9_]*)\(([^()]*)\)$)");
  std::smatch m;
  if (!std::regex_match(span, m, form)) return std::nullopt;
  CallForm out{m[1], 0, line};
  const std::string params = trimmed(m[2].str());
  if (!params.empty()) out.parameters = static_cast<size_t>(std::count(params.begin(), params.end(), ',')) + 1;
  return out;
}

std::vector<CallForm> entries(const std::vector<std::string>& lines, std::vector<std::string>& malformed) {
  std::vector<CallForm> out;
  for (const auto& [number, line] : prose_lines(lines)) {
    std::string t = trimmed(line);
    if (!t.starts_with("### ")) continue;
    auto span = leading_code_span(trimmed(t.substr(4)));
    if (!span) continue;
    if (auto form = call_form(*span, number)) out.push_back(*form);
    else malformed.push_back(std::to_string(number) + ": `" + *span + "`");
  }
  return out;
}

std::map<std::string, uint32_t> registered() {
  std::map<std::string, uint32_t> out;
  for (const BuiltinSlot& slot : builtin_slots())
    if (slot.present) out.emplace(std::string(slot.name), slot.arity);
  return out;
}

TEST(BuiltinsReferencePage, AnEntryForEveryBuiltinWithItsArity) {
  const std::vector<std::string> lines = lines_of(read_text(page_path()));
  ASSERT_FALSE(lines.empty()) << kShown << " is missing";
  const std::map<std::string, uint32_t> builtins = registered();

  std::vector<std::string> malformed;
  std::map<std::string, size_t> widest;  // builtin -> most parameters of its call forms
  for (const CallForm& e : entries(lines, malformed)) {
    auto it = builtins.find(e.name);
    if (it == builtins.end()) {
      ADD_FAILURE() << kShown << ":" << e.line << ": the entry `" << e.name << "(...)` names no builtin";
      continue;
    }
    if (e.parameters > it->second)
      ADD_FAILURE() << kShown << ":" << e.line << ": `" << e.name << "` takes at most " << it->second
                    << " argument(s), but its entry lists " << e.parameters;
    widest[e.name] = std::max(widest[e.name], e.parameters);
  }
  for (const std::string& m : malformed)
    ADD_FAILURE() << kShown << ":" << m << " heads an entry but is no call form such as `len(value)`";
  for (const auto& [name, arity] : builtins) {
    auto it = widest.find(name);
    if (it == widest.end()) ADD_FAILURE() << kShown << ": no entry for the builtin " << name;
    else if (it->second != arity)
      ADD_FAILURE() << kShown << ": the entries of `" << name << "` list at most " << it->second
                    << " argument(s), but it takes up to " << arity;
  }
}

TEST(BuiltinsReferencePage, EveryBuiltinIsCalledInAnExample) {
  std::string programs;
  for (const std::string& block : run_blocks(lines_of(read_text(page_path())))) programs += block;
  for (const auto& [name, arity] : registered()) {
    const std::regex called("(^|[^A-Za-z0-9_.])" + name + "\\(");
    EXPECT_TRUE(std::regex_search(programs, called)) << kShown << ": no `vemo run` example calls " << name;
  }
}

// Where the page and the README count the builtins, they count the registry's.
TEST(BuiltinsReferencePage, TheCountMatchesTheRegistry) {
  const std::regex counted(R"((\d+) (builtin )?functions)");
  for (const fs::path& file : {page_path(), source_root() / "README.md"}) {
    const auto claims = counted_claims(read_text(file), counted);
    for (const auto& [number, claim] : claims)
      EXPECT_EQ(number, registered().size())
          << file.lexically_relative(source_root()).string() << " says \"" << claim << "\"";
    EXPECT_FALSE(claims.empty()) << file.lexically_relative(source_root()).string()
                                 << " no longer says how many builtins there are";
  }
}

TEST(BuiltinsReferencePage, LinkedFromTheReadmeAndTheModuleIndex) {
  for (const auto& [file, link] : {std::pair{source_root() / "README.md", std::string("(docs/builtins.md)")},
                                   std::pair{source_root() / "docs" / "std" / "README.md", std::string("(../builtins.md)")}}) {
    EXPECT_NE(read_text(file).find(link), std::string::npos)
        << file.lexically_relative(source_root()).string() << " does not link the builtins' page " << link;
  }
}

}  // namespace
}  // namespace vemo::reference_pages::builtins_page
