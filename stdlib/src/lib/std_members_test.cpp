// Every standard module's members as an import gives them, against one listing
// (std_members.txt beside this file): each member in its fixed order, with its internal
// name, registered arity and whether named arguments reach it. A script sees the order
// and the names; the internal names and arities show in its error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/native_registry.h"
#include "lib/std_modules.h"

namespace vemo {
namespace {

const std::string kMembersListing = VEMO_STDLIB_SOURCE_DIR "/lib/std_members.txt";

// One line of the listing: a module's name, or "<module>  <member line>".
using MemberLines = std::vector<std::string>;

std::string member_line(const ValueMap::Entry& e) {
  if (!e.value.is(Tag::NativeFn)) return e.key + " (" + std::string(type_name(e.value)) + ")";
  const NativeFnObj& fn = e.value.as_native();
  return e.key + " " + fn.name + "/" + std::to_string(fn.arity) + (fn.accepts_named ? " named" : "");
}

MemberLines registered_members() {
  register_std_modules();
  MemberLines out;
  for (const StdModule& m : std_modules()) {
    const std::string module(m.name);
    out.push_back(module);
    auto exports = import_std_module(module);
    if (!exports) {
      out.push_back(module + "  (no import: " + exports.error() + ")");
      continue;
    }
    for (const ValueMap::Entry& e : *exports) out.push_back(module + "  " + member_line(e));
  }
  return out;
}

// A line at the left margin names a module; the indented lines under it are its members.
MemberLines listed_members(const std::string& text) {
  MemberLines out;
  std::string module;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != ' ') {
      module = line;
      out.push_back(module);
    } else {
      out.push_back(module + "  " + line.substr(line.find_first_not_of(' ')));
    }
  }
  return out;
}

std::string members_listing_text(const MemberLines& entries, const std::string& old_text) {
  std::string text;
  std::istringstream in(old_text);
  for (std::string line; std::getline(in, line) && line.rfind('#', 0) == 0;) text += line + "\n";
  for (const std::string& e : entries) {
    size_t gap = e.find("  ");
    text += gap == std::string::npos ? "\n" + e + "\n" : "  " + e.substr(gap + 2) + "\n";
  }
  return text;
}

// The lines only one side has, in order: "-" listed, "+" registered.
std::string members_difference(const MemberLines& want, const MemberLines& got) {
  const size_t n = want.size(), m = got.size();
  std::vector<std::vector<uint32_t>> common(n + 1, std::vector<uint32_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] = want[i] == got[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::string out;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && want[i] == got[j]) {
      ++i, ++j;
    } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
      out += "- " + want[i++] + "\n";
    } else {
      out += "+ " + got[j++] + "\n";
    }
  }
  return out;
}

TEST(StdMembers, EveryModuleInRegistryOrderAsListed) {
  std::ifstream file(kMembersListing);
  ASSERT_TRUE(file) << "can't read " << kMembersListing;
  std::stringstream text;
  text << file.rdbuf();
  const MemberLines got = registered_members();
  const char* bless = std::getenv("VEMO_BLESS");
  if (bless && std::string(bless) == "1") {
    std::ofstream(kMembersListing) << members_listing_text(got, text.str());
    return;
  }
  const MemberLines want = listed_members(text.str());
  EXPECT_TRUE(want == got) << kMembersListing << " and the registry differ (- listed, + registered; VEMO_BLESS=1 "
                           << "rewrites the listing, review its diff):\n"
                           << members_difference(want, got);
}

}  // namespace
}  // namespace vemo
