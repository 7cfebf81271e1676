#include "ai_providers/stream_lines.h"

namespace vemo {
bool StreamLines::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line) {
  size_t old_size = buffer_.size();
  decoder_.append(buffer_, bytes);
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
  decoder_.finish(buffer_);
  if (!buffer_.empty()) on_line(buffer_);
  buffer_.clear();
}

}  // namespace vemo
