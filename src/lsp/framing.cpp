/*
 * Cuts a byte stream into frames and builds the frame for an outgoing body. The reader keeps one
 * buffer across calls, since a read may stop inside a header or run into later messages. next()
 * first drops the bytes of a body refused on the previous call, then looks for the end of the
 * header, reads the length and waits until the buffer holds the body. Bad headers come back as
 * Broken frames with a reason, while End means that the input is over.
 */
#include "lsp/framing.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "support/ascii.h"

namespace vemo::lsp {
namespace {

// What the peer sent, short enough to quote in an error.
std::string quoted(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 40)) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  return "'" + out + (s.size() > 40 ? "...'" : "'");
}

}  // namespace

bool FrameReader::fill() {
  // The end is remembered, so a later call does not read the descriptor again.
  if (ended_) return false;
  for (;;) {
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EAGAIN) {
      // An input left non-blocking is waited on, not spun on.
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read error other than the two above counts as the end of input, like a read of 0 bytes.
    if (n <= 0) return !(ended_ = true);
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

bool FrameReader::skip(size_t count) {
  for (;;) {
    // With 30 bytes buffered and a count of 100, the first pass takes 30 and leaves 70 to come.
    // Emptying the buffer before each fill() keeps a huge refused body from piling up in memory.
    const size_t take = std::min(count, buffer_.size());
    buffer_.erase(0, take);
    count -= take;
    if (count == 0) return true;
    if (!fill()) return false;
  }
}

Frame FrameReader::next() {
  if (pending_skip_ > 0) {
    const size_t count = pending_skip_;
    pending_skip_ = 0;
    if (!skip(count)) return Frame{};
  }
  // The header block: up to the first empty line.
  size_t end = 0, after = 0;
  for (;;) {
    const size_t crlf = buffer_.find("\r\n\r\n");
    const size_t lf = buffer_.find("\n\n");
    // The earlier terminator wins, because the buffer may already hold a body or further messages
    // with blank lines of their own. For "Content-Length: 2\r\n\r\n{}" end is 17 and after is 21,
    // where the body starts.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
      end = crlf;
      after = crlf + 4;
      break;
    }
    if (lf != std::string::npos) {
      end = lf;
      after = lf + 2;
      break;
    }
    if (buffer_.size() > kMaxHeaderBytes) {
      // Keep only what could still begin a terminator, then look for the block's end.
      buffer_.erase(0, buffer_.size() - 3);
      while (buffer_.find("\r\n\r\n") == std::string::npos && buffer_.find("\n\n") == std::string::npos) {
        if (buffer_.size() > 3) buffer_.erase(0, buffer_.size() - 3);
        if (!fill()) return Frame{};
      }
      const size_t crlf2 = buffer_.find("\r\n\r\n");
      buffer_.erase(0, crlf2 != std::string::npos ? crlf2 + 4 : buffer_.find("\n\n") + 2);
      return broken("the header is longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
    }
    if (!fill()) {
      // Stray blank bytes before the end are a normal close. After anything else the buffer is
      // cleared, so the call following the Broken frame returns End.
      if (trim_spaces_and_tabs(buffer_).find_first_not_of("\r\n") == std::string_view::npos) return Frame{};
      buffer_.clear();
      return broken("the input ended inside a header");
    }
  }
  const std::string header = buffer_.substr(0, end);
  buffer_.erase(0, after);
  if (header.size() > kMaxHeaderBytes)
    return broken("the header is longer than " + std::to_string(kMaxHeaderBytes) + " bytes");

  bool have_length = false;
  size_t length = 0;
  std::string_view rest = header;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return broken("malformed header line " + quoted(line));
    const std::string_view name = trim_spaces_and_tabs(line.substr(0, colon));
    const std::string_view value = trim_spaces_and_tabs(line.substr(colon + 1));
    if (!equals_ignoring_ascii_case(name, "Content-Length")) continue;
    // Nineteen digits stay below 2^64, so stoull cannot throw on a value that passes here.
    if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string_view::npos)
      return broken("invalid Content-Length " + quoted(value));
    have_length = true;
    length = std::stoull(std::string(value));
  }
  if (!have_length) return broken("the header has no Content-Length");
  if (length > kMaxContentLength) {
    // Skipped after the refusal is answered, which keeps the stream in step for the
    // messages after it.
    pending_skip_ = length;
    return broken("Content-Length " + std::to_string(length) + " is over the limit of " +
                  std::to_string(kMaxContentLength) + " bytes");
  }
  // Input that ends inside a body gives End, and the partial body is not handed on.
  while (buffer_.size() < length)
    if (!fill()) return Frame{};
  Frame frame{Frame::Kind::Body, buffer_.substr(0, length)};
  buffer_.erase(0, length);
  return frame;
}

std::string frame_body(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace vemo::lsp
