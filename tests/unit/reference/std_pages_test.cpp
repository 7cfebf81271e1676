// The reference pages of the standard library against the registry. Each registered module
// `std.<name>` has its page docs/std/<name>.md (the bare `std` has docs/std/std.md) that
// opens with "# std.<name>" and a paragraph saying how to import it and which capability a
// package needs; every export has an entry, a level-3 heading or a table row that starts
// with a code span holding its call form (`json.parse(text)`), and every entry names a real
// export. The index docs/std/README.md links every module's page, and no page stands for
// a module that does not exist. A failure lists exactly what is missing or extra.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/std_module.h"
#include "lib/std_modules.h"
#include "unit/reference/page_text.h"

namespace vemo::reference_pages {
namespace {

fs::path docs_dir() { return source_root() / "docs" / "std"; }

// "std.json" -> "json"; the bare "std" stays "std". It is the name `import` binds, the
// qualifier of every entry and the page's file name.
std::string short_name(std::string_view module) {
  return std::string(module.substr(module.rfind('.') == std::string_view::npos ? 0 : module.rfind('.') + 1));
}

std::vector<std::string> module_names() {
  std::vector<std::string> names;
  for (const StdModule& m : std_modules()) names.emplace_back(m.name);
  return names;
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The page's text from line `from` (0-based) up to its first heading or table outside a
// code block: the opening paragraph, with any example in it.
std::string text_before_first_entry(const std::vector<std::string>& lines, size_t from) {
  std::string text;
  std::string fence;
  for (size_t i = from; i < lines.size(); ++i) {
    std::string t = trimmed(lines[i]);
    if (fence.empty() && !fence_opening(t).empty()) {
      fence = fence_opening(t);
    } else if (!fence.empty()) {
      if (closes_fence(t, fence)) fence.clear();
    } else if (t.starts_with("#") || t.starts_with("|")) {
      break;
    }
    // A line break inside a paragraph is a space in Markdown, so wrapped code spans still read whole.
    text += t + " ";
  }
  return text;
}

struct Entry {
  std::string name;  // the export it names
  size_t line;
};

// Entries qualified by `alias`: "### `alias.name...`" headings and table rows whose first
// cell starts with such a code span.
std::vector<Entry> entries_of(const std::vector<std::string>& lines, const std::string& alias) {
  std::vector<Entry> out;
  auto take = [&](std::string_view text, size_t line) {
    auto span = leading_code_span(text);
    if (!span || !span->starts_with(alias + ".")) return;
    std::string name;
    for (char c : span->substr(alias.size() + 1)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') break;
      name += c;
    }
    // `defaults.<key>` stands for a family of names the registry cannot list; no entry.
    if (!name.empty()) out.push_back({name, line});
  };
  for (const auto& [number, line] : prose_lines(lines)) {
    std::string t = trimmed(line);
    if (t.starts_with("### ")) {
      take(trimmed(t.substr(4)), number);
    } else if (t.starts_with("|")) {
      size_t bar = t.find('|', 1);
      take(trimmed(t.substr(1, bar == std::string::npos ? std::string::npos : bar - 1)), number);
    }
  }
  return out;
}

class StdReferencePage : public ::testing::TestWithParam<std::string> {};

TEST_P(StdReferencePage, HasTheShapeAndAnEntryForEveryExport) {
  const std::string& module = GetParam();
  const std::string alias = short_name(module);
  const fs::path page = docs_dir() / (alias + ".md");
  const std::string shown = "docs/std/" + alias + ".md";
  ValueMap exports = test::std_module(module);
  std::vector<std::string> names;
  for (const ValueMap::Entry& e : exports) names.push_back(alias + "." + e.key);
  std::sort(names.begin(), names.end());

  if (!fs::exists(page)) {
    std::string listing;
    for (const std::string& n : names) listing += "\n  " + n;
    ADD_FAILURE() << shown << " is missing: " << module << " has no page; it needs an entry for each of its "
                  << names.size() << " exports:" << listing;
    return;
  }
  std::vector<std::string> lines = lines_of(read_text(page));

  // The title, then a paragraph that says how to import the module and what it needs.
  const std::string title = "# " + module;
  auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !trimmed(l).empty(); });
  if (first == lines.end() || trimmed(*first) != title) {
    ADD_FAILURE() << shown << ": the page must open with the line \"" << title << "\"";
  } else {
    std::string intro = lowered(text_before_first_entry(lines, static_cast<size_t>(first - lines.begin()) + 1));
    if (intro.find("import " + module) == std::string::npos)
      ADD_FAILURE() << shown << ": the text under the title must show how to import it (`import " << module
                    << "`)";
    if (intro.find("capabilit") == std::string::npos)
      ADD_FAILURE() << shown << ": the text under the title must say which capability a package needs for it "
                    << "(or that it needs none)";
  }

  std::vector<Entry> entries = entries_of(lines, alias);
  std::set<std::string> documented;
  for (const Entry& e : entries) {
    std::string name = alias + "." + e.name;
    documented.insert(name);
    if (!std::binary_search(names.begin(), names.end(), name))
      ADD_FAILURE() << shown << ":" << e.line << ": the entry `" << name << "` names no export of " << module;
  }
  for (const std::string& n : names)
    if (!documented.contains(n)) ADD_FAILURE() << shown << ": no entry for the export " << n << " of " << module;
}

INSTANTIATE_TEST_SUITE_P(Modules, StdReferencePage, ::testing::ValuesIn(module_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return short_name(info.param); });

// A page whose module was removed or renamed is found too.
TEST(StdReference, EveryPageBelongsToAModule) {
  std::set<std::string> pages;
  for (const std::string& m : module_names()) pages.insert(short_name(m) + ".md");
  if (!fs::is_directory(docs_dir())) return;  // no page yet: the per-module cases say what is missing
  for (const auto& file : fs::directory_iterator(docs_dir())) {
    std::string name = file.path().filename().string();
    if (name == "README.md" || file.path().extension() != ".md") continue;
    EXPECT_TRUE(pages.contains(name)) << "docs/std/" << name << " documents no registered module";
  }
}

// The index lists every module once, by a link to its page, and links no other page.
TEST(StdReference, IndexLinksEveryModule) {
  const fs::path index = docs_dir() / "README.md";
  ASSERT_TRUE(fs::exists(index)) << "docs/std/README.md, the index of the module pages, is missing";
  std::string text = read_text(index);
  std::set<std::string> expected;
  for (const std::string& m : module_names()) expected.insert(short_name(m) + ".md");
  std::map<std::string, int> linked;
  std::regex link(R"(\]\(([A-Za-z0-9_]+\.md)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it)
    ++linked[(*it)[1]];
  for (const std::string& page : expected) {
    EXPECT_EQ(linked[page], 1) << "docs/std/README.md must link " << page << " exactly once";
  }
  for (const auto& [page, count] : linked)
    EXPECT_TRUE(expected.contains(page)) << "docs/std/README.md links " << page << ", which is no module's page";
}

// Where README.md and the index count the standard modules, they count the registry's.
TEST(StdReference, TheModuleCountMatchesTheRegistry) {
  const std::regex counted(R"((\d+) (standard[- ]library )?modules)");
  for (const fs::path& file : {source_root() / "README.md", docs_dir() / "README.md"}) {
    const auto claims = counted_claims(read_text(file), counted);
    for (const auto& [number, claim] : claims)
      EXPECT_EQ(number, std_modules().size())
          << file.lexically_relative(source_root()).string() << " says \"" << claim << "\"";
    EXPECT_FALSE(claims.empty()) << file.lexically_relative(source_root()).string()
                                 << " no longer says how many modules there are";
  }
}

}  // namespace
}  // namespace vemo::reference_pages
