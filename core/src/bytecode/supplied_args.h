// Which parameters of a compiled call received a value from the caller. Up to 64
// parameters fit one inline word, so an ordinary call allocates nothing for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace vemo {

// The word array of a bitset of more than 64 parameters, shared between the copies kept
// by frames and try handlers. One pointer wide, so that the frames of ordinary calls,
// which never have one, move it as a single word.
class SharedWords {
 public:
  SharedWords() = default;
  explicit SharedWords(std::vector<uint64_t> words) : block_(new Block{{1}, std::move(words)}) {}
  SharedWords(const SharedWords& o) noexcept : block_(o.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedWords(SharedWords&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  SharedWords& operator=(const SharedWords& o) noexcept {
    SharedWords copy(o);
    std::swap(block_, copy.block_);
    return *this;
  }
  SharedWords& operator=(SharedWords&& o) noexcept {
    if (this != &o) {
      release();
      block_ = std::exchange(o.block_, nullptr);
    }
    return *this;
  }
  ~SharedWords() { release(); }

  // Lets go of the array without a release, for a holder whose copy now owns it.
  void forget() noexcept { block_ = nullptr; }

  explicit operator bool() const { return block_ != nullptr; }
  std::vector<uint64_t>& operator*() const { return block_->words; }
  std::vector<uint64_t>* operator->() const { return &block_->words; }
  bool shared() const { return block_ && block_->refs.load(std::memory_order_acquire) > 1; }

 private:
  struct Block {
    std::atomic<uint32_t> refs;
    std::vector<uint64_t> words;
  };
  void release() {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
  }
  Block* block_ = nullptr;
};

struct SuppliedArgs {
  // Present only for functions of more than 64 parameters; copied before a write when
  // shared.
  SharedWords words;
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
