/*
 * Edits a string around a byte cursor. Steps by character go through prev_char and next_char, and
 * steps by line through line_start and line_end, which keeps the cursor off the middle of a UTF-8
 * character. The kills store what they cut in killed_, replacing what an earlier kill left there,
 * and yank inserts it at the cursor. Moves and deletions that return a bool give false when there
 * is nowhere to go or nothing to delete.
 */
#include "repl/line_buffer.h"

#include <cctype>

#include "support/utf8.h"

namespace vemo {
namespace {

// Letters, digits and every non-ASCII byte belong to a word.
bool is_word(char c) {
  // Counting non-ASCII bytes as word bytes lets the word moves step bytewise without stopping
  // inside a character. The cast matters too: std::isalnum is undefined for a negative char.
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_';
}

}  // namespace

void LineBuffer::set(std::string text) {
  text_ = std::move(text);
  cursor_ = text_.size();
}

void LineBuffer::insert(std::string_view s) {
  text_.insert(cursor_, s);
  cursor_ += s.size();
}

void LineBuffer::replace_before_cursor(size_t start, std::string_view with) {
  // Keeps the length below from wrapping around; a start past the cursor becomes a plain
  // insertion.
  if (start > cursor_) start = cursor_;
  text_.replace(start, cursor_ - start, with);
  cursor_ = start + with.size();
}

size_t LineBuffer::prev_char(size_t at) const {
  return at == 0 ? 0 : utf8_char_start(text_, at - 1);
}

size_t LineBuffer::next_char(size_t at) const {
  return at >= text_.size() ? text_.size() : utf8_next_start(text_, at + 1);
}

size_t LineBuffer::line_start(size_t at) const {
  // The search begins before `at`, so a cursor on a line feed belongs to the line that it ends.
  size_t nl = at == 0 ? std::string::npos : text_.rfind('\n', at - 1);
  return nl == std::string::npos ? 0 : nl + 1;
}

size_t LineBuffer::line_end(size_t at) const {
  size_t nl = text_.find('\n', at);
  return nl == std::string::npos ? text_.size() : nl;
}

bool LineBuffer::left() {
  if (cursor_ == 0) return false;
  cursor_ = prev_char(cursor_);
  return true;
}

bool LineBuffer::right() {
  if (cursor_ >= text_.size()) return false;
  cursor_ = next_char(cursor_);
  return true;
}

void LineBuffer::home() { cursor_ = line_start(cursor_); }
void LineBuffer::end() { cursor_ = line_end(cursor_); }

void LineBuffer::word_left() {
  while (cursor_ > 0 && !is_word(text_[cursor_ - 1])) --cursor_;
  while (cursor_ > 0 && is_word(text_[cursor_ - 1])) --cursor_;
}

void LineBuffer::word_right() {
  while (cursor_ < text_.size() && !is_word(text_[cursor_])) ++cursor_;
  while (cursor_ < text_.size() && is_word(text_[cursor_])) ++cursor_;
}

bool LineBuffer::line_up() {
  size_t start = line_start(cursor_);
  if (start == 0) return false;
  size_t column = cursor_ - start;
  size_t above = line_start(start - 1);
  size_t target = above + column;
  // Column 4 above a line of two characters stops at that line's feed: in "ab\nwxyz" the cursor
  // goes from 7 to 2.
  cursor_ = target < start - 1 ? target : start - 1;
  // Columns are counted in bytes, so the target can fall inside a multi-byte character; this moves
  // it back to the first byte.
  cursor_ = utf8_char_start(text_, cursor_, above);
  return true;
}

bool LineBuffer::line_down() {
  size_t end_here = line_end(cursor_);
  if (end_here == text_.size()) return false;
  size_t column = cursor_ - line_start(cursor_);
  // When the text ends in a line feed, this equals the text's size, and the cursor lands on the
  // empty last line.
  size_t below = end_here + 1;
  size_t below_end = line_end(below);
  size_t target = below + column;
  cursor_ = target < below_end ? target : below_end;
  cursor_ = utf8_char_start(text_, cursor_, below);
  return true;
}

bool LineBuffer::backspace() {
  if (cursor_ == 0) return false;
  size_t from = prev_char(cursor_);
  text_.erase(from, cursor_ - from);
  cursor_ = from;
  return true;
}

bool LineBuffer::delete_char() {
  if (cursor_ >= text_.size()) return false;
  text_.erase(cursor_, next_char(cursor_) - cursor_);
  return true;
}

void LineBuffer::kill_to_end() {
  size_t to = line_end(cursor_);
  // At the end of a line of several, the line feed goes, joining the next line.
  if (to == cursor_ && to < text_.size()) ++to;
  killed_ = text_.substr(cursor_, to - cursor_);
  text_.erase(cursor_, to - cursor_);
}

void LineBuffer::kill_to_start() {
  size_t from = line_start(cursor_);
  killed_ = text_.substr(from, cursor_ - from);
  text_.erase(from, cursor_ - from);
  cursor_ = from;
}

void LineBuffer::kill_word_before() {
  // Words here end only at whitespace, unlike in word_left. With the cursor at the end of "foo-bar
  // " all 8 bytes go, while word_left would stop at 4, after the hyphen.
  size_t from = cursor_;
  while (from > 0 && std::isspace(static_cast<unsigned char>(text_[from - 1]))) --from;
  while (from > 0 && !std::isspace(static_cast<unsigned char>(text_[from - 1]))) --from;
  killed_ = text_.substr(from, cursor_ - from);
  text_.erase(from, cursor_ - from);
  cursor_ = from;
}

void LineBuffer::yank() { insert(killed_); }

}  // namespace vemo
