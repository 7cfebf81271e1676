#include "ai_providers/stream_lines.h"

#include "support/utf8.h"

namespace vemo {
void StreamLines::append_decoded(std::string_view bytes) {
  if (held_.empty()) {
    size_t tail = utf8_incomplete_tail(bytes);
    append_lossy_text(buffer_, bytes.substr(0, bytes.size() - tail));
    held_.assign(bytes.substr(bytes.size() - tail));
    return;
  }
  std::string joined = std::move(held_);
  joined.append(bytes);
  held_.clear();
  size_t tail = utf8_incomplete_tail(joined);
  append_lossy_text(buffer_, std::string_view(joined).substr(0, joined.size() - tail));
  held_.assign(joined, joined.size() - tail, tail);
}

bool StreamLines::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line) {
  size_t old_size = buffer_.size();
  append_decoded(bytes);
  // Only the new text can hold a line feed: the buffer had none before.
  size_t start = 0, search = old_size;
  for (size_t nl; (nl = buffer_.find('\n', search)) != std::string::npos; search = start) {
    on_line(std::string_view(buffer_).substr(start, nl + 1 - start));
    start = nl + 1;
  }
  buffer_.erase(0, start);
  return buffer_.size() <= max_line_;
}

void StreamLines::finish(const std::function<void(std::string_view)>& on_line) {
  if (!held_.empty()) {
    append_lossy_text(buffer_, held_);
    held_.clear();
  }
  if (!buffer_.empty()) on_line(buffer_);
  buffer_.clear();
}

}  // namespace vemo
