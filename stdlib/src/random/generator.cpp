#include "random/generator.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace vemo {
namespace {

constexpr uint64_t kGamma = 0x9e3779b97f4a7c15ull;

uint64_t heap_address() {
  // Stored through a volatile so the allocation cannot be folded away: its address is
  // the point of it.
  void* volatile block = std::malloc(1);
  const auto address = reinterpret_cast<uintptr_t>(block);
  std::free(block);
  return Xoshiro256::rotl(static_cast<uint64_t>(address), 32);
}

uint64_t wall_clock_nanos() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return kGamma;
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

RandomWords splitmix64_expand(uint64_t seed) {
  RandomWords words{};
  for (uint64_t i = 1; i <= 4; ++i) {
    uint64_t z = seed + i * kGamma;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    words[i - 1] = z ^ (z >> 31);
  }
  return words;
}

RandomWords fresh_random_words() {
  const uint64_t pid = static_cast<uint32_t>(::getpid());
  return splitmix64_expand(heap_address() ^ pid ^ wall_clock_nanos());
}

RandomState& RandomState::get() {
  // Made once, by the first thread that needs it; never destroyed, so a draw during
  // exit still finds it.
  static RandomState* state = new RandomState(fresh_random_words());
  return *state;
}

}  // namespace vemo
