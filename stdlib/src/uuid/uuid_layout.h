// The UUID layouts of RFC 9562 for versions 4 and 7, and the version 7 clock that keeps
// one process's UUIDs strictly increasing, even when the wall clock stands still or
// steps back.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace vemo {

using UuidBytes = std::array<uint8_t, 16>;

// 16 random bytes with the version 4 nibble and the variant bits set.
UuidBytes uuid_v4_from(const UuidBytes& random);

// The 36-character lower-case hyphenated text, written at `out`.
void write_uuid_text(const UuidBytes& uuid, char* out);
std::string uuid_text(const UuidBytes& uuid);

// A version 7 UUID's time and counter, before they are laid out with the random tail.
struct V7Stamp {
  uint64_t millis;   // 48 bits
  uint64_t counter;  // 42 bits
};

// Lays out a version 7 UUID: the 48-bit time, the version, the counter's top 12 bits,
// the variant, its other 30 bits and 32 random bits.
UuidBytes uuid_v7_from(const V7Stamp& stamp, uint32_t random_tail);

// The process's version 7 clock: one timestamp and counter shared by every thread.
class V7Clock {
 public:
  static constexpr uint64_t kCounterMax = (uint64_t{1} << 42) - 1;

  // The stamp for a UUID made at `now_millis`. A new millisecond starts the counter at
  // `reseed` (41 bits, so the counter has room to grow); a reading not past the last one
  // keeps the last time and counts on, and a counter that would pass 42 bits moves the
  // time on by a millisecond and starts again at `reseed`.
  V7Stamp next(uint64_t now_millis, uint64_t reseed);

 private:
  std::mutex mutex_;
  uint64_t last_millis_ = 0;
  uint64_t counter_ = 0;
  bool started_ = false;
};

}  // namespace vemo
