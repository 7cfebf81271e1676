// The findings of the analysis for one source text, each as "<line>: <code>: <message>" in
// the order the analysis sorts them, with the standard modules registered as the command
// line has them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analyze.h"
#include "lib/std_modules.h"

namespace vemo::test {

// Imports are resolved against `base` only when there is one, as `vemo check` does;
// without it, as `vemo lint` does, which gives the file's directory `file_dir` for the
// names its file imports bind.
inline std::vector<std::string> finding_lines(std::string_view source,
                                              const std::optional<std::string>& base = std::nullopt,
                                              const std::optional<std::string>& file_dir = std::nullopt) {
  register_std_modules();
  auto result = analyze_file(source, base, file_dir);
  if (!result.ok()) return {"failed: " + result.error()};
  std::vector<std::string> out;
  for (const Finding& f : result.value())
    out.push_back(std::to_string(f.line) + ": " + std::string(f.code) + ": " + f.message);
  return out;
}

}  // namespace vemo::test
