#include "project/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "project/zip_format.h"

namespace vemo {
namespace {

using namespace zip_format;

ErrorText invalid(std::string_view why) { return error_text("invalid Zip archive: " + std::string(why)); }
ErrorText unsupported(std::string_view why) { return error_text("unsupported Zip archive: " + std::string(why)); }

// The end record lies within the last 22 + 65535 bytes (its comment is at most that).
std::optional<size_t> find_end_record(std::string_view a) {
  if (a.size() < kEndRecordSize) return std::nullopt;
  const size_t lowest = a.size() > kEndRecordSize + 0xFFFF ? a.size() - kEndRecordSize - 0xFFFF : 0;
  for (size_t at = a.size() - kEndRecordSize + 1; at-- > lowest;)
    if (get32(a, at) == kEndSignature && at + kEndRecordSize + get16(a, at + 20) <= a.size()) return at;
  return std::nullopt;
}

}  // namespace

namespace {

struct Directory {
  uint64_t count, size, offset;
};

// The central directory's place, from the plain end record or, when a locator stands
// before it, from the large-file end record it points at.
Expected<Directory> find_directory(std::string_view a, size_t e) {
  Directory d{get16(a, e + 10), get32(a, e + 12), get32(a, e + 16)};
  if (get16(a, e + 4) != 0 || get16(a, e + 6) != 0 || get16(a, e + 8) != d.count)
    return unsupported("multi-disk archives are not supported");
  if (e >= kZip64LocatorSize && get32(a, e - kZip64LocatorSize) == kZip64LocatorSignature) {
    const size_t l = e - kZip64LocatorSize;
    const uint64_t at = get64(a, l + 8);
    if (get32(a, l + 4) != 0 || get32(a, l + 16) > 1) return unsupported("multi-disk archives are not supported");
    if (at > l || l - at < kZip64EndSize || get32(a, at) != kZip64EndSignature)
      return invalid("damaged large-file end of central directory");
    d = {get64(a, at + 32), get64(a, at + 40), get64(a, at + 48)};
    if (get32(a, at + 16) != 0 || get32(a, at + 20) != 0 || get64(a, at + 24) != d.count)
      return unsupported("multi-disk archives are not supported");
    e = at;
  }
  if (d.offset > e || d.size > e - d.offset) return invalid("the central directory lies outside the archive");
  if (d.count > d.size / kCentralHeaderSize) return invalid("damaged central directory");
  return d;
}

// Fields the 32-bit header marks as too small come from the large-file extra field, in
// its fixed order. No file holds 2^63 bytes or more: such a value is damage, and would
// read as negative where sizes are signed.
bool apply_zip64_extra(std::string_view extra, ZipEntryInfo& info, bool size, bool packed, bool offset) {
  while (extra.size() >= 4) {
    const uint16_t id = get16(extra, 0);
    const size_t len = get16(extra, 2);
    if (len > extra.size() - 4) return false;
    std::string_view body = extra.substr(4, len);
    extra.remove_prefix(4 + len);
    if (id != kZip64ExtraId) continue;
    size_t at = 0;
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
  return !(size || packed || offset);
}

}  // namespace

Expected<ZipReader> ZipReader::open(std::string_view archive) {
  auto end = find_end_record(archive);
  if (!end) return invalid("Could not find EOCD");
  auto dir = find_directory(archive, *end);
  if (!dir) return error_text(std::move(dir).error());

  ZipReader reader;
  reader.archive_ = archive;
  reader.entries_.reserve(dir->count);
  size_t at = dir->offset;
  const size_t cd_end = dir->offset + dir->size;
  for (uint64_t i = 0; i < dir->count; ++i) {
    if (at + kCentralHeaderSize > cd_end || get32(archive, at) != kCentralSignature)
      return invalid("damaged central directory");
    const size_t name_len = get16(archive, at + 28);
    const size_t extra_len = get16(archive, at + 30);
    const size_t comment_len = get16(archive, at + 32);
    const size_t next = at + kCentralHeaderSize + name_len + extra_len + comment_len;
    if (next > cd_end) return invalid("damaged central directory");
    ZipEntryInfo info;
    info.flags = get16(archive, at + 8);
    info.method = get16(archive, at + 10);
    info.crc = get32(archive, at + 16);
    info.compressed_size = get32(archive, at + 20);
    info.size = get32(archive, at + 24);
    info.local_offset = get32(archive, at + 42);
    info.name = std::string(archive.substr(at + kCentralHeaderSize, name_len));
    if (!apply_zip64_extra(archive.substr(at + kCentralHeaderSize + name_len, extra_len), info,
                           info.size == 0xFFFFFFFF, info.compressed_size == 0xFFFFFFFF,
                           info.local_offset == 0xFFFFFFFF))
      return invalid("damaged large-file extra field");
    reader.entries_.push_back(std::move(info));
    at = next;
  }
  return reader;
}

Expected<std::string_view> ZipReader::compressed_data(const ZipEntryInfo& entry) const {
  if (entry.flags & kFlagEncrypted) return unsupported("Password required to decrypt file");
  if (entry.method != kMethodStored && entry.method != kMethodDeflate)
    return unsupported("compression method " + std::to_string(entry.method) + " is not supported");
  const uint64_t at = entry.local_offset;
  if (at > archive_.size() || archive_.size() - at < kLocalHeaderSize || get32(archive_, at) != kLocalSignature)
    return invalid("damaged local file header");
  const uint64_t data_at = at + kLocalHeaderSize + get16(archive_, at + 26) + get16(archive_, at + 28);
  if (data_at > archive_.size() || entry.compressed_size > archive_.size() - data_at)
    return invalid("entry data lies outside the archive");
  return archive_.substr(data_at, entry.compressed_size);
}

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

Expected<bool> ZipReader::read_to(const ZipEntryInfo& entry, const ChunkSink& sink) const {
  constexpr size_t kChunk = 8192;
  auto data = compressed_data(entry);
  if (!data) return error_text(std::move(data).error());
  uLong crc = crc32(0, nullptr, 0);
  auto pass = [&](std::string_view piece) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    return sink(piece);
  };
  if (entry.method == kMethodStored) {
    if (data->size() != entry.size) return error_text("stored entry size mismatch");
    for (size_t at = 0; at < data->size(); at += kChunk) {
      auto step = pass(data->substr(at, kChunk));
      if (!step) return step;
    }
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&z};
    std::string_view input = *data;
    char buffer[kChunk];
    uint64_t produced = 0;
    for (;;) {
      if (z.avail_in == 0 && !input.empty()) {
        // zlib counts its input in 32 bits; a large entry goes in by pieces.
        const size_t piece = std::min<size_t>(input.size(), size_t{1} << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z.avail_in = static_cast<uInt>(piece);
        input.remove_prefix(piece);
      }
      // Room for one byte past the declared size shows a stream that lies about it.
      const uint64_t room = std::min<uint64_t>(kChunk, entry.size - produced + 1);
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&z, Z_NO_FLUSH);
      const size_t got = room - z.avail_out;
      produced += got;
      if (produced > entry.size || (rc != Z_OK && rc != Z_STREAM_END) || (rc == Z_OK && got == 0 && z.avail_in == 0 && input.empty()))
        return error_text("corrupt deflate stream");
      if (got > 0) {
        auto step = pass(std::string_view(buffer, got));
        if (!step) return step;
      }
      if (rc == Z_STREAM_END) break;
    }
    if (produced != entry.size) return error_text("corrupt deflate stream");
  }
  if (static_cast<uint32_t>(crc) != entry.crc) return error_text("Invalid checksum");
  return true;
}

std::optional<std::string> zip_folded_components(std::string_view name, size_t from) {
  std::vector<std::string_view> kept;
  size_t start = from;
  while (start <= name.size()) {
    size_t sep = name.find_first_of("/\\", start);
    if (sep == std::string_view::npos) sep = name.size();
    std::string_view part = name.substr(start, sep - start);
    start = sep + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

std::optional<std::string> zip_enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.empty()) return std::string();
  if (name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
    return std::nullopt;
  return zip_folded_components(name, 0);
}

}  // namespace vemo
