// The protocol's framing on a byte stream: header lines ("Content-Length: N"), an empty
// line, then N bytes of JSON. Reading never trusts the peer: lengths are capped, header
// blocks are bounded, and a broken frame is reported and skipped rather than ending the
// stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemo::lsp {

// A body larger than this is refused (and its bytes skipped unread).
inline constexpr size_t kMaxContentLength = size_t{64} << 20;
// Header lines of one message together.
inline constexpr size_t kMaxHeaderBytes = 8192;

struct Frame {
  enum class Kind { Body, Broken, End } kind = Kind::End;
  std::string text;  // the body, or why the frame is broken
};

class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}

  Frame next();

 private:
  // Reads more bytes into the buffer; false at the end of input.
  bool fill();
  // Drops `count` bytes of input, from the buffer first.
  bool skip(size_t count);
  Frame broken(std::string why) { return Frame{Frame::Kind::Broken, std::move(why)}; }

  int fd_;
  std::string buffer_;
  size_t pending_skip_ = 0;
  bool ended_ = false;
};

// The frame of one body.
std::string frame_body(std::string_view body);

}  // namespace vemo::lsp
