// Splits a streamed body into lines as it arrives, whatever the network cut: bytes are
// decoded as one UTF-8 stream (a character cut between two pieces is kept back until the
// next) and each complete line is handed on at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/utf8.h"

namespace vemo {

class StreamLines {
 public:
  explicit StreamLines(size_t max_line) : max_line_(max_line) {}

  // Takes one piece of the body and calls `on_line` for every line it completes (the line
  // feed included). False when the unfinished line has grown past the limit.
  bool feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line);
  // The end of the body: a character left incomplete becomes U+FFFD, and the text after
  // the last line feed, if any, is the last line.
  void finish(const std::function<void(std::string_view)>& on_line);

  size_t buffered() const { return buffer_.size(); }

 private:
  size_t max_line_;
  Utf8PieceDecoder decoder_;
  std::string buffer_;  // decoded text not yet consumed as a line
};

}  // namespace vemo
