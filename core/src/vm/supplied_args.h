// Which parameters of a compiled call received a value from the caller. Up to 64
// parameters fit one inline word, so an ordinary call allocates nothing for it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vemo {

struct SuppliedArgs {
  // Present only for functions of more than 64 parameters; shared between the copies
  // kept by frames and try handlers, copied before a write when shared.
  std::shared_ptr<std::vector<uint64_t>> words;
  // Without words: the bits of parameters 0 to 63. With words: the number of words.
  uint64_t bits = 0;
};

// The bitset of a call passing `given` of `params` parameters: the first `given` set.
SuppliedArgs supplied_args_bitset(uint64_t params, uint64_t given);
void set_supplied_arg_bit(SuppliedArgs& args, uint64_t index);

// A bit beyond the bitset's size reads as clear.
inline bool supplied_arg_bit(const SuppliedArgs& args, uint64_t index) {
  if (!args.words) return index < 64 && ((args.bits >> index) & 1) != 0;
  uint64_t word = index / 64;
  return word < args.words->size() && (((*args.words)[word] >> (index % 64)) & 1) != 0;
}

}  // namespace vemo
