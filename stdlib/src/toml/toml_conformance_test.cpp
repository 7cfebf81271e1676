// The public TOML test suite's files (conformance/README.md): every valid file reads as
// the suite's JSON says, every invalid one is refused, except where the reader takes
// TOML 1.1 and the file is a TOML 1.0 rule that 1.1 dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/outcome.h"
#include "runtime/value.h"
#include "runtime/value_text.h"
#include "support/json_tree.h"
#include "toml/toml_module.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

// Listed file names are made relative to this directory, so they can be looked up as they stand
// among the "invalid/..." keys of the map below.
const fs::path kSuite = fs::path(VEMO_STDLIB_SOURCE_DIR) / "toml" / "conformance";

// Refused by TOML 1.0 and read by TOML 1.1, which the reader follows.
const std::map<std::string, std::string> kValidInTomlOneOne = {
    {"invalid/datetime/no-secs.toml", "seconds may be left out of a time"},
    {"invalid/string/basic-byte-escapes.toml", "\\xHH escapes a code point below 256"},
    {"invalid/inline-table/trailing-comma.toml", "an inline table may end with a comma"},
    {"invalid/inline-table/linebreak-1.toml", "an inline table may span lines"},
    {"invalid/inline-table/linebreak-2.toml", "an inline table may span lines"},
    {"invalid/inline-table/linebreak-3.toml", "an inline table may span lines"},
    {"invalid/inline-table/linebreak-4.toml", "an inline table may span lines"},
};

// The whole file, byte for byte: binary mode keeps line endings as the suite wrote them, which
// matters to a parser test. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> files_under(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(kSuite / dir)) {
    if (entry.path().extension() == ".toml") out.push_back(fs::relative(entry.path(), kSuite).string());
  }
  // Directory iteration has no fixed order; sorting makes the failures come out in the same order
  // on each run.
  std::sort(out.begin(), out.end());
  return out;
}

// The suite writes a date-time's separator and zone letter either case and a fraction
// with its written digits; the reader gives "T", "Z" and no trailing zeros.
std::string normal_datetime(std::string text) {
  // The replacement runs over the whole text, so "1987-07-05 17:45:00.500z" becomes
  // "1987-07-05T17:45:00.500Z" here and ends as "1987-07-05T17:45:00.5Z".
  for (char& c : text) {
    if (c == 't' || c == ' ') c = 'T';
    if (c == 'z') c = 'Z';
  }
  size_t dot = text.find('.');
  if (dot != std::string::npos) {
    size_t end = dot + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    size_t last = end;
    while (last > dot + 1 && text[last - 1] == '0') --last;
    // A fraction of zeros only loses its dot as well: in "17:45:00.000Z" the scan stops just after
    // the dot, steps back onto it, and the erase leaves "17:45:00Z".
    if (last == dot + 1) --last;
    text.erase(last, end - last);
  }
  return text;
}

// Tells the four kinds apart by shape alone. The text must have been through normal_datetime,
// since only a capital Z counts as a zone.
std::string datetime_kind(const std::string& text) {
  bool date = text.size() >= 10 && text[4] == '-' && text[7] == '-';
  bool time = text.find(':') != std::string::npos;
  if (!time) return "date-local";
  if (!date) return "time-local";
  // The search for an offset sign starts at index 10, past the date's own hyphens: in
  // "1979-05-27T07:32:00-08:00" it finds the one at 19. Starting at 0 would make each local
  // date-time look zoned.
  bool zoned = text.back() == 'Z' || text.find_first_of("+-", 10) != std::string::npos;
  return zoned ? "datetime" : "datetime-local";
}

// Empty when `ours` holds what `want` says; otherwise where and how they differ.
std::string difference(const Value& ours, const JsonValue& want, const std::string& at) {
  const JsonValue* type = want.find("type");
  const JsonValue* text = want.find("value");
  // The suite writes a scalar as an object of exactly "type" and "value", both strings. A real
  // table with keys of those names has objects as its members, so it fails the string test and is
  // compared as a table below.
  if (want.as_object() && want.as_object()->size() == 2 && type && text && type->as_string() && text->as_string()) {
    const std::string& kind = *type->as_string();
    const std::string& written = *text->as_string();
    // A match returns at once; a wrong type or value in any branch drops through to the one
    // message after the chain. Integers are compared by their decimal text, floats as exactly
    // equal doubles.
    if (kind == "string") {
      if (ours.is_string() && ours.as_string() == written) return "";
    } else if (kind == "integer") {
      if (ours.is_int() && std::to_string(ours.as_int()) == written) return "";
    } else if (kind == "bool") {
      if (ours.is(Tag::Bool) && (ours.as_bool() ? "true" : "false") == written) return "";
    } else if (kind == "float") {
      // nan and inf read as null.
      if (written.find("nan") != std::string::npos || written.find("inf") != std::string::npos) {
        if (ours.is_null()) return "";
      } else if (ours.is_float() && ours.as_float() == std::stod(written)) {
        return "";
      }
    } else if (ours.is_map() && ours.as_map().size() == 1) {
      const Value* stamp = ours.as_map().find("$__toml_private_datetime");
      if (stamp && stamp->is_string()) {
        // Both sides are normalized before comparing, and the kind is worked out from our text
        // because the Map carries no kind of its own.
        std::string got = normal_datetime(std::string(stamp->as_string()));
        if (got == normal_datetime(written) && datetime_kind(got) == kind) return "";
      }
    }
    return at + ": want " + kind + " " + written + ", got " + debug_value(ours);
  }
  if (const JsonValue::Array* items = want.as_array()) {
    if (!ours.is_list() || ours.as_list().size() != items->size()) return at + ": want an array, got " + debug_value(ours);
    for (size_t i = 0; i < items->size(); ++i) {
      // The path grows with each level, as in "document.a[1].b", and the first difference found
      // ends the walk.
      std::string d = difference(ours.as_list()[i], (*items)[i], at + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  }
  // With the sizes equal, finding each wanted name below also proves that our Map has no extra
  // key.
  const JsonValue::Object* members = want.as_object();
  if (!members || !ours.is_map() || ours.as_map().size() != members->size()) {
    return at + ": want a table, got " + debug_value(ours);
  }
  for (const auto& [name, member] : *members) {
    const Value* got = ours.as_map().find(name);
    if (!got) return at + ": no key '" + name + "'";
    std::string d = difference(*got, member, at + "." + name);
    if (!d.empty()) return d;
  }
  return "";
}

TEST(TomlConformance, EveryValidFileReadsAsTheSuiteSays) {
  std::vector<std::string> files = files_under("valid");
  // A floor on the count, so that a missing or partly copied suite fails instead of passing with
  // little or nothing checked.
  ASSERT_GT(files.size(), 90u);
  for (const std::string& file : files) {
    auto ours = toml_text_to_value(read_file(kSuite / file));
    if (!ours) {
      // A refused file is recorded and the loop goes on, so one run reports them all; an
      // expected-result file that does not parse ends the test instead.
      ADD_FAILURE() << file << " was refused: " << ours.error();
      continue;
    }
    // Five is the length of ".toml", so "valid/x.toml" is paired with "valid/x.json".
    std::string json_file = file.substr(0, file.size() - 5) + ".json";
    auto want = parse_json_tree(read_file(kSuite / json_file));
    ASSERT_TRUE(want) << json_file << ": " << want.error();
    EXPECT_EQ(difference(*ours, *want, "document"), "") << file;
  }
}

TEST(TomlConformance, EveryInvalidFileIsRefusedWithAPosition) {
  std::vector<std::string> files = files_under("invalid");
  ASSERT_GT(files.size(), 200u);
  // Catches an exception whose file was renamed or removed, which would otherwise sit in the map
  // unnoticed.
  for (const auto& [file, why] : kValidInTomlOneOne) {
    EXPECT_TRUE(std::count(files.begin(), files.end(), file)) << file << " is not in the suite";
  }
  for (const std::string& file : files) {
    auto ours = toml_text_to_value(read_file(kSuite / file));
    // The listed exceptions must be read, not merely tolerated: if the reader began to refuse one,
    // this would fail too.
    if (kValidInTomlOneOne.count(file)) {
      EXPECT_TRUE(ours) << file << " (" << kValidInTomlOneOne.at(file) << ") was refused: " << ours.error();
      continue;
    }
    if (ours) {
      ADD_FAILURE() << file << " was read as " << debug_value(*ours);
      continue;
    }
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(ours.error().rfind("toml: TOML parse error at line ", 0), 0u) << file << ": " << ours.error();
    take_error_value(ours.error());
  }
}

}  // namespace
}  // namespace vemo
