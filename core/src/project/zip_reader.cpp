/*
 * Reads ZIP archives from memory or from a file descriptor through one ranged read, bytes_at.
 * Opening locates the end record, follows it to the central directory and turns that into a list
 * of entries; no entry data is touched yet. Reading an entry then finds its data through the local
 * header and passes it on in small pieces, inflating where needed and checking size and checksum.
 * Offsets and lengths from the archive are compared with the known size before they are used.
 */
#include "project/zip_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "project/zip_format.h"
#include "support/deflate_codec.h"
#include "support/files.h"
#include "support/path_parts.h"

namespace vemo {
namespace {

using namespace zip_format;

ErrorText invalid(std::string_view why) { return error_text("invalid Zip archive: " + std::string(why)); }
ErrorText unsupported(std::string_view why) { return error_text("unsupported Zip archive: " + std::string(why)); }

// The end record lies within the last 22 + 65535 bytes (its comment is at most that).
std::optional<size_t> find_end_record(std::string_view a) {
  if (a.size() < kEndRecordSize) return std::nullopt;
  // A record of 22 bytes plus the longest comment makes 65557, so nothing before that distance
  // from the end is tried.
  const size_t lowest = a.size() > kEndRecordSize + 0xFFFF ? a.size() - kEndRecordSize - 0xFFFF : 0;
  // Scans backwards, so the last match wins. The start is one too high because the test decrements
  // first: 22 bytes start at 1 and try offset 0, and the unsigned index never runs below `lowest`
  // inside the loop.
  for (size_t at = a.size() - kEndRecordSize + 1; at-- > lowest;)
    if (get32(a, at) == kEndSignature && at + kEndRecordSize + get16(a, at + 20) <= a.size()) return at;
  return std::nullopt;
}

}  // namespace

namespace {

// Fields the 32-bit header marks as too small come from the large-file extra field, in
// its fixed order. No file holds 2^63 bytes or more: such a value is damage, and would
// read as negative where sizes are signed.
bool apply_zip64_extra(std::string_view extra, ZipEntryInfo& info, bool size, bool packed, bool offset) {
  while (extra.size() >= 4) {
    const uint16_t id = get16(extra, 0);
    const size_t len = get16(extra, 2);
    // A field that claims more than is left makes the whole extra area invalid.
    if (len > extra.size() - 4) return false;
    std::string_view body = extra.substr(4, len);
    extra.remove_prefix(4 + len);
    if (id != kZip64ExtraId) continue;
    size_t at = 0;
    // Only the fields marked in the header are stored, packed without gaps: when the offset alone
    // is marked, it is the first 8 bytes of the body.
    for (auto [wanted, field] : {std::pair{size, &info.size}, {packed, &info.compressed_size},
                                 {offset, &info.local_offset}}) {
      if (!wanted) continue;
      if (at + 8 > body.size()) return false;
      *field = get64(body, at);
      if (*field > static_cast<uint64_t>(INT64_MAX)) return false;
      at += 8;
    }
    return true;
  }
  // Without a large-file field the entry is usable only if no 32-bit value was marked as too
  // small.
  return !(size || packed || offset);
}

}  // namespace

Expected<ZipReader> ZipReader::open(std::string_view archive) {
  ZipReader reader;
  // Only a view is kept: the archive bytes must outlive the reader.
  reader.archive_ = archive;
  reader.size_ = archive.size();
  return std::move(reader).index();
}

Expected<ZipReader> ZipReader::open_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_text("i/o error: " + os_error_text(errno));
  ZipReader reader;
  reader.fd_ = fd;
  reader.size_ = static_cast<uint64_t>(st.st_size);
  return std::move(reader).index();
}

Expected<std::string_view> ZipReader::bytes_at(uint64_t at, size_t n, std::string& scratch) const {
  // In memory this is a view of the archive and `scratch` stays unused. From a file the view
  // points into `scratch` and lasts until that buffer is next filled. Callers check the range
  // beforehand.
  if (fd_ < 0) return archive_.substr(at, n);
  scratch.resize(n);
  size_t have = 0;
  while (have < n) {
    // pread takes its own offset, so the descriptor's file position is neither used nor moved.
    const ssize_t got = ::pread(fd_, scratch.data() + have, n - have, static_cast<off_t>(at + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return error_text("i/o error: " + os_error_text(errno));
    // Shorter than when it was opened: someone cut the file meanwhile.
    if (got == 0) return error_text("i/o error: unexpected end of file");
    have += static_cast<size_t>(got);
  }
  return std::string_view(scratch);
}

// The central directory's place, from the plain end record or, when a locator stands
// before it, from the large-file end record it points at; then its entries.
Expected<ZipReader> ZipReader::index() && {
  std::string tail_bytes, record_bytes, directory_bytes;
  const uint64_t tail_size = std::min<uint64_t>(size_, kEndRecordSize + 0xFFFF);
  const uint64_t tail_at = size_ - tail_size;
  auto tail = bytes_at(tail_at, tail_size, tail_bytes);
  if (!tail) return error_text(std::move(tail).error());
  auto found = find_end_record(*tail);
  if (!found) return invalid("Could not find EOCD");
  std::string_view t = *tail;
  const size_t r = *found;
  // The end record's position, which is the upper bound for the central directory below.
  uint64_t e = tail_at + r;
  uint64_t count = get16(t, r + 10), size = get32(t, r + 12), offset = get32(t, r + 16);
  const uint64_t plain_count = count;
  bool large = false;
  // A single-disk archive has both disk numbers 0 and the same count for this disk as for the
  // whole.
  if (get16(t, r + 4) != 0 || get16(t, r + 6) != 0 || get16(t, r + 8) != count)
    return unsupported("multi-disk archives are not supported");
  if (e >= kZip64LocatorSize) {
    const uint64_t l = e - kZip64LocatorSize;
    auto locator = bytes_at(l, kZip64LocatorSize, record_bytes);
    if (!locator) return error_text(std::move(locator).error());
    if (get32(*locator, 0) == kZip64LocatorSignature) {
      // Copied out now, because reading the large-file record reuses the buffer behind `locator`.
      const uint64_t at = get64(*locator, 8);
      if (get32(*locator, 4) != 0 || get32(*locator, 16) > 1) return unsupported("multi-disk archives are not supported");
      // The record must fit in front of its locator; subtracting after the comparison avoids an
      // overflow in `at` plus the record size.
      if (at > l || l - at < kZip64EndSize) return invalid("damaged large-file end of central directory");
      auto end64 = bytes_at(at, kZip64EndSize, record_bytes);
      if (!end64) return error_text(std::move(end64).error());
      std::string_view z = *end64;
      if (get32(z, 0) != kZip64EndSignature) return invalid("damaged large-file end of central directory");
      count = get64(z, 32);
      size = get64(z, 40);
      offset = get64(z, 48);
      if (get32(z, 16) != 0 || get32(z, 20) != 0 || get64(z, 24) != count)
        return unsupported("multi-disk archives are not supported");
      // The directory must now end before the large-file record instead of the plain one.
      e = at;
      large = true;
    }
  }
  // Compared by subtraction, since offset plus size could wrap in 64 bits.
  if (offset > e || size > e - offset) return invalid("the central directory lies outside the archive");
  // Each entry takes at least 46 bytes, so a directory of 460 bytes can hold 10 at most. This also
  // bounds the reserve below by the real size of the directory.
  if (count > size / kCentralHeaderSize) return invalid("damaged central directory");
  auto read = bytes_at(offset, static_cast<size_t>(size), directory_bytes);
  if (!read) return error_text(std::move(read).error());
  const std::string_view cd = *read;

  entries_.reserve(count);
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderSize > cd.size() || get32(cd, at) != kCentralSignature)
      return invalid("damaged central directory");
    const size_t name_len = get16(cd, at + 28);
    const size_t extra_len = get16(cd, at + 30);
    const size_t comment_len = get16(cd, at + 32);
    // The three lengths are 16-bit values, so this sum stays small and can be compared with the
    // directory's size directly.
    const size_t next = at + kCentralHeaderSize + name_len + extra_len + comment_len;
    if (next > cd.size()) return invalid("damaged central directory");
    ZipEntryInfo info;
    info.made_by = get16(cd, at + 4);
    info.flags = get16(cd, at + 8);
    info.method = get16(cd, at + 10);
    info.crc = get32(cd, at + 16);
    info.compressed_size = get32(cd, at + 20);
    info.size = get32(cd, at + 24);
    info.external_attributes = get32(cd, at + 38);
    info.local_offset = get32(cd, at + 42);
    info.name = std::string(cd.substr(at + kCentralHeaderSize, name_len));
    // 0xFFFFFFFF in a 32-bit field means that the real value stands in the extra field.
    if (!apply_zip64_extra(cd.substr(at + kCentralHeaderSize + name_len, extra_len), info,
                           info.size == 0xFFFFFFFF, info.compressed_size == 0xFFFFFFFF,
                           info.local_offset == 0xFFFFFFFF))
      return invalid("damaged large-file extra field");
    entries_.push_back(std::move(info));
    at = next;
  }
  // Readers that walk the directory itself find every entry in it: a count short of them
  // would hide entries from this reader alone. With a large-file record the plain count
  // is its 16-bit form or saturated.
  if (at + 4 <= cd.size() && get32(cd, at) == kCentralSignature) return invalid("damaged central directory");
  // For 70000 entries the plain record may say 65535 or 4464, the low 16 bits of the count.
  if (large && plain_count != 0xFFFF && plain_count != (count & 0xFFFF)) return invalid("damaged central directory");
  return std::move(*this);
}

// Sizes, method and flags come from the central directory. The local header supplies only its own
// name and extra lengths, which may differ from the central ones.
Expected<ZipReader::Span> ZipReader::compressed_data(const ZipEntryInfo& entry) const {
  if (entry.flags & kFlagEncrypted) return unsupported("Password required to decrypt file");
  if (entry.method != kMethodStored && entry.method != kMethodDeflate)
    return unsupported("compression method " + std::to_string(entry.method) + " is not supported");
  const uint64_t at = entry.local_offset;
  if (at > size_ || size_ - at < kLocalHeaderSize) return invalid("damaged local file header");
  std::string scratch;
  auto header = bytes_at(at, kLocalHeaderSize, scratch);
  if (!header) return error_text(std::move(header).error());
  if (get32(*header, 0) != kLocalSignature) return invalid("damaged local file header");
  // With the header at 100, a 9-byte name and no extra field, the data starts at 139.
  const uint64_t data_at = at + kLocalHeaderSize + get16(*header, 26) + get16(*header, 28);
  if (data_at > size_ || entry.compressed_size > size_ - data_at) return invalid("entry data lies outside the archive");
  return Span{data_at, entry.compressed_size};
}

// Covers what can be told without reading the data; a bad stream or checksum shows up only in
// read_to.
Expected<bool> ZipReader::check(const ZipEntryInfo& entry) const {
  auto data = compressed_data(entry);
  if (!data) return error_text(std::move(data).error());
  return true;
}

Expected<std::string> ZipReader::read(const ZipEntryInfo& entry) const {
  std::string out;
  auto done = read_to(entry, [&out](std::string_view piece) -> Expected<bool> {
    out += piece;
    return true;
  });
  if (!done) return error_text(std::move(done).error());
  return out;
}

// Pieces reach the sink before the checksum is known, so what it collected counts only once this
// returns true. An error from the sink stops the reading and is returned as it is.
Expected<bool> ZipReader::read_to(const ZipEntryInfo& entry, const ChunkSink& sink) const {
  constexpr size_t kChunk = 8192;
  constexpr size_t kInput = 64 << 10;
  auto data = compressed_data(entry);
  if (!data) return error_text(std::move(data).error());
  std::string scratch;
  uint64_t next = data->at, left = data->size;
  // Each call may overwrite `scratch` and with it the piece before, so the next one is fetched
  // only when the last is used up.
  auto input = [&]() -> Expected<std::string_view> {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kInput));
    auto piece = bytes_at(next, n, scratch);
    next += n;
    left -= n;
    return piece;
  };
  uint32_t crc = 0;
  auto pass = [&](std::string_view piece) {
    // Taken over the unpacked bytes, continuing from the value of the piece before.
    crc = crc32_of(piece, crc);
    return sink(piece);
  };
  if (entry.method == kMethodStored) {
    // Stored data is the content itself, so its two sizes must agree.
    if (data->size != entry.size) return error_text("stored entry size mismatch");
    while (left > 0) {
      auto piece = input();
      if (!piece) return error_text(std::move(piece).error());
      for (size_t at = 0; at < piece->size(); at += kChunk) {
        auto step = pass(piece->substr(at, kChunk));
        if (!step) return step;
      }
    }
  } else {
    Inflater inflater;
    std::string_view pending;
    char buffer[kChunk];
    uint64_t produced = 0;
    for (;;) {
      if (pending.empty() && left > 0) {
        auto piece = input();
        if (!piece) return error_text(std::move(piece).error());
        pending = *piece;
      }
      // Room for one byte past the declared size shows a stream that lies about it.
      const uint64_t room = std::min<uint64_t>(kChunk, entry.size - produced + 1);
      const size_t had = pending.size();
      auto step = inflater.step(pending, buffer, static_cast<size_t>(room));
      if (!step) return error_text(std::move(step).error());
      produced += step->produced;
      // A step that takes and makes nothing before the end has no more to give.
      const bool stuck = !step->ended && step->produced == 0 && pending.size() == had;
      if (produced > entry.size || stuck) return error_text("corrupt deflate stream");
      if (step->produced > 0) {
        auto passed = pass(std::string_view(buffer, step->produced));
        if (!passed) return passed;
      }
      if (step->ended) break;
    }
    // The stream may also end early, short of the declared size.
    if (produced != entry.size) return error_text("corrupt deflate stream");
  }
  if (crc != entry.crc) return error_text("Invalid checksum");
  return true;
}

std::optional<std::string> zip_folded_components(std::string_view name, size_t from) {
  // `from` must not lie past the end of the name, or substr throws.
  auto parts = fold_path(name.substr(from), {.parent = ParentStep::StayInside, .backslash_separates = true});
  if (!parts) return std::nullopt;
  return join_path(*parts);
}

bool zip_entry_is_link(const ZipEntryInfo& entry) {
  // The upper 16 bits hold a Unix mode only if the high byte of `made_by` says Unix; on other
  // systems the same bits prove nothing.
  const uint32_t mode = entry.external_attributes >> 16;
  return (entry.made_by >> 8) == kMadeOnUnix && (mode & kFileTypeMask) == kSymbolicLinkType;
}

bool zip_absolute_name(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  // A drive letter counts even without a separator after it, so "C:a" is absolute here.
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

std::optional<std::string> zip_enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // An empty name is a valid empty path, distinct from the refusal that nullopt stands for.
  if (name.empty()) return std::string();
  // Absolute names are refused here, whereas package_entry_path drops their prefix and goes on.
  if (zip_absolute_name(name)) return std::nullopt;
  return zip_folded_components(name, 0);
}

}  // namespace vemo
