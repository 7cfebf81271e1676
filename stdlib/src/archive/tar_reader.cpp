/*
 * Parses a tar stream forward only, one header block at a time, and hands out each entry's data in
 * pieces. next first discards what is left of the current entry, then gathers extension headers
 * until a real one arrives and applies them to it. It sets remaining_ and padding_, which
 * read_data and the following next use to stay aligned on blocks. Data must be read before next is
 * called again, as there is no way back.
 */
#include "archive/tar_reader.h"

#include <cstring>
#include <string_view>

namespace vemo::archive {
namespace {

constexpr size_t kBlock = 512;
// Long names and pax records larger than this are no archive a person made.
constexpr uint64_t kMaxExtension = 1 << 20;

std::string_view field(const char* block, size_t at, size_t len) { return std::string_view(block + at, len); }

// Takes the whole field when it holds no NUL, as a name of exactly 100 bytes does.
std::string c_text(std::string_view f) { return std::string(f.substr(0, f.find('\0'))); }

// The header's numeric fields besides the checksum. A value that is no number is refused
// rather than read as 0: a size read as 0 would have the entry's data parsed as headers of
// entries of its own.
struct NumberField {
  const char* name;
  size_t at, len;
  bool signed_ok;  // GNU writes a time before 1970 in base-256 with the sign bit set
};
constexpr NumberField kNumberFields[] = {{"mode", 100, 8, true},
                                         {"uid", 108, 8, true},
                                         {"gid", 116, 8, true},
                                         {"size", 124, 12, false},
                                         {"mtime", 136, 12, true}};
// Only headers with the ustar magic (POSIX or GNU) have them; in older ones these bytes
// are padding.
constexpr NumberField kDeviceFields[] = {{"devmajor", 329, 8, true}, {"devminor", 337, 8, true}};

bool holds_number(const char* block, const NumberField& f) {
  const std::string_view text = field(block, f.at, f.len);
  if (tar_number(text)) return true;
  // tar_number returns nothing for negative base-256, so the two top bits are tested here to let
  // such a value pass in fields whose value is never used.
  return f.signed_ok && (static_cast<unsigned char>(text[0]) & 0xC0) == 0xC0;
}

// The name of the first numeric field that holds no number, if any.
const char* malformed_field(const char* block) {
  for (const NumberField& f : kNumberFields)
    if (!holds_number(block, f)) return f.name;
  if (std::memcmp(block + 257, "ustar", 5) == 0)
    for (const NumberField& f : kDeviceFields)
      if (!holds_number(block, f)) return f.name;
  return nullptr;
}

// The sum counts the checksum field itself as eight spaces. Some old writers added the bytes as
// signed chars, so either sum is accepted; they differ only when a byte is above 127.
bool checksum_ok(const char* block, uint64_t stored) {
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= 148 && i < 156;
    unsigned_sum += in_field ? ' ' : static_cast<unsigned char>(block[i]);
    signed_sum += in_field ? ' ' : static_cast<signed char>(block[i]);
  }
  return stored == unsigned_sum || static_cast<int64_t>(stored) == signed_sum;
}

// The outer remainder turns a full block into none: 1000 bytes need 24 more, 1024 need 0.
uint64_t padded(uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

// "len key=value\n" records; false when they are malformed.
bool apply_pax(std::string_view records, std::optional<std::string>& path, std::optional<uint64_t>& size) {
  while (!records.empty()) {
    size_t space = records.find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    uint64_t len = 0;
    for (char c : records.substr(0, space)) {
      // Stopping once len exceeds the records keeps a long run of digits from overflowing it.
      if (c < '0' || c > '9' || len > records.size()) return false;
      len = len * 10 + static_cast<uint64_t>(c - '0');
    }
    // The length counts its own digits, the space and the newline. In "12 path=a/b\n" the space is
    // at 2, and 12 - 2 - 2 leaves the 8 bytes of "path=a/b".
    if (len <= space + 1 || len > records.size() || records[len - 1] != '\n') return false;
    std::string_view record = records.substr(space + 1, len - space - 2);
    records.remove_prefix(len);
    size_t eq = record.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    // A repeated key replaces the earlier value, and other keys are ignored.
    if (key == "path") {
      path = std::string(value);
    } else if (key == "size") {
      // Decimal here, unlike the header's octal fields.
      uint64_t n = 0;
      if (value.empty()) return false;
      for (char c : value) {
        // The bound is checked before multiplying, so a size that would not fit in 64 bits is
        // refused, not wrapped.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      size = n;
    }
  }
  return true;
}

}  // namespace

// The top bit of the first byte selects base-256, where the remaining bits are a big-endian
// number; otherwise the field is octal text, so "0000644" gives 420. Nothing is returned for a
// negative or overflowing value or for stray characters.
std::optional<uint64_t> tar_number(std::string_view f) {
  if (!f.empty() && (static_cast<unsigned char>(f[0]) & 0x80)) {
    if (static_cast<unsigned char>(f[0]) & 0x40) return std::nullopt;  // negative
    uint64_t n = static_cast<unsigned char>(f[0]) & 0x3F;
    for (size_t i = 1; i < f.size(); ++i) {
      // With any of the top eight bits in use, the next shift would lose them.
      if (n >> 56) return std::nullopt;
      n = (n << 8) | static_cast<unsigned char>(f[i]);
    }
    return n;
  }
  size_t i = 0;
  while (i < f.size() && (f[i] == ' ' || f[i] == '\0')) ++i;
  if (i == f.size()) return 0;  // an empty field is zero
  uint64_t n = 0;
  bool digits = false;
  for (; i < f.size() && f[i] != ' ' && f[i] != '\0'; ++i) {
    // The same guard for octal: a further digit needs the top three bits free.
    if (f[i] < '0' || f[i] > '7' || (n >> 61)) return std::nullopt;
    n = n * 8 + static_cast<uint64_t>(f[i] - '0');
    digits = true;
  }
  // After the digits only spaces and NULs may follow, so "12 7" is refused.
  for (; i < f.size(); ++i)
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  if (!digits) return std::nullopt;
  return n;
}

// A source may return fewer bytes than asked, hence the loop. The end counts as clean only before
// the first byte of a block; a partial block is an error.
Expected<bool> TarReader::read_block(char* block, bool end_allowed) {
  size_t have = 0;
  while (have < kBlock) {
    auto got = source_.read(block + have, kBlock - have);
    if (!got) return error_text(std::move(got).error());
    if (*got == 0) {
      if (have == 0 && end_allowed) return false;
      return error_text("unexpected end of archive");
    }
    have += *got;
  }
  return true;
}

// The source is only read forward, so skipping means reading and dropping the bytes.
Expected<bool> TarReader::skip(uint64_t bytes) {
  char buffer[8192];
  while (bytes > 0) {
    auto got = source_.read(buffer, std::min<uint64_t>(bytes, sizeof buffer));
    if (!got) return error_text(std::move(got).error());
    if (*got == 0) return error_text("unexpected end of archive");
    bytes -= *got;
  }
  return true;
}

Expected<std::string> TarReader::read_extension(uint64_t size) {
  // Checked before the allocation, since the size comes straight from the header.
  if (size > kMaxExtension) return error_text("extended header of " + std::to_string(size) + " bytes is too large");
  std::string data(size, '\0');
  size_t have = 0;
  while (have < size) {
    auto got = source_.read(data.data() + have, size - have);
    if (!got) return error_text(std::move(got).error());
    if (*got == 0) return error_text("unexpected end of archive");
    have += *got;
  }
  // Padding is consumed here because next reads the following header at once, without going
  // through remaining_ and padding_.
  auto skipped = skip(padded(size));
  if (!skipped) return error_text(std::move(skipped).error());
  return data;
}

Expected<std::optional<TarEntry>> TarReader::next() {
  auto skipped = skip(remaining_ + padding_);
  if (!skipped) return error_text(std::move(skipped).error());
  remaining_ = padding_ = 0;
  std::optional<std::string> long_name, pax_path;
  std::optional<uint64_t> pax_size;
  char block[kBlock];
  for (;;) {
    // An extension header describes the entry after it, so the stream may not end once one is
    // pending.
    auto got = read_block(block, !long_name && !pax_path && !pax_size);
    if (!got) return error_text(std::move(got).error());
    if (!*got) return std::optional<TarEntry>();
    bool zero = true;
    for (char c : block) zero = zero && c == 0;
    if (zero) return std::optional<TarEntry>();
    const auto stored = tar_number(field(block, 148, 8));
    if (!stored) return error_text("invalid checksum field");
    if (!checksum_ok(block, *stored)) return error_text("archive header checksum mismatch");
    if (const char* bad = malformed_field(block)) return error_text("invalid " + std::string(bad) + " field");
    const char type = block[156];
    // This has a value for certain: malformed_field has just refused any size that tar_number
    // cannot read.
    const uint64_t size = *tar_number(field(block, 124, 12));
    if (type == 'L' || type == 'K' || type == 'x') {
      auto data = read_extension(size);
      if (!data) return error_text(std::move(data).error());
      // The data of 'K', a long link target, is read only to get past it.
      if (type == 'L') {
        long_name = c_text(*data);
      } else if (type == 'x' && !apply_pax(*data, pax_path, pax_size)) {
        return error_text("malformed pax extended header");
      }
      continue;
    }
    TarEntry entry;
    entry.type = type;
    // A pax size replaces the header's, and so also decides how many bytes read_data returns and
    // next skips.
    entry.size = pax_size.value_or(size);
    entry.listed = entry.size;
    if (pax_path) {
      entry.path = *pax_path;
    } else if (long_name) {
      entry.path = *long_name;
    } else {
      entry.path = c_text(field(block, 0, 100));
      // GNU headers have "ustar" followed by spaces and use the prefix bytes for other things,
      // such as the sparse map, so only the POSIX magic allows joining the prefix.
      const bool posix = std::memcmp(block + 257, "ustar\0", 6) == 0;
      std::string prefix = posix ? c_text(field(block, 345, 155)) : std::string();
      if (!prefix.empty()) entry.path = prefix + "/" + entry.path;
    }
    if (type == 'S') {
      // Old GNU sparse: the expanded size sits in the header, and more of the map may
      // follow in blocks of its own before the data.
      auto real = tar_number(field(block, 483, 12));
      if (!real) return error_text("invalid size field");
      entry.listed = *real;
      // Each map block says at byte 504 whether another follows. They are not counted in the
      // entry's size, so they must be consumed before remaining_ is set.
      bool more = block[482] != 0;
      while (more) {
        auto ext = read_block(block, false);
        if (!ext) return error_text(std::move(ext).error());
        more = block[504] != 0;
      }
    }
    remaining_ = entry.size;
    padding_ = padded(entry.size);
    return std::optional<TarEntry>(std::move(entry));
  }
}

// Stops at the end of the entry's data and leaves the padding to next. An end of stream before
// that is an error, so 0 always means the entry is complete.
Expected<size_t> TarReader::read_data(char* buffer, size_t n) {
  if (remaining_ == 0) return size_t{0};
  auto got = source_.read(buffer, std::min<uint64_t>(n, remaining_));
  if (!got) return got;
  if (*got == 0) return error_text("unexpected end of archive");
  remaining_ -= *got;
  return got;
}

}  // namespace vemo::archive
