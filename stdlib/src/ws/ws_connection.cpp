/*
 * Speaks WebSocket framing over a byte stream, as client or server. receive() loops over
 * read_frame, answers pings and closes itself, and joins fragments until a message is whole.
 * Everything sent goes through write_frame under write_lock_, so a pong from the reading thread
 * cannot cut into a message from another. receive() holds read_lock_ throughout and takes
 * write_lock_ inside it, an order that must not be reversed. The flags for a sent close, a
 * received close and a failure decide what may still be read or sent.
 */
#include "ws/ws_connection.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

#include "native/os_text.h"
#include "support/base64.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Control opcodes are those from 0x8 up, which read_frame relies on to tell them from data.
constexpr uint8_t kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;

constexpr uint16_t kProtocolError = 1002, kInvalidData = 1007, kTooBig = 1009;

// Close codes a peer may send (RFC 6455 section 7.4): the defined ones that are not
// reserved for local use, and the ranges for libraries and applications.
bool valid_close_code(uint16_t code) {
  // For example 1005 and 1006 fall between the first two ranges, and 2999 falls below the last.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014 && code != 1015) ||
         (code >= 3000 && code <= 4999);
}

// XORs `data` with the 4-byte key, eight bytes at a step: messages run to 64 MiB.
void apply_mask(char* data, size_t size, const unsigned char key[4]) {
  // Eight is a multiple of the key's four bytes, so the doubled key fits every word without
  // shifting.
  unsigned char pattern[8];
  for (int i = 0; i < 8; ++i) pattern[i] = key[i & 3];
  uint64_t wide;
  std::memcpy(&wide, pattern, 8);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    // Copying through memcpy allows unaligned data, and since key and data are loaded the same way
    // the byte order of the machine does not matter.
    std::memcpy(&word, data + i, 8);
    word ^= wide;
    std::memcpy(data + i, &word, 8);
  }
  // The tail starts at a multiple of eight, so the key index stays in step: of 13 bytes, the last
  // five use key bytes 0, 1, 2, 3 and 0.
  for (; i < size; ++i) data[i] = static_cast<char>(data[i] ^ key[i & 3]);
}

}  // namespace

struct WsConnection::Frame {
  bool fin = false;
  uint8_t opcode = 0;
  std::string payload;
};

WsConnection::WsConnection(std::unique_ptr<WsStream> stream, WsRole role, std::string buffered)
    : stream_(std::move(stream)), role_(role), buffered_(std::move(buffered)) {}

// Fills all of `out` or fails, taking buffered bytes before the stream's. With 5 buffered, reads
// of 2, 2 and 4 bytes take the last one from the buffer and then 3 from the stream. A size of zero
// succeeds without touching the stream.
Expected<bool> WsConnection::read_exact(char* out, size_t size) {
  size_t have = 0;
  if (buffered_at_ < buffered_.size()) {
    have = std::min(size, buffered_.size() - buffered_at_);
    std::memcpy(out, buffered_.data() + buffered_at_, have);
    buffered_at_ += have;
    if (buffered_at_ == buffered_.size()) {
      buffered_.clear();
      buffered_at_ = 0;
    }
  }
  // The stream may give fewer bytes than asked for. Zero means it ended, which is an error here
  // because receive() stops reading once a close frame has arrived.
  while (have < size) {
    auto n = stream_->read(out + have, size - have);
    if (!n) return ErrorText{std::move(n).error()};
    if (*n == 0) return error_text("Protocol error: Connection reset without closing handshake");
    have += *n;
  }
  return true;
}

// The caller holds write_lock_. The flag is set before the write, so a second close frame is not
// attempted even if the first fails.
void WsConnection::send_close(std::string_view payload) {
  if (sent_close_ || failed_) return;
  sent_close_ = true;
  (void)write_frame(kClose, payload);
}

// Takes write_lock_ itself, so callers must not hold it. The code goes out high byte first: 1002
// is sent as 0x03 0xEA.
ErrorText WsConnection::fail_closing(uint16_t code, std::string description) {
  {
    std::lock_guard guard(write_lock_);
    send_close(std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
  }
  // Set only after the close is sent, because send_close sends nothing once this flag is up.
  failed_ = true;
  return error_text(std::move(description));
}

// Reads a frame in wire order: two head bytes, any longer length, the mask key, the payload.
// Broken rules are answered with a close frame, while a failed read is only returned.
Expected<bool> WsConnection::read_frame(Frame& frame) {
  unsigned char head[2];
  auto got = read_exact(reinterpret_cast<char*>(head), 2);
  if (!got) return got;
  frame.fin = head[0] & 0x80;
  frame.opcode = head[0] & 0x0F;
  if (head[0] & 0x70)
    return fail_closing(kProtocolError, "WebSocket protocol error: Reserved bits are non-zero");
  const bool masked = head[1] & 0x80;
  // Clients mask, servers don't: a frame the wrong way round is refused.
  if (masked != (role_ == WsRole::Server))
    return fail_closing(kProtocolError, role_ == WsRole::Client
                                            ? "WebSocket protocol error: Received a masked frame from server"
                                            : "WebSocket protocol error: Received an unmasked frame from client");
  uint64_t length = head[1] & 0x7F;
  // A length of 126 means two more bytes hold the real one, and 127 means eight, high byte first:
  // 0x01 0x00 gives 256.
  if (length >= 126) {
    unsigned char ext[8];
    size_t n = length == 126 ? 2 : 8;
    got = read_exact(reinterpret_cast<char*>(ext), n);
    if (!got) return got;
    length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | ext[i];
    if (n == 8 && (length >> 63))
      return fail_closing(kProtocolError, "WebSocket protocol error: Invalid frame length");
  }
  const bool control = frame.opcode >= 0x8;
  if (frame.opcode != kContinuation && frame.opcode != kText && frame.opcode != kBinary && frame.opcode != kClose &&
      frame.opcode != kPing && frame.opcode != kPong)
    return fail_closing(kProtocolError, "WebSocket protocol error: Unknown opcode " + std::to_string(frame.opcode));
  // Control frames may arrive between the fragments of a message, so they must be whole, and 125
  // is the most the short length form can hold.
  if (control && (!frame.fin || length > 125))
    return fail_closing(kProtocolError, "WebSocket protocol error: Control frame too big or fragmented");
  // Checked before the payload is resized, so a peer's claimed length cannot ask for more memory
  // than the limit.
  if (length > kWsMaxFrame)
    return fail_closing(kTooBig, "Space limit exceeded: Frame of " + std::to_string(length) + " bytes is larger than " +
                                     std::to_string(kWsMaxFrame) + " bytes");
  unsigned char mask[4] = {0, 0, 0, 0};
  if (masked) {
    got = read_exact(reinterpret_cast<char*>(mask), 4);
    if (!got) return got;
  }
  frame.payload.resize(length);
  got = read_exact(frame.payload.data(), length);
  if (!got) return got;
  if (masked) apply_mask(frame.payload.data(), length, mask);
  return true;
}

// Callers hold write_lock_. The frame always carries the final bit, so messages go out
// unfragmented, and it is built whole for a single write.
Expected<bool> WsConnection::write_frame(uint8_t opcode, std::string_view payload) {
  std::string out;
  // The largest head is 14 bytes: 2 fixed, 8 of length and 4 of mask key.
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>(0x80 | opcode));
  const uint8_t mask_bit = role_ == WsRole::Client ? 0x80 : 0;
  // The shortest form that fits is used: 125 takes one byte, 126 to 65535 take three, and 65536
  // takes nine.
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(mask_bit | payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((uint64_t{payload.size()} >> shift) & 0xFF));
  }
  if (role_ == WsRole::Client) {
    // A fresh, unpredictable key for every frame, as the RFC asks of clients.
    unsigned char mask[4];
    if (RAND_bytes(mask, 4) != 1) return error_text("IO error: no random bytes for the frame mask");
    out.append(reinterpret_cast<char*>(mask), 4);
    // Masking works on the copy in `out`, leaving the caller's text as it was.
    size_t at = out.size();
    out.append(payload);
    apply_mask(out.data() + at, payload.size(), mask);
  } else {
    out.append(payload);
  }
  return stream_->write_all(out);
}

// Returns one whole message, an empty optional when the peer closes, or an error. The lock is held
// for the whole call, so the fragments of one message cannot be split between two readers.
Expected<std::optional<std::string>> WsConnection::receive() {
  std::lock_guard reading(read_lock_);
  if (received_close_ || failed_) return error_text("Trying to work with closed connection");
  std::string message;
  // Kept apart from `message` because a first fragment may be empty and still start a message.
  bool in_message = false;
  bool text = false;
  for (;;) {
    Frame frame;
    auto got = read_frame(frame);
    if (!got) {
      // After a failed read the place in the frame is lost, so the connection takes no further
      // calls.
      failed_ = true;
      return ErrorText{std::move(got).error()};
    }
    switch (frame.opcode) {
      case kPing: {
        // The close flag is checked and the pong written under one lock, as nothing may follow our
        // close frame. A ping between fragments leaves the message so far intact.
        std::lock_guard writing(write_lock_);
        if (!sent_close_) {
          auto pong = write_frame(kPong, frame.payload);
          if (!pong) return ErrorText{std::move(pong).error()};
        }
        continue;
      }
      case kPong: continue;
      case kClose: {
        received_close_ = true;
        uint16_t code = 1000;
        // An empty close is allowed, but a single byte cannot hold the two-byte code.
        if (frame.payload.size() == 1)
          return fail_closing(kProtocolError, "WebSocket protocol error: Invalid close frame");
        if (frame.payload.size() >= 2) {
          // The casts keep bytes from 0x80 up from turning negative where char is signed: 0x03
          // 0xE8 gives 1000.
          code = static_cast<uint16_t>((static_cast<uint8_t>(frame.payload[0]) << 8) |
                                       static_cast<uint8_t>(frame.payload[1]));
          if (!valid_close_code(code))
            return fail_closing(kProtocolError, "WebSocket protocol error: Invalid close code " + std::to_string(code));
          if (!utf8_valid(std::string_view(frame.payload).substr(2)))
            return fail_closing(kInvalidData, "WebSocket protocol error: Invalid UTF-8 in close reason");
        }
        std::lock_guard writing(write_lock_);
        // Only the code is echoed, not the reason. If our close went first, this frame was the
        // peer's reply and nothing is sent.
        send_close(std::string_view(frame.payload).substr(0, frame.payload.size() >= 2 ? 2 : 0));
        return std::optional<std::string>();
      }
      case kText:
      case kBinary:
        if (in_message)
          return fail_closing(kProtocolError, "WebSocket protocol error: Expected a continuation frame");
        in_message = true;
        text = frame.opcode == kText;
        break;
      case kContinuation:
        if (!in_message)
          return fail_closing(kProtocolError, "WebSocket protocol error: Continuation frame without a message");
        break;
      default: break;
    }
    // The limit is on the joined message, since many fragments that each pass the frame limit
    // could add up beyond it.
    if (message.size() + frame.payload.size() > kWsMaxMessage)
      return fail_closing(kTooBig, "Space limit exceeded: Message too long: " +
                                       std::to_string(message.size() + frame.payload.size()) + " > " +
                                       std::to_string(kWsMaxMessage));
    // Large messages are moved rather than copied where they can be.
    if (message.empty())
      message = std::move(frame.payload);
    else
      message += frame.payload;
    if (!frame.fin) continue;
    // Checked on the joined message, because a character may be split between two fragments.
    // Invalid bytes fail a text message, while a binary one is passed through lossy_text.
    const bool valid = utf8_valid(message);
    if (text && !valid) return fail_closing(kInvalidData, "WebSocket protocol error: Invalid UTF-8 in text message");
    return std::optional<std::string>(valid ? std::move(message) : lossy_text(message));
  }
}

Expected<bool> WsConnection::send_text(std::string_view text) {
  // Taken before the flags are read, so that a close frame cannot slip in between the check and
  // the write.
  std::lock_guard writing(write_lock_);
  if (sent_close_ || received_close_ || failed_) return error_text("Trying to work with closed connection");
  return write_frame(kText, text);
}

// Sends a close without a code and does not wait for the peer's answer, which receive() can still
// read.
void WsConnection::start_close() {
  std::lock_guard writing(write_lock_);
  send_close({});
}

HandleTable<WsConnection>& ws_connections() {
  static HandleTable<WsConnection> table("connection", "is closed");
  return table;
}

// The connection leaves the table first, and the shared pointer keeps it alive while the close is
// sent. An unknown handle does nothing.
void ws_registry_remove(int64_t handle) {
  if (std::shared_ptr<WsConnection> connection = ws_connections().remove(handle)) connection->start_close();
}

// The key is hashed as the text it arrived in, without decoding it. The 20-byte digest becomes 28
// base64 characters.
std::string ws_accept_value(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return encode_base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace vemo
