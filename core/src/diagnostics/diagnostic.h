// Error reports: a message with a primary position, secondary labels and notes, rendered
// against the source as an arrow line, the source line and a caret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

struct DiagnosticLabel {
  std::string text;  // shown after the caret, e.g. "opened here"
  uint32_t line = 0;
  uint32_t col = 0;
};

struct Diagnostic {
  std::string message;  // without the position suffix and the error prefix
  std::vector<DiagnosticLabel> labels;
  std::vector<std::string> notes;
  uint32_t line = 0;  // 0: no primary position
  uint32_t col = 0;   // 1-based, in characters
  // The file the positions lie in, named on the arrow lines; empty for the main file,
  // which goes unnamed.
  std::string file{};
};

// Reads a lexer, parser or runtime error text back into a record; never fails.
Diagnostic diagnostic_from_message(std::string_view text);

// The number right after the first occurrence of `keyword`, if it fits 32 bits.
std::optional<uint32_t> find_position_number(std::string_view text, std::string_view keyword);

std::string render_diagnostic(const Diagnostic& diagnostic, std::string_view source);

// Arrow line, source line and caret for one position; the label follows the caret. A
// `file` other than the main file is named on the arrow line.
std::string render_snippet(std::string_view source, uint32_t line, uint32_t col,
                           const std::optional<std::string>& label, std::string_view file = {});

}  // namespace vemo
