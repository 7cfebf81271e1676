/*
 * Builds and updates a bitset of parameters: up to 64 fit inline in `bits`; beyond that, shared
 * words hold them and `bits` holds the word count.
 */
#include "bytecode/supplied_args.h"

namespace vemo {

SuppliedArgs supplied_args_bitset(uint64_t params, uint64_t given) {
  SuppliedArgs out;
  if (given > params) given = params;
  if (params <= 64) {
    // Shifting a 64-bit value by 64 is undefined, so a full word is special-cased; 3 given yields
    // 0b111.
    out.bits = given >= 64 ? ~uint64_t{0} : (uint64_t{1} << given) - 1;
    return out;
  }
  uint64_t count = params / 64 + (params % 64 != 0);
  std::vector<uint64_t> words(count, 0);
  for (uint64_t w = 0; w < given / 64; ++w) words[w] = ~uint64_t{0};
  // With 70 parameters and 66 given, word 0 is all ones and word 1 is 0b11.
  if (given % 64 != 0) words[given / 64] = (uint64_t{1} << (given % 64)) - 1;
  out.bits = count;
  out.words = SharedWords(std::move(words));
  return out;
}

void set_supplied_arg_bit(SuppliedArgs& args, uint64_t index) {
  if (!args.words) {
    if (index < 64) args.bits |= uint64_t{1} << index;
    return;
  }
  uint64_t word = index / 64;
  if (word >= args.words->size()) return;
  // Copies shared words before writing, so other holders keep their bits.
  if (args.words.shared()) args.words = SharedWords(*args.words);
  (*args.words)[word] |= uint64_t{1} << (index % 64);
}

}  // namespace vemo
