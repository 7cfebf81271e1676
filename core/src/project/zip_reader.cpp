#include "project/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <new>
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

Expected<ZipReader> ZipReader::open(std::string_view archive) {
  auto end = find_end_record(archive);
  if (!end) return invalid("Could not find EOCD");
  const size_t e = *end;
  const uint16_t count = get16(archive, e + 10);
  const uint32_t cd_size = get32(archive, e + 12);
  const uint32_t cd_offset = get32(archive, e + 16);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF)
    return unsupported("archives with the large-file (ZIP64) option are not supported");
  if (get16(archive, e + 4) != 0 || get16(archive, e + 6) != 0 || get16(archive, e + 8) != count)
    return unsupported("multi-disk archives are not supported");
  if (static_cast<uint64_t>(cd_offset) + cd_size > e) return invalid("the central directory lies outside the archive");

  ZipReader reader;
  reader.archive_ = archive;
  reader.entries_.reserve(count);
  size_t at = cd_offset;
  const size_t cd_end = static_cast<size_t>(cd_offset) + cd_size;
  for (uint16_t i = 0; i < count; ++i) {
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
  if (at + kLocalHeaderSize > archive_.size() || get32(archive_, at) != kLocalSignature)
    return invalid("damaged local file header");
  const uint64_t data_at = at + kLocalHeaderSize + get16(archive_, at + 26) + get16(archive_, at + 28);
  if (data_at + entry.compressed_size > archive_.size()) return invalid("entry data lies outside the archive");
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
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data->data()));
    z.avail_in = static_cast<uInt>(data->size());
    char buffer[kChunk];
    uint64_t produced = 0;
    for (;;) {
      // Room for one byte past the declared size shows a stream that lies about it.
      const uint64_t room = std::min<uint64_t>(kChunk, entry.size - produced + 1);
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&z, Z_NO_FLUSH);
      const size_t got = room - z.avail_out;
      produced += got;
      if (produced > entry.size || (rc != Z_OK && rc != Z_STREAM_END) || (rc == Z_OK && got == 0 && z.avail_in == 0))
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

std::optional<std::string> zip_enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.empty()) return std::string();
  if (name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
    return std::nullopt;
  std::vector<std::string_view> kept;
  size_t start = 0;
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

}  // namespace vemo
