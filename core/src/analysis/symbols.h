// What a script defines at its top level, listed without running it: for the language
// server's outline, hover and completion, and for `explain`'s list of dead names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace vemo {

enum class DefinitionKind : uint8_t { Function = 0, Type = 1, Constant = 2, Variable = 3 };

struct Definition {
  std::string name;
  std::string detail;  // one line: "fn add(a, b)", "let (x, y)", ...
  uint32_t line = 0;
  uint32_t col = 0;
  DefinitionKind kind = DefinitionKind::Variable;

  bool operator==(const Definition&) const = default;
};

struct WorkspaceSymbol {
  std::string path;
  Definition definition;
};

// The top-level definitions in statement order, the first of each name only; or the
// lexer's or parser's error text.
Expected<std::vector<Definition>> document_symbols(std::string_view source);

// Appends the definitions of every script below `dir`, down to eight levels, leaving
// out hidden directories, vendor/ and target/, links, anything but regular files and
// folders, and whatever cannot be read or parsed.
void collect_workspace_symbols(const std::string& dir, uint32_t depth, std::vector<WorkspaceSymbol>& out);

// Steps through declared names and yields those that occur fewer than two times as a
// whole word in the source: the declaration alone.
class UnreferencedNames {
 public:
  UnreferencedNames(const std::vector<std::string>& names, std::string_view source) : names_(names), source_(source) {}
  // The next such name, or false at the end.
  bool next_unreferenced_name(std::string& out);

 private:
  const std::vector<std::string>& names_;
  std::string_view source_;
  size_t at_ = 0;
};

size_t whole_word_count(std::string_view text, std::string_view name, size_t enough);

}  // namespace vemo
