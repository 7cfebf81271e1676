// The REPL's line editor: raw-mode editing on a terminal, a plain prompt and line when
// the terminal cannot edit, and input joined by the helper's validation when standard
// input is not a terminal.
#pragma once

#include <string>
#include <string_view>

#include "repl/editor_helper.h"
#include "repl/history.h"

namespace vemo {

enum class ReadStatus { Text, Interrupted, EndOfInput, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Text;
  std::string text;  // the input, or the failure's description
};

class LineEditor {
 public:
  explicit LineEditor(EditorHelper& helper);
  ReadResult read_line(std::string_view prompt);
  History& history() { return history_; }

 private:
  ReadResult read_piped();
  ReadResult read_plain(std::string_view prompt);
  ReadResult read_raw(std::string_view prompt);

  EditorHelper& helper_;
  History history_;
  bool colour_;  // the editor's own colour support
  std::string typed_ahead_;  // bytes read past the end of the last line
};

// TERM names a terminal the editor does not drive ("dumb", "cons25", "emacs").
bool terminal_cannot_edit(std::string_view term);

}  // namespace vemo
