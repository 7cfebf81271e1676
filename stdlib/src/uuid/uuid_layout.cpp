/*
 * Packs UUIDs into 16 bytes, high byte first, and issues the stamps that order version 7. A stamp
 * from V7Clock::next goes to uuid_v7_from, which puts time and counter ahead of the random tail,
 * so bytes and text sort in stamp order.
 */
#include "uuid/uuid_layout.h"

namespace vemo {

UuidBytes uuid_v4_from(const UuidBytes& random) {
  UuidBytes u = random;
  u[6] = static_cast<uint8_t>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<uint8_t>((u[8] & 0x3f) | 0x80);
  return u;
}

UuidBytes uuid_v7_from(const V7Stamp& stamp, uint32_t random_tail) {
  UuidBytes u{};
  for (int i = 0; i < 6; ++i) u[i] = static_cast<uint8_t>(stamp.millis >> (40 - 8 * i));
  const uint64_t high = stamp.counter >> 30;  // 12 bits
  const uint64_t low = stamp.counter & ((uint64_t{1} << 30) - 1);
  u[6] = static_cast<uint8_t>(0x70 | (high >> 8));
  u[7] = static_cast<uint8_t>(high);
  // `low` has 30 bits, so its top part is at most 0x3f and cannot disturb the variant bits.
  u[8] = static_cast<uint8_t>(0x80 | (low >> 24));
  u[9] = static_cast<uint8_t>(low >> 16);
  u[10] = static_cast<uint8_t>(low >> 8);
  u[11] = static_cast<uint8_t>(low);
  for (int i = 0; i < 4; ++i) u[12 + i] = static_cast<uint8_t>(random_tail >> (24 - 8 * i));
  return u;
}

// Writes exactly 36 characters and no terminator.
void write_uuid_text(const UuidBytes& uuid, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHex[uuid[i] >> 4];
    *out++ = kHex[uuid[i] & 15];
  }
}

std::string uuid_text(const UuidBytes& uuid) {
  std::string text(36, '\0');
  write_uuid_text(uuid, text.data());
  return text;
}

V7Stamp V7Clock::next(uint64_t now_millis, uint64_t reseed) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without started_, a first reading of 0 would not count as new and would skip the reseed.
  if (!started_ || now_millis > last_millis_) {
    started_ = true;
    last_millis_ = now_millis;
    counter_ = reseed;
  } else if (counter_ < kCounterMax) {
    ++counter_;
  } else {
    ++last_millis_;
    counter_ = reseed;
  }
  return V7Stamp{last_millis_, counter_};
}

}  // namespace vemo
