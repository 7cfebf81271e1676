// Bytes of every value for the codecs' round-trip tests, the same for the same seed.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace vemo::test {

inline std::string random_bytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

}  // namespace vemo::test
