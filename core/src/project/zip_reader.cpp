#include "project/zip_reader.h"

#include <zlib.h>

#include <new>
#include <vector>

#include "project/zip_format.h"

namespace vemo {
namespace {

using namespace zip_format;

ErrorText invalid(std::string_view why) { return error_text("invalid zip archive: " + std::string(why)); }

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
  if (!end) return invalid("could not find the end of the central directory");
  const size_t e = *end;
  const uint16_t count = get16(archive, e + 10);
  const uint32_t cd_size = get32(archive, e + 12);
  const uint32_t cd_offset = get32(archive, e + 16);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF)
    return invalid("archives with the large-file (ZIP64) option are not supported");
  if (get16(archive, e + 4) != 0 || get16(archive, e + 6) != 0 || get16(archive, e + 8) != count)
    return invalid("multi-disk archives are not supported");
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
  if (entry.flags & kFlagEncrypted) return error_text("encrypted entries are not supported");
  if (entry.method != kMethodStored && entry.method != kMethodDeflate)
    return error_text("compression method " + std::to_string(entry.method) + " is not supported");
  const uint64_t at = entry.local_offset;
  if (at + kLocalHeaderSize > archive_.size() || get32(archive_, at) != kLocalSignature)
    return error_text("damaged local file header");
  const uint64_t data_at = at + kLocalHeaderSize + get16(archive_, at + 26) + get16(archive_, at + 28);
  if (data_at + entry.compressed_size > archive_.size()) return error_text("entry data lies outside the archive");
  return archive_.substr(data_at, entry.compressed_size);
}

Expected<bool> ZipReader::check(const ZipEntryInfo& entry) const {
  auto data = compressed_data(entry);
  if (!data) return error_text(std::move(data).error());
  return true;
}

Expected<std::string> ZipReader::read(const ZipEntryInfo& entry) const {
  auto data = compressed_data(entry);
  if (!data) return error_text(std::move(data).error());
  std::string out;
  if (entry.method == kMethodStored) {
    if (data->size() != entry.size) return error_text("stored entry size mismatch");
    out.assign(*data);
  } else {
    out.resize(entry.size);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data->data()));
    z.avail_in = static_cast<uInt>(data->size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    const uint64_t produced = z.total_out;
    inflateEnd(&z);
    // A stream that wants more room than the declared size has lied about it.
    if (rc != Z_STREAM_END || produced != entry.size) return error_text("corrupt deflate stream");
  }
  const auto crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
  if (crc != entry.crc) return error_text("Invalid checksum");
  return out;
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
