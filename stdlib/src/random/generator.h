// The process-wide pseudo-random generator behind random.int, random.float,
// random.choice and random.shuffle: xoshiro256** seeded through SplitMix64, one state
// shared by every thread behind one lock. Its sequence after a seed is the same on every
// machine, so scripts can replay it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace vemo {

using RandomWords = std::array<uint64_t, 4>;

// The first four SplitMix64 outputs from `seed`, in order.
RandomWords splitmix64_expand(uint64_t seed);

// The state a process starts from: a seed made of a fresh heap address, the process id
// and the wall clock, expanded as above.
RandomWords fresh_random_words();

struct Xoshiro256 {
  RandomWords s;

  uint64_t next() {
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }

  // A value in [0, n) for n >= 2, without modulo bias: draws above the last whole
  // multiple of n are rejected, and every draw advances the state.
  uint64_t below(uint64_t n) {
    const uint64_t r = (0 - n) % n;  // 2^64 mod n
    uint64_t v = next();
    if (r != 0) {
      while (v >= 0 - r) v = next();  // 0 - r is 2^64 - r
    }
    return v % n;
  }

  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
};

// The one generator of the process, made on its first use. Every user holds the lock
// for all its draws, so the draws of one call are consecutive.
class RandomState {
 public:
  static RandomState& get();

  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  // Only while the lock is held.
  Xoshiro256& generator() { return generator_; }

 private:
  explicit RandomState(const RandomWords& words) : generator_{words} {}

  std::mutex mutex_;
  Xoshiro256 generator_;
};

}  // namespace vemo
