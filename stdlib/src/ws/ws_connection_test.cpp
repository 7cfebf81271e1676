// The message limit of a server-role connection at its edge, over an in-memory stream:
// 64 MiB in four frames of the largest size is one message, one byte more is refused
// with 1009. The frames come from the zero mask key, which leaves the payload as it is.
#include "ws/ws_connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vemo {
namespace {

// Serves its segments in order, then the end of the stream; a segment is literal bytes or
// a run of zero bytes, so that 64 MiB of input need not be held.
class ScriptedStream : public WsStream {
 public:
  struct Segment {
    std::string bytes;
    size_t zeros = 0;
  };
  ScriptedStream(std::vector<Segment> segments, std::string* written)
      : segments_(std::move(segments)), written_(written) {}

  Expected<size_t> read(char* out, size_t size) override {
    while (at_ < segments_.size()) {
      const Segment& s = segments_[at_];
      const size_t length = s.zeros ? s.zeros : s.bytes.size();
      if (offset_ == length) {
        ++at_;
        offset_ = 0;
        continue;
      }
      size_t n = std::min(size, length - offset_);
      if (s.zeros)
        std::memset(out, 0, n);
      else
        std::memcpy(out, s.bytes.data() + offset_, n);
      offset_ += n;
      return n;
    }
    return size_t{0};
  }
  Expected<bool> write_all(std::string_view data) override {
    written_->append(data);
    return true;
  }

 private:
  std::vector<Segment> segments_;
  size_t at_ = 0;
  size_t offset_ = 0;
  std::string* written_;
};

// A masked client frame head with a 64-bit length and the zero key, then its zero payload.
void add_zero_frame(std::vector<ScriptedStream::Segment>& out, uint8_t opcode, bool fin, size_t size) {
  std::string head{static_cast<char>((fin ? 0x80 : 0) | opcode), static_cast<char>(0x80 | 127)};
  for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((uint64_t{size} >> shift) & 0xFF));
  head.append(4, '\0');
  out.push_back({head, 0});
  out.push_back({{}, size});
}

std::vector<ScriptedStream::Segment> largest_message(bool one_more) {
  std::vector<ScriptedStream::Segment> segments;
  add_zero_frame(segments, 0x2, false, kWsMaxFrame);
  add_zero_frame(segments, 0x0, false, kWsMaxFrame);
  add_zero_frame(segments, 0x0, false, kWsMaxFrame);
  add_zero_frame(segments, 0x0, !one_more, kWsMaxFrame);
  if (one_more) add_zero_frame(segments, 0x0, true, 1);
  return segments;
}

TEST(WsServerConnection, LargestMessageArrivesWhole) {
  static_assert(kWsMaxMessage == 4 * kWsMaxFrame);
  std::string written;
  WsConnection c(std::make_unique<ScriptedStream>(largest_message(false), &written), WsRole::Server);
  auto got = c.receive();
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->size(), kWsMaxMessage);
  EXPECT_TRUE(**got == std::string(kWsMaxMessage, '\0'));
  EXPECT_EQ(written, "");
}

TEST(WsServerConnection, OneByteOverTheMessageLimitClosesWith1009) {
  std::string written;
  WsConnection c(std::make_unique<ScriptedStream>(largest_message(true), &written), WsRole::Server);
  auto got = c.receive();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Space limit exceeded: Message too long: 67108865 > 67108864");
  EXPECT_EQ(written, std::string("\x88\x02\x03\xf1", 4)) << "an unmasked close frame with 1009";
  auto again = c.receive();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Trying to work with closed connection");
}

}  // namespace
}  // namespace vemo
