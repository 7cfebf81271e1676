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
#include "support/files.h"

namespace vemo::reference_pages {
namespace {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(VEMO_STDLIB_SOURCE_DIR).parent_path().parent_path(); }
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

// A page's text; a missing page reads as empty (the cases say what is missing).
std::string read_text(const fs::path& path) {
  auto text = read_file_bytes(path.string());
  return text ? std::move(*text) : std::string();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(" \t\r") - a + 1));
}

// The lines outside fenced code blocks, with their 1-based numbers.
std::vector<std::pair<size_t, std::string>> prose_lines(const std::vector<std::string>& lines) {
  std::vector<std::pair<size_t, std::string>> out;
  std::string fence;  // the opening run of backticks or tildes while inside a block
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = trimmed(lines[i]);
    if (fence.empty()) {
      if (t.starts_with("```") || t.starts_with("~~~")) {
        fence = t.substr(0, t.find_first_not_of(t[0]) == std::string::npos ? t.size() : t.find_first_not_of(t[0]));
        continue;
      }
      out.emplace_back(i + 1, lines[i]);
    } else if (t.size() >= fence.size() && t.find_first_not_of(fence[0]) == std::string::npos) {
      fence.clear();
    }
  }
  return out;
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
    if (fence.empty() && (t.starts_with("```") || t.starts_with("~~~"))) {
      fence = t.substr(0, t.find_first_not_of(t[0]) == std::string::npos ? t.size() : t.find_first_not_of(t[0]));
    } else if (!fence.empty()) {
      if (t.size() >= fence.size() && t.find_first_not_of(fence[0]) == std::string::npos) fence.clear();
    } else if (t.starts_with("#") || t.starts_with("|")) {
      break;
    }
    // A line break inside a paragraph is a space in Markdown, so wrapped code spans still read whole.
    text += t + " ";
  }
  return text;
}

// The text of the code span that `text` starts with, or nothing.
std::optional<std::string> leading_code_span(std::string_view text) {
  if (text.empty() || text[0] != '`') return std::nullopt;
  size_t close = text.find('`', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(1, close - 1));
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
  std::regex counted(R"((\d+) (standard[- ]library )?modules)");
  for (const fs::path& file : {source_root() / "README.md", docs_dir() / "README.md"}) {
    std::string text = read_text(file);
    int claims = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), counted); it != std::sregex_iterator(); ++it) {
      ++claims;
      EXPECT_EQ(std::stoul((*it)[1]), std_modules().size())
          << file.lexically_relative(source_root()).string() << " says \"" << (*it)[0] << "\"";
    }
    EXPECT_GT(claims, 0) << file.lexically_relative(source_root()).string() << " no longer says how many modules there are";
  }
}

}  // namespace
}  // namespace vemo::reference_pages
