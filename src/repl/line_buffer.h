// The text being edited and the cursor in it, with the Emacs-style edits. Positions
// are byte offsets that always sit on a character boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemo {

class LineBuffer {
 public:
  const std::string& text() const { return text_; }
  size_t cursor() const { return cursor_; }
  bool empty() const { return text_.empty(); }

  void set(std::string text);  // the cursor goes to the end
  void insert(std::string_view s);
  // The text from `start` to the cursor becomes `with`.
  void replace_before_cursor(size_t start, std::string_view with);

  bool left();
  bool right();
  void home();  // start of the cursor's line
  void end();   // end of the cursor's line
  bool at_end() const { return cursor_ == text_.size(); }
  void word_left();
  void word_right();
  // Up and down by one line of a multi-line text, keeping the column; false on the
  // first (last) line.
  bool line_up();
  bool line_down();

  bool backspace();
  bool delete_char();
  // The kills keep what they cut for `yank`.
  void kill_to_end();
  void kill_to_start();
  void kill_word_before();
  void yank();

 private:
  size_t line_start(size_t at) const;
  size_t line_end(size_t at) const;
  size_t prev_char(size_t at) const;
  size_t next_char(size_t at) const;

  std::string text_;
  size_t cursor_ = 0;
  std::string killed_;
};

}  // namespace vemo
