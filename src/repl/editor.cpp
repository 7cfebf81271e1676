/*
 * Reads one input for the prompt in one of three ways. Piped input is gathered line by line until
 * the helper calls it complete; a terminal that cannot edit or enter raw mode gets the prompt and
 * one plain line; otherwise a Session edits in raw mode. A Session loops over next_key, a change
 * to the LineBuffer and refresh, which redraws the input from its first row and therefore relies
 * on cursor_row_ telling where the cursor was left. Undecoded bytes stay in the editor's
 * typed_ahead_ and outlast the Session.
 */
#include "repl/editor.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include <unistd.h>

#include "runtime/builtins/stdout.h"
#include "repl/keys.h"
#include "repl/line_buffer.h"
#include "repl/terminal.h"
#include "support/ascii.h"
#include "support/env.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/files.h"

namespace vemo {
namespace {

constexpr size_t kTabStop = 8;
constexpr size_t kListWithoutAsking = 100;
constexpr std::string_view kBell = "\x07";
constexpr std::string_view kNotUtf8 = "input is not valid UTF-8";

// A variable that cannot be read counts as unset.
std::optional<std::string> env_text(const char* name) {
  auto value = env_get(name);
  return value.ok() ? value.value() : std::nullopt;
}

// One line of standard input without its line feed, read a byte at a time so that
// nothing past it is taken from a script that reads standard input itself. Nothing at
// the end of input; `error` is set when the read fails.
std::optional<std::string> read_input_line(int& error) {
  std::string line;
  error = 0;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      // A signal can interrupt the read without anything being wrong, so it is tried again.
      if (errno == EINTR) continue;
      error = errno;
      return std::nullopt;
    }
    if (n == 0) {
      // A last line without a line feed is still a line; only an empty remainder means the end.
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    line += c;
  }
}

// Where text drawn from column 0 leaves the cursor, and the bytes that draw it: colour
// sequences take no room, a line feed starts a row, a tab goes to the next stop, a
// character takes the columns a terminal gives it (a wide one that does not fit goes to
// the next row, as terminals draw it) and the terminal wraps at `columns`.
struct Layout {
  std::string out;
  size_t row = 0;
  size_t col = 0;
};

// refresh calls this twice: on the full text for the bytes to write, and on the text before the
// cursor just for its position.
Layout lay_out(std::string_view text, size_t columns) {
  Layout l;
  auto put = [&](std::string_view ch, size_t width) {
    // Wrapping waits for the next character: in 80 columns the 80th leaves col at 80 on the same
    // row, and the 81st starts the next. The max lets a wide character stay at column 0 of a
    // terminal narrower than itself, where wrapping would gain nothing.
    if (width > 0 && l.col + width > std::max<size_t>(columns, width)) {
      ++l.row;
      l.col = 0;
    }
    l.out += ch;
    l.col += width;
  };
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
      // Takes in the final byte of the sequence; the min covers a sequence cut off by the end of
      // the text.
      end = std::min(end + 1, text.size());
      l.out += text.substr(i, end - i);
      i = end;
    } else if (c == '\n') {
      // The carriage return puts the cursor in column 0 even where the terminal does not translate
      // line feeds.
      l.out += "\r\n";
      ++l.row;
      l.col = 0;
      ++i;
    } else if (c == '\t') {
      // Tabs are drawn as spaces so that their width is known here: at column 3 the stop is 8 and
      // five spaces go out. Near the right edge the filling ends at the last column.
      size_t stop = (std::min(l.col, columns) / kTabStop + 1) * kTabStop;
      do put(" ", 1);
      while (l.col < stop && l.col < columns);
      ++i;
    } else {
      size_t next = i;
      const char32_t ch = utf8_decode(text, next);
      put(text.substr(i, next - i), static_cast<size_t>(display_width(ch)));
      i = next;
    }
  }
  return l;
}

// Zero must give no sequence at all, because terminals read a count of 0 as 1.
std::string cursor_up(size_t rows) { return rows ? "\x1b[" + std::to_string(rows) + "A" : std::string(); }
std::string cursor_right(size_t cols) { return cols ? "\x1b[" + std::to_string(cols) + "C" : std::string(); }

std::string common_prefix(const std::vector<std::string>& words) {
  // Needs at least one word; handle_tab returns before this when there are no candidates.
  std::string prefix = words.front();
  for (const std::string& w : words) {
    size_t n = 0;
    while (n < prefix.size() && n < w.size() && prefix[n] == w[n]) ++n;
    prefix.resize(n);
  }
  // Never half a character.
  while (!prefix.empty() && !utf8_valid(prefix)) prefix.pop_back();
  return prefix;
}

// One raw-mode read of a line.
class Session {
 public:
  Session(EditorHelper& helper, History& history, std::string& pending, std::string_view prompt, bool colour)
      : helper_(helper), history_(history), prompt_(prompt), colour_(colour),
        history_pos_(history.entries().size()), pending_(pending) {}

  ReadResult run();

 private:
  std::optional<Key> next_key();
  void refresh(bool final = false);
  void finish_line();
  void handle_tab(bool second);
  void list_candidates(const std::vector<std::string>& candidates);
  void paste();
  void history_step(bool older);
  bool accept_hint();
  std::optional<std::string> current_hint() const;
  void search(std::optional<Key>& pending);

  EditorHelper& helper_;
  History& history_;
  std::string prompt_;
  bool colour_;
  LineBuffer buffer_;
  // Index of the history entry being shown; entries().size() stands for the new line, whose text
  // is kept in draft_ while older entries are on view.
  size_t history_pos_;
  std::string draft_;
  // Row of the cursor, counted from the first row of the prompt. refresh climbs this many rows
  // before clearing, so code that moves the cursor by other means has to set it to match.
  size_t cursor_row_ = 0;
  std::string& pending_;  // the editor's: keys typed ahead of the next prompt survive this line
  bool last_tab_ = false;
  std::optional<std::string> search_view_;  // what the reverse search draws instead
  // Stays 0 when input simply ended, which is how run tells EndOfInput from Failed.
  int read_error_ = 0;
  bool input_ended_ = false;
};

// Decodes from pending_ first and reads only when the bytes there do not yet make a key. Nothing
// is returned once input has ended or failed.
std::optional<Key> Session::next_key() {
  for (;;) {
    if (auto decoded = decode_key(pending_)) {
      pending_.erase(0, decoded->used);
      return decoded->key;
    }
    // A key cut short is complete once nothing more follows soon.
    int got = read_terminal(pending_, pending_.empty() ? -1 : 50, read_error_);
    if (got < 0) {
      input_ended_ = true;
      return std::nullopt;
    }
    if (take_resize()) refresh();
    // No more bytes came in the short wait, so finish_key decides from those at hand: an ESC byte
    // alone, for instance, could also have begun an arrow-key sequence. With nothing pending the
    // loop just waits again.
    if (got == 0 && !pending_.empty()) {
      DecodedKey decoded = finish_key(pending_);
      pending_.erase(0, decoded.used);
      return decoded.key;
    }
  }
}

std::optional<std::string> Session::current_hint() const {
  return helper_.hint(buffer_.text(), buffer_.cursor(), history_.entries(), history_pos_);
}

// Rebuilds everything on each call: climbs to the first row, clears to the end of the screen and
// writes the text in a single call. The final form leaves out the hint and keeps the cursor after
// the text, ready for finish_line.
void Session::refresh(bool final) {
  const size_t columns = terminal_columns();
  std::string shown, upto_cursor;
  if (search_view_) {
    shown = *search_view_;
    upto_cursor = shown;
  } else {
    helper_.note_edit(buffer_.text(), buffer_.cursor(), colour_);
    if (final) helper_.forget_bracket();
    shown = colour_ ? helper_.highlight_prompt(prompt_) + helper_.highlight_line(buffer_.text())
                    : prompt_ + buffer_.text();
    if (!final)
      if (auto hint = current_hint()) shown += colour_ ? helper_.highlight_hint(*hint) : *hint;
    // Measured on the plain prompt and text, so highlighting may add colour sequences but must not
    // change the visible width.
    upto_cursor = prompt_ + buffer_.text().substr(0, buffer_.cursor());
  }
  Layout all = lay_out(shown, columns);
  Layout at = lay_out(upto_cursor, columns);
  std::string out = cursor_up(cursor_row_) + "\r\x1b[J" + all.out;
  size_t end_row = all.row;
  // Text that fills the last column leaves the terminal waiting to wrap: go down now.
  if (all.col >= columns) {
    out += "\r\n";
    ++end_row;
  }
  size_t row = at.row, col = at.col;
  // The cursor follows the same wrap rule as the text: column 80 of 80 is really column 0 of the
  // next row.
  if (col >= columns) {
    ++row;
    col = 0;
  }
  if (final) {
    cursor_row_ = end_row;
  } else {
    // Drawing ended on end_row, so the cursor goes up from there and then right from column 0. The
    // min keeps the unsigned subtraction from wrapping.
    out += cursor_up(end_row - std::min(row, end_row)) + "\r" + cursor_right(col);
    cursor_row_ = row;
  }
  write_terminal(out);
}

// Draws the line as accepted and leaves the cursor at the start of the next row.
void Session::finish_line() {
  search_view_.reset();
  refresh(true);
  write_terminal("\r\n");
  // The next refresh starts on this new row; an old count would make it climb into the finished
  // line and erase it.
  cursor_row_ = 0;
}

// Tells the caller whether the key was spent on the hint; if not, the key moves the cursor as
// usual. The hint continues the text, so it is taken only with the cursor at the end, and a marker
// is shown but never inserted.
bool Session::accept_hint() {
  if (!buffer_.at_end()) return false;
  auto hint = current_hint();
  if (!hint || helper_.hint_is_marker(*hint)) return false;
  buffer_.insert(*hint);
  return true;
}

// The typed line stays above the list, because finish_line closes it and the last refresh draws a
// new prompt underneath.
void Session::list_candidates(const std::vector<std::string>& candidates) {
  finish_line();
  if (candidates.size() > kListWithoutAsking) {
    write_terminal("\r\nDisplay all " + std::to_string(candidates.size()) + " possibilities? (y or n)");
    // Comes through next_key, so a key typed ahead counts as the answer. Everything but "y" or
    // "Y", the end of input included, cancels.
    auto answer = next_key();
    write_terminal("\r\n");
    if (!answer || answer->kind != KeyKind::Text || (answer->text != "y" && answer->text != "Y")) return refresh();
  }
  const size_t columns = terminal_columns();
  size_t widest = 0;
  for (const std::string& c : candidates) widest = std::max(widest, text_display_width(c));
  const size_t width = widest + 2;
  const size_t per_row = std::max<size_t>(1, columns / width);
  // Rounded up: 10 candidates at 4 per row need (10 + 3) / 4 = 3 rows, and the first row then
  // shows numbers 0, 3, 6 and 9.
  const size_t rows = (candidates.size() + per_row - 1) / per_row;
  std::string out;
  // Down the columns, like a directory listing.
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < per_row; ++c) {
      size_t i = c * rows + r;
      if (i >= candidates.size()) break;
      out += candidates[i];
      // Padding goes only between neighbours, so the last word of a row has no trailing spaces.
      if (c + 1 < per_row && (c + 1) * rows + r < candidates.size())
        out += std::string(width - text_display_width(candidates[i]), ' ');
    }
    out += "\r\n";
  }
  write_terminal(out);
  refresh();
}

// The first Tab completes as far as the candidates agree; the one right after it lists them.
void Session::handle_tab(bool second) {
  Completion found = helper_.complete(buffer_.text(), buffer_.cursor());
  if (found.candidates.empty()) {
    write_terminal(kBell);
    return;
  }
  if (found.candidates.size() == 1) {
    buffer_.replace_before_cursor(found.start, found.candidates.front());
    refresh();
    return;
  }
  if (second) return list_candidates(found.candidates);
  // The candidates still differ after their common part, so the bell tells the user that the word
  // is not settled.
  buffer_.replace_before_cursor(found.start, common_prefix(found.candidates));
  refresh();
  write_terminal(kBell);
}

// Runs after the start marker has been decoded. Everything up to the end marker is text, so a line
// feed or tab inside it does not act as Enter or Tab.
void Session::paste() {
  size_t end;
  while ((end = pending_.find(kPasteEnd)) == std::string::npos) {
    int got = read_terminal(pending_, -1, read_error_);
    // If input stops before the marker, what has arrived is still inserted, and all of pending_ is
    // used up.
    if (got < 0) break;
  }
  std::string text = pending_.substr(0, std::min(end, pending_.size()));
  pending_.erase(0, end == std::string::npos ? pending_.size() : end + kPasteEnd.size());
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both "\r\n" and a lone "\r" become one line feed: "a\r\nb\rc" turns into three lines.
    if (text[i] == '\r') {
      clean += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      clean += text[i];
    }
  }
  buffer_.insert(clean);
}

// In an input of several lines the cursor moves between them first; history is reached only when
// there is no further line that way.
void Session::history_step(bool older) {
  const auto& entries = history_.entries();
  if (older) {
    if (buffer_.line_up() || history_pos_ == 0) return;
    // Saved only when leaving the new line. Changes made to a recalled entry are lost on the next
    // step.
    if (history_pos_ == entries.size()) draft_ = buffer_.text();
    buffer_.set(entries[--history_pos_]);
  } else {
    if (buffer_.line_down() || history_pos_ >= entries.size()) return;
    ++history_pos_;
    buffer_.set(history_pos_ == entries.size() ? draft_ : entries[history_pos_]);
  }
}

// Ctrl-R: each character narrows the search, Ctrl-R again finds an older match. Enter
// and the editing keys take the match into the line and go on as usual (`pending`
// holds such a key); Ctrl-G and Escape give the line back as it was.
void Session::search(std::optional<Key>& pending) {
  const auto& entries = history_.entries();
  std::string query;
  std::optional<size_t> match;
  size_t from = entries.size();
  auto look = [&](size_t start) {
    match.reset();
    // The comparison happens before the decrement, so a start of 0 ends the loop without wrapping.
    // The entry at start itself is not looked at.
    for (size_t i = start; i-- > 0;)
      if (entries[i].find(query) != std::string::npos) {
        match = i;
        break;
      }
  };
  for (;;) {
    std::string shown = std::string(match || query.empty() ? "" : "failing ") + "(reverse-i-search)`" + query + "': ";
    if (match) shown += entries[*match];
    search_view_ = shown;
    refresh();
    auto key = next_key();
    if (!key) break;
    if (key->kind == KeyKind::Ctrl && key->letter == 'r') {
      // Starting at the match excludes it, so the next one is strictly older. When none is left
      // the match is cleared, and another Ctrl-R begins again at the newest entry.
      if (!query.empty()) look(match ? *match : from);
      continue;
    }
    if (key->kind == KeyKind::Text) {
      query += key->text;
      // The + 1 includes the current match: one at 7 is tested first by look(8) and stays if it
      // still contains the longer query.
      look(match ? *match + 1 : from);
      continue;
    }
    if (key->kind == KeyKind::Backspace) {
      // Cuts at the start of the last whole character, not the last byte. The check for an empty
      // query keeps the length minus one from wrapping.
      if (!query.empty()) query.erase(utf8_skip(query, 0, utf8_length(query) - 1));
      if (query.empty()) match.reset();
      else look(from);
      continue;
    }
    // buffer_ has not been touched during the search, so leaving here is enough to bring the old
    // line back.
    if (key->kind == KeyKind::Escape || (key->kind == KeyKind::Ctrl && key->letter == 'g')) break;
    if (match) {
      history_pos_ = *match;
      buffer_.set(entries[*match]);
    }
    // Handed over even without a match, so Enter then acts on the line as it was before the
    // search.
    pending = key;
    break;
  }
  search_view_.reset();
  refresh();
}

// Each key changes the buffer and the refresh at the bottom shows it. Cases that have drawn for
// themselves, or changed nothing, use continue to skip that redraw.
ReadResult Session::run() {
  refresh();
  std::optional<Key> pending;
  for (;;) {
    std::optional<Key> key = pending ? pending : next_key();
    pending.reset();
    if (!key) {
      finish_line();
      if (read_error_ != 0) return {ReadStatus::Failed, os_error_text(read_error_)};
      return {ReadStatus::EndOfInput, {}};
    }
    const bool was_tab = last_tab_;
    // Set for every key before it is handled, so any other key between two Tabs makes the second
    // count as a first one.
    last_tab_ = key->kind == KeyKind::Tab;
    switch (key->kind) {
      case KeyKind::Text: buffer_.insert(key->text); break;
      case KeyKind::Enter:
        // Enter submits only what the helper calls complete; otherwise it adds a line feed and
        // editing goes on.
        if (helper_.is_complete(buffer_.text())) {
          finish_line();
          return {ReadStatus::Text, buffer_.text()};
        }
        buffer_.insert("\n");
        break;
      case KeyKind::Tab: handle_tab(was_tab); continue;
      case KeyKind::Backspace: buffer_.backspace(); break;
      case KeyKind::Delete: buffer_.delete_char(); break;
      case KeyKind::Left: buffer_.left(); break;
      case KeyKind::Right:
        if (!accept_hint()) buffer_.right();
        break;
      case KeyKind::Home: buffer_.home(); break;
      case KeyKind::End:
        if (!accept_hint()) buffer_.end();
        break;
      case KeyKind::Up: history_step(true); break;
      case KeyKind::Down: history_step(false); break;
      case KeyKind::WordLeft: buffer_.word_left(); break;
      case KeyKind::WordRight: buffer_.word_right(); break;
      case KeyKind::PasteStart: paste(); break;
      case KeyKind::Escape:
      case KeyKind::Unknown: continue;
      case KeyKind::Ctrl:
        switch (key->letter) {
          case 'a': buffer_.home(); break;
          case 'b': buffer_.left(); break;
          case 'c':
            finish_line();
            return {ReadStatus::Interrupted, {}};
          case 'd':
            if (buffer_.empty()) {
              finish_line();
              return {ReadStatus::EndOfInput, {}};
            }
            buffer_.delete_char();
            break;
          case 'e':
            if (!accept_hint()) buffer_.end();
            break;
          case 'f':
            if (!accept_hint()) buffer_.right();
            break;
          case 'k': buffer_.kill_to_end(); break;
          case 'l':
            write_terminal("\x1b[H\x1b[2J");
            // The sequence above has put the cursor in the top left corner, so the refresh below
            // must not climb.
            cursor_row_ = 0;
            break;
          case 'n': history_step(false); break;
          case 'p': history_step(true); break;
          case 'r': search(pending); continue;
          case 'u': buffer_.kill_to_start(); break;
          case 'w': buffer_.kill_word_before(); break;
          case 'y': buffer_.yank(); break;
          default: continue;
        }
        break;
    }
    refresh();
  }
}

}  // namespace

bool terminal_cannot_edit(std::string_view term) {
  auto same = [&](std::string_view name) { return equals_ignoring_ascii_case(term, name); };
  return same("dumb") || same("cons25") || same("emacs");
}

LineEditor::LineEditor(EditorHelper& helper) : helper_(helper) {
  auto no_colour = env_text("NO_COLOR");
  // An empty NO_COLOR counts as unset and leaves colour on.
  colour_ = is_terminal(STDOUT_FILENO) && (!no_colour || no_colour->empty());
}

ReadResult LineEditor::read_line(std::string_view prompt) {
  // Buffered program output has to appear before the prompt is drawn.
  flush_stdout();
  // Tested before anything is written, so piped input gets no prompt.
  if (!is_terminal(STDIN_FILENO)) return read_piped();
  if (auto term = env_text("TERM"); term && terminal_cannot_edit(*term)) return read_plain(prompt);
  // Has to stay alive until run() has returned, since the Session expects raw mode throughout.
  RawMode raw;
  if (!raw.active()) return read_plain(prompt);
  return Session(helper_, history_, typed_ahead_, prompt, colour_).run();
}

// The helper is not asked here: one line is one input, complete or not.
ReadResult LineEditor::read_plain(std::string_view prompt) {
  write_terminal(prompt);
  int error = 0;
  auto line = read_input_line(error);
  if (!line) {
    if (error != 0) return {ReadStatus::Failed, os_error_text(error)};
    return {ReadStatus::EndOfInput, {}};
  }
  if (!utf8_valid(*line)) return {ReadStatus::Failed, std::string(kNotUtf8)};
  return {ReadStatus::Text, std::move(*line)};
}

ReadResult LineEditor::read_piped() {
  std::string input;
  bool any = false;
  for (;;) {
    int error = 0;
    auto line = read_input_line(error);
    if (!line) {
      if (error != 0) return {ReadStatus::Failed, os_error_text(error)};
      // What is left at the end is one input, finished or not.
      if (any) return {ReadStatus::Text, std::move(input)};
      return {ReadStatus::EndOfInput, {}};
    }
    if (!utf8_valid(*line)) return {ReadStatus::Failed, std::string(kNotUtf8)};
    // any, not input.empty(), decides this, so a blank first line still gets its line feed.
    if (any) input += '\n';
    input += *line;
    any = true;
    // Stops at the first complete input and leaves the following lines in standard input for the
    // next call.
    if (helper_.is_complete(input)) return {ReadStatus::Text, std::move(input)};
  }
}

}  // namespace vemo
