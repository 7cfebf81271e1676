// What the REPL adds to its line editor: completion of names and members, history
// hints, the test for an unfinished input, colouring, and how errors are shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/environment.h"
#include "repl/editor_helper.h"

namespace vemo {

// ESC "[" code "m" text ESC "[0m" when `on`, else the text alone.
std::string colour_text(std::string_view text, std::string_view code, bool on);

inline constexpr std::string_view kPromptColour = "38;5;71";
inline constexpr std::string_view kNoteColour = "38;5;245";
inline constexpr std::string_view kDimColour = "38;5;240";
inline constexpr std::string_view kErrorColour = "38;5;203";
inline constexpr std::string_view kMatchColour = "1;34";
// The hint at the start of a continuation line.
inline constexpr std::string_view kContinuationHint = "\u00b7\u00b7\u00b7 ";

class ReplHelper : public EditorHelper {
 public:
  explicit ReplHelper(bool colour) : colour(colour) {}

  Completion complete(std::string_view line, size_t cursor) const override;
  std::optional<std::string> hint(std::string_view line, size_t cursor, const std::vector<std::string>& history,
                                  size_t history_pos) const override;
  bool hint_is_marker(std::string_view hint) const override { return hint == kContinuationHint; }
  bool is_complete(std::string_view input) const override;
  std::string highlight_prompt(std::string_view prompt) const override;
  std::string highlight_line(std::string_view line) const override;
  std::string highlight_hint(std::string_view hint) const override;
  bool note_edit(std::string_view line, size_t cursor, bool editor_colour) override;
  void forget_bracket() override { bracket.reset(); }

  std::vector<std::string> words;
  std::unordered_map<std::string, std::vector<std::string>> members;
  std::optional<std::pair<char, size_t>> bracket;
  bool colour;
};

std::vector<std::string> repl_word_list(const EnvRef& globals);
void refresh_completions(ReplHelper& helper, const EnvRef& globals);
bool input_is_incomplete(std::string_view text);
std::string print_repl_error(std::string_view source, std::string_view message, bool colour);

}  // namespace vemo
