// The cl100k_base tokenizer: a hand-written pre-tokeniser and a byte-pair merge by rank.
//
// The pre-tokeniser follows the encoding's pattern, whose alternatives are tried in order
// at each position (\s, \p{L} and \p{N} as the vocabulary file classes them):
//   1. an apostrophe and s, t, m, d, re, ve or ll (either case);
//   2. one character that is not CR, LF, a letter or a number, if any, then letters;
//   3. one to three numbers;
//   4. an optional space, characters that are not white space, letters or numbers, then
//      any CRs and LFs;
//   5. white space up to and including its last CR or LF;
//   6. white space that reaches the end of the text, or all of a run but its last character;
//   7. white space.
// Merging joins, again and again, the adjacent pair of parts whose bytes have the lowest
// rank (the leftmost on a tie). Short pieces rescan their pair ranks after each merge;
// long ones keep the pairs in a heap so that a text with no spaces stays linear-log.
#include "runtime/builtins/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>

#include "support/utf8.h"

namespace vemo {
namespace {

enum CharClass : uint8_t { kOther = 0, kLetter = 1, kNumber = 2, kSpace = 3 };

constexpr uint32_t kNoRank = std::numeric_limits<uint32_t>::max();
constexpr size_t kHeaderSize = 16;
constexpr size_t kCodePoints = 0x110000;
constexpr size_t kBlock = 256;
// Pieces up to this many bytes merge by rescanning; longer ones through the heap.
constexpr size_t kShortPiece = 48;

inline uint32_t load_u32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t load_u64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint64_t mix(uint64_t h) {
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 29;
  return h;
}

// Short keys are read as overlapping words, so a key of any length costs a few loads.
inline uint64_t hash_bytes(const unsigned char* p, size_t n) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ (n * 0xff51afd7ed558ccdull);
  if (n <= 8) {
    uint64_t w;
    if (n >= 4) {
      w = load_u32(p) | (static_cast<uint64_t>(load_u32(p + n - 4)) << 32);
    } else if (n > 0) {
      w = p[0] | (static_cast<uint64_t>(p[n / 2]) << 8) | (static_cast<uint64_t>(p[n - 1]) << 16);
    } else {
      w = 0;
    }
    return mix((h ^ w) * 0x94d049bb133111ebull);
  }
  const unsigned char* end = p + n;
  while (end - p > 8) {
    h = mix((h ^ load_u64(p)) * 0x94d049bb133111ebull);
    p += 8;
  }
  return mix((h ^ load_u64(end - 8)) * 0x94d049bb133111ebull);
}

struct Char {
  uint32_t len;
  CharClass cls;
};

class Tokenizer {
 public:
  bool load(std::span<const unsigned char> data);

  // The rank of a byte string, or kNoRank.
  uint32_t rank(const unsigned char* p, size_t n) const {
    if (n > max_len_) return kNoRank;
    uint64_t h = hash_bytes(p, n);
    uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.rank == kNoRank) return kNoRank;
      if (s.tag == tag) {
        uint32_t off = offsets_[s.rank];
        if (offsets_[s.rank + 1] - off == n && std::memcmp(bytes_ + off, p, n) == 0) return s.rank;
      }
    }
  }

  // Calls on_piece(begin, end) for every piece of the text, in order.
  template <class OnPiece>
  void split(std::string_view text, OnPiece&& on_piece) const {
    Scanner sc{reinterpret_cast<const unsigned char*>(text.data()), text.size(), *this};
    size_t i = 0;
    while (i < sc.n) {
      size_t j = sc.piece_end(i);
      on_piece(i, j);
      i = j;
    }
  }

  // The number of tokens one piece merges into.
  size_t encode_piece(const unsigned char* p, size_t n) const;

 private:
  struct Slot {
    uint32_t tag;
    uint32_t rank;
  };

  // Walks the text by code points; a malformed UTF-8 sequence is one byte of class other.
  struct Scanner {
    const unsigned char* s;
    size_t n;
    const Tokenizer& t;

    Char at(size_t i) const {
      unsigned char b = s[i];
      if (b < 0x80) return {1, t.ascii_[b]};
      return at_slow(i);
    }
    Char at_slow(size_t i) const;

    bool is(size_t i, CharClass c) const { return i < n && at(i).cls == c; }
    bool is_crlf(size_t i) const { return s[i] == '\r' || s[i] == '\n'; }

    size_t run_end(size_t i, CharClass c) const {
      while (i < n) {
        Char ch = at(i);
        if (ch.cls != c) break;
        i += ch.len;
      }
      return i;
    }
    size_t crlf_end(size_t i) const {
      while (i < n && is_crlf(i)) ++i;
      return i;
    }
    size_t contraction_end(size_t i) const;
    size_t piece_end(size_t i) const;
  };

  template <class Ix>
  size_t merge_long(const unsigned char* p, size_t n) const;

  const unsigned char* bytes_ = nullptr;
  std::vector<uint32_t> offsets_;  // rank -> first byte; one more entry closes the last
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t max_len_ = 0;
  std::array<CharClass, 128> ascii_{};
  std::vector<uint16_t> stage1_;  // code point / 256 -> block
  std::vector<CharClass> stage2_;  // blocks of 256 classes
};

Char Tokenizer::Scanner::at_slow(size_t i) const {
  size_t end = i;
  bool ok;
  const char32_t cp = utf8_decode(std::string_view(reinterpret_cast<const char*>(s), n), end, ok);
  if (!ok) return {1, kOther};  // each byte of a broken sequence stands alone
  return {static_cast<uint32_t>(end - i), t.stage2_[static_cast<size_t>(t.stage1_[cp >> 8]) * kBlock + (cp & 0xFF)]};
}

size_t Tokenizer::Scanner::contraction_end(size_t i) const {
  if (i + 1 >= n) return 0;
  // OR-ing 0x20 maps only an ASCII letter's capital onto it.
  unsigned char a = s[i + 1] | 0x20;
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return i + 2;
  if (i + 2 >= n) return 0;
  unsigned char b = s[i + 2] | 0x20;
  if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return i + 3;
  return 0;
}

size_t Tokenizer::Scanner::piece_end(size_t i) const {
  if (s[i] == '\'') {
    if (size_t e = contraction_end(i)) return e;
  }
  Char c0 = at(i);
  if (c0.cls == kLetter) return run_end(i + c0.len, kLetter);
  size_t i1 = i + c0.len;
  if (c0.cls != kNumber && !is_crlf(i) && is(i1, kLetter)) return run_end(i1, kLetter);
  if (c0.cls == kNumber) {
    size_t j = i1;
    for (int k = 1; k < 3 && j < n; ++k) {
      Char c = at(j);
      if (c.cls != kNumber) break;
      j += c.len;
    }
    return j;
  }
  if (s[i] == ' ' && is(i1, kOther)) return crlf_end(run_end(i1, kOther));
  if (c0.cls == kOther) return crlf_end(run_end(i, kOther));

  // White space: find the run's end, its last CR or LF and its last character.
  size_t j = i, last = i, after_newline = 0;
  while (j < n) {
    Char c = at(j);
    if (c.cls != kSpace) break;
    if (is_crlf(j)) after_newline = j + 1;
    last = j;
    j += c.len;
  }
  if (after_newline) return after_newline;
  if (j == n) return j;
  if (last > i) return last;
  return j;
}

size_t Tokenizer::encode_piece(const unsigned char* p, size_t n) const {
  if (n == 1 || rank(p, n) != kNoRank) return 1;
  if (n > kShortPiece) {
    if (n < std::numeric_limits<uint32_t>::max()) return merge_long<uint32_t>(p, n);
    return merge_long<uint64_t>(p, n);
  }

  // start[0..m) are the parts' first bytes with the end as the last entry; rk[k] is the
  // rank of parts k and k+1 together.
  std::array<uint32_t, kShortPiece + 1> start;
  std::array<uint32_t, kShortPiece + 1> rk;
  size_t m = n + 1;
  for (size_t k = 0; k <= n; ++k) start[k] = static_cast<uint32_t>(k);
  for (size_t k = 0; k + 1 < n; ++k) rk[k] = rank(p + k, 2);
  rk[n - 1] = rk[n] = kNoRank;
  auto span_rank = [&](size_t from, size_t to) { return rank(p + start[from], start[to] - start[from]); };
  while (m > 2) {
    uint32_t best = kNoRank;
    size_t at = 0;
    for (size_t k = 0; k + 2 < m; ++k) {
      if (rk[k] < best) {
        best = rk[k];
        at = k;
      }
    }
    if (best == kNoRank) break;
    rk[at] = at + 3 < m ? span_rank(at, at + 3) : kNoRank;
    if (at > 0) rk[at - 1] = span_rank(at - 1, at + 2);
    std::memmove(&start[at + 1], &start[at + 2], (m - at - 2) * sizeof(uint32_t));
    std::memmove(&rk[at + 1], &rk[at + 2], (m - at - 2) * sizeof(uint32_t));
    --m;
  }
  return m - 1;
}

// Parts are named by their first byte: end[k] is where part k ends (0 once merged into
// its left neighbour), prev[k] where the part before it starts. A heap entry stands for
// the pair of part k and the part after it as long as that pair still ends at `pair_end`;
// parts only grow, so such an entry still spans the same bytes and has the same rank.
template <class Ix>
size_t Tokenizer::merge_long(const unsigned char* p, size_t n) const {
  struct Entry {
    uint32_t rank;
    Ix part;
    Ix pair_end;
    bool operator>(const Entry& o) const { return rank != o.rank ? rank > o.rank : part > o.part; }
  };
  std::vector<Ix> end(n), prev(n);
  std::vector<Entry> pairs;
  pairs.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    end[k] = static_cast<Ix>(k + 1);
    prev[k] = static_cast<Ix>(k == 0 ? 0 : k - 1);
    if (k + 1 < n) {
      if (uint32_t r = rank(p + k, 2); r != kNoRank) pairs.push_back({r, static_cast<Ix>(k), static_cast<Ix>(k + 2)});
    }
  }
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap(std::greater<Entry>(), std::move(pairs));
  size_t parts = n;
  while (!heap.empty()) {
    Entry e = heap.top();
    heap.pop();
    Ix k = e.part;
    if (end[k] == 0 || end[k] >= n) continue;
    Ix next = end[k];
    if (end[next] != e.pair_end) continue;
    end[k] = e.pair_end;
    end[next] = 0;
    --parts;
    if (e.pair_end < n) {
      prev[e.pair_end] = k;
      Ix after = end[e.pair_end];
      if (uint32_t r = rank(p + k, after - k); r != kNoRank) heap.push({r, k, after});
    }
    if (k > 0) {
      Ix before = prev[k];
      if (uint32_t r = rank(p + before, e.pair_end - before); r != kNoRank) heap.push({r, before, e.pair_end});
    }
  }
  return parts;
}

bool Tokenizer::load(std::span<const unsigned char> data) {
  if (data.size() < kHeaderSize || std::memcmp(data.data(), "VEMOBPE1", 8) != 0) return false;
  const size_t count = load_u32(data.data() + 8);
  const size_t range_count = load_u32(data.data() + 12);
  if (count == 0 || count >= kNoRank || data.size() - kHeaderSize < count) return false;
  const unsigned char* lengths = data.data() + kHeaderSize;
  offsets_.resize(count + 1);
  size_t total = 0;
  for (size_t r = 0; r < count; ++r) {
    offsets_[r] = static_cast<uint32_t>(total);
    total += lengths[r];
    max_len_ = std::max<size_t>(max_len_, lengths[r]);
    if (lengths[r] == 0) return false;
  }
  offsets_[count] = static_cast<uint32_t>(total);
  bytes_ = lengths + count;
  if (data.size() != kHeaderSize + count + total + range_count * 12) return false;

  size_t capacity = 1;
  while (capacity < count * 2 + count / 2) capacity <<= 1;
  slots_.assign(capacity, Slot{0, kNoRank});
  mask_ = capacity - 1;
  std::array<bool, 256> have_byte{};
  for (uint32_t r = 0; r < count; ++r) {
    const unsigned char* key = bytes_ + offsets_[r];
    size_t len = offsets_[r + 1] - offsets_[r];
    if (rank(key, len) != kNoRank) return false;  // each byte string has one rank
    uint64_t h = hash_bytes(key, len);
    size_t i = h & mask_;
    while (slots_[i].rank != kNoRank) i = (i + 1) & mask_;
    slots_[i] = Slot{static_cast<uint32_t>(h >> 32), r};
    if (len == 1) have_byte[key[0]] = true;
  }
  for (bool b : have_byte)
    if (!b) return false;  // every byte must stand alone, or a piece could lose bytes

  std::vector<CharClass> classes(kCodePoints, kOther);
  const unsigned char* ranges = bytes_ + total;
  uint32_t floor = 0;
  for (size_t i = 0; i < range_count; ++i) {
    uint32_t first = load_u32(ranges + i * 12), last = load_u32(ranges + i * 12 + 4);
    uint32_t cls = load_u32(ranges + i * 12 + 8);
    if (first < floor || last < first || last >= kCodePoints || cls > kSpace) return false;
    std::fill(classes.begin() + first, classes.begin() + last + 1, static_cast<CharClass>(cls));
    floor = last + 1;
  }
  // Blocks of 256 code points that are alike (most are) are stored once.
  std::unordered_map<std::string, uint16_t> seen;
  stage1_.resize(kCodePoints / kBlock);
  for (size_t b = 0; b < stage1_.size(); ++b) {
    std::string key(reinterpret_cast<const char*>(&classes[b * kBlock]), kBlock);
    auto [it, fresh] = seen.emplace(std::move(key), static_cast<uint16_t>(seen.size()));
    if (fresh) stage2_.insert(stage2_.end(), classes.begin() + b * kBlock, classes.begin() + (b + 1) * kBlock);
    stage1_[b] = it->second;
  }
  for (size_t c = 0; c < 128; ++c) ascii_[c] = classes[c];
  return true;
}

const Tokenizer* shared_tokenizer() {
  // Built once; threads that arrive meanwhile wait for it.
  static const std::unique_ptr<Tokenizer> instance = [] {
    auto t = std::make_unique<Tokenizer>();
    if (!t->load(cl100k_vocabulary_data())) t.reset();
    return t;
  }();
  return instance.get();
}

Expected<const Tokenizer*> tokenizer() {
  if (const Tokenizer* t = shared_tokenizer()) return t;
  return error_text("the cl100k_base vocabulary built into this program is damaged");
}

}  // namespace

Expected<size_t> cl100k_token_count(std::string_view text) {
  auto t = tokenizer();
  if (!t) return error_text(std::move(t).error());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t total = 0;
  (*t)->split(text, [&](size_t a, size_t b) { total += (*t)->encode_piece(bytes + a, b - a); });
  return total;
}

}  // namespace vemo
