// What the line editor asks of its owner while a line is edited.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

struct Completion {
  size_t start = 0;  // the candidates replace the line from here to the cursor
  std::vector<std::string> candidates;
};

class EditorHelper {
 public:
  virtual ~EditorHelper() = default;
  virtual Completion complete(std::string_view line, size_t cursor) const = 0;
  // `history_pos` is the entry being shown, history.size() past the newest.
  virtual std::optional<std::string> hint(std::string_view line, size_t cursor,
                                          const std::vector<std::string>& history, size_t history_pos) const = 0;
  // A hint that only marks something (not text the user could mean) is shown, never taken.
  virtual bool hint_is_marker(std::string_view hint) const = 0;
  virtual bool is_complete(std::string_view input) const = 0;
  virtual std::string highlight_prompt(std::string_view prompt) const = 0;
  virtual std::string highlight_line(std::string_view line) const = 0;
  virtual std::string highlight_hint(std::string_view hint) const = 0;
  // After every edit; true when the line must be drawn again.
  virtual bool note_edit(std::string_view line, size_t cursor, bool editor_colour) = 0;
  virtual void forget_bracket() = 0;
};

}  // namespace vemo
