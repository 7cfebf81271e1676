#include "uuid/uuid_module.h"

#include <time.h>

#include <cstring>
#include <utility>

#include "native/exports.h"
#include "random/os_entropy.h"
#include "uuid/uuid_layout.h"

namespace vemo {
namespace {

Value uuid_value(const UuidBytes& uuid) {
  char* out = nullptr;
  Value text = Value::string_to_fill(36, &out);
  write_uuid_text(uuid, out);
  return text;
}

// A failing kernel source is the call's error: a UUID is never made from weaker bytes.
Expected<bool> os_random(NativeCall& call, void* out, size_t size) {
  auto filled = fill_os_random(out, size);
  if (!filled) return call.fail("OS entropy unavailable: " + filled.error());
  return true;
}

Expected<Value> v4(NativeCall& call) {
  UuidBytes random;
  auto filled = os_random(call, random.data(), random.size());
  if (!filled) return ErrorText{std::move(filled).error()};
  return uuid_value(uuid_v4_from(random));
}

// Milliseconds of the wall clock since the Unix epoch; a clock set before the epoch
// reads as the epoch itself, and the counter keeps the UUIDs in order from there.
uint64_t wall_clock_millis() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

V7Clock& v7_clock() {
  static V7Clock* clock = new V7Clock();
  return *clock;
}

Expected<Value> v7(NativeCall& call) {
  // The tail and a fresh counter start, drawn before the clock's lock is taken.
  unsigned char random[12];
  auto filled = os_random(call, random, sizeof random);
  if (!filled) return ErrorText{std::move(filled).error()};
  uint32_t tail;
  uint64_t reseed;
  std::memcpy(&tail, random, sizeof tail);
  std::memcpy(&reseed, random + 4, sizeof reseed);
  const V7Stamp stamp = v7_clock().next(wall_clock_millis(), reseed >> 23);  // 41 bits
  return uuid_value(uuid_v7_from(stamp, tail));
}

}  // namespace

void module_init_uuid(ValueMap& exports) {
  ExportBuilder uuid(exports, "uuid");
  uuid.function("v4", 0, v4);
  uuid.function("v7", 0, v7);
}

}  // namespace vemo
