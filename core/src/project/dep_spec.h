// A value of the "dependencies" object of vemo.json: which package a dependency name
// stands for, which version, and what the project grants it.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "support/expected.h"

namespace vemo {

class JsonCursor;
class JsonPrettyWriter;

struct DepSpec {
  // "path@version", kept as written until `parse_dep_spec` splits it.
  struct Short {
    std::string text;
    bool operator==(const Short&) const = default;
  };
  // {"path": ..., "version": ..., "grant": [...]}.
  struct Full {
    std::string path;
    std::string version;
    std::vector<std::string> grant;
    bool operator==(const Full&) const = default;
  };

  std::variant<Short, Full> form;

  bool operator==(const DepSpec&) const = default;
};

struct ParsedDep {
  std::string path;
  std::string version;
  std::vector<std::string> grant;  // capability texts; empty for the short form

  bool operator==(const ParsedDep&) const = default;
};

// Checks one entry: the module path, and a version for the object form.
Expected<ParsedDep> parse_dep_spec(const DepSpec& spec);

// The manifest reader's and writer's part: a string is the short form, an object with
// string "path" and "version" (and a list of strings "grant") the full one, anything
// else "data did not match any variant of untagged enum DepSpec".
Expected<DepSpec> read_dep_spec(JsonCursor& c);
void write_dep_spec(JsonPrettyWriter& w, const DepSpec& spec);

}  // namespace vemo
