#include "llm_live/stream_lines.h"

#include "support/utf8.h"

namespace vemo {
namespace {

// The length of an incomplete but so far well-formed character at the end of `text`
// (0 when the text ends on a character boundary or in a malformed sequence).
size_t incomplete_tail(std::string_view text) {
  size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(text[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (need <= back) return 0;
    // The second byte of some leads is narrower than 80..BF.
    if (back >= 2) {
      auto second = static_cast<unsigned char>(text[n - back + 1]);
      if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
          (b == 0xF4 && second > 0x8F))
        return 0;
    }
    return back;
  }
  return 0;
}

void append_lossy(std::string& out, std::string_view bytes) {
  if (utf8_valid(bytes)) {
    out.append(bytes);
    return;
  }
  out += encode_utf8(decode_utf8(bytes));
}

}  // namespace

void StreamLines::append_decoded(std::string_view bytes) {
  if (held_.empty()) {
    size_t tail = incomplete_tail(bytes);
    append_lossy(buffer_, bytes.substr(0, bytes.size() - tail));
    held_.assign(bytes.substr(bytes.size() - tail));
    return;
  }
  std::string joined = std::move(held_);
  joined.append(bytes);
  held_.clear();
  size_t tail = incomplete_tail(joined);
  append_lossy(buffer_, std::string_view(joined).substr(0, joined.size() - tail));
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
    append_lossy(buffer_, held_);
    held_.clear();
  }
  if (!buffer_.empty()) on_line(buffer_);
  buffer_.clear();
}

}  // namespace vemo
