#include "project/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_set>

#include "project/zip_format.h"

namespace vemo {
namespace {

using namespace zip_format;

Expected<std::string> deflate_raw(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return error_text("zip: deflate failed");
  out.resize(produced);
  return out;
}

bool has_non_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

}  // namespace

Expected<std::string> build_zip(const std::vector<ZipEntry>& entries) {
  if (entries.size() > std::numeric_limits<uint16_t>::max())
    return error_text("zip: too many entries for an archive without the large-file option");
  std::string out, central;
  std::unordered_set<std::string_view> names;
  for (const ZipEntry& entry : entries) {
    if (!names.insert(entry.name).second) return error_text("zip: duplicate file name '" + entry.name + "'");
    if (entry.data.size() > kMax32)
      return error_text("zip: '" + entry.name + "' is 4 GiB or more and the large-file option is not set");
    if (entry.name.size() > std::numeric_limits<uint16_t>::max())
      return error_text("zip: file name too long: '" + entry.name.substr(0, 64) + "...'");
    auto packed = deflate_raw(entry.data);
    if (!packed) return error_text(std::move(packed).error());
    const uint64_t offset = out.size();
    if (offset > kMax32 || packed->size() > kMax32)
      return error_text("zip: archive is 4 GiB or more and the large-file option is not set");
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    const uint16_t flags = has_non_ascii(entry.name) ? kFlagUtf8 : 0;
    const auto name_len = static_cast<uint16_t>(entry.name.size());

    put32(out, kLocalSignature);
    put16(out, kVersionNeeded);
    put16(out, flags);
    put16(out, kMethodDeflate);
    put16(out, kDosTime1980);
    put16(out, kDosDate1980);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(packed->size()));
    put32(out, static_cast<uint32_t>(entry.data.size()));
    put16(out, name_len);
    put16(out, 0);  // extra field
    out += entry.name;
    out += *packed;

    put32(central, kCentralSignature);
    put16(central, kVersionMadeByUnix);
    put16(central, kVersionNeeded);
    put16(central, flags);
    put16(central, kMethodDeflate);
    put16(central, kDosTime1980);
    put16(central, kDosDate1980);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(packed->size()));
    put32(central, static_cast<uint32_t>(entry.data.size()));
    put16(central, name_len);
    put16(central, 0);  // extra field
    put16(central, 0);  // comment
    put16(central, 0);  // disk number
    put16(central, 0);  // internal attributes
    put32(central, kRegularFile0644 << 16);
    put32(central, static_cast<uint32_t>(offset));
    central += entry.name;
  }
  if (out.size() > kMax32 || central.size() > kMax32)
    return error_text("zip: archive is 4 GiB or more and the large-file option is not set");
  const auto cd_offset = static_cast<uint32_t>(out.size());
  const auto cd_size = static_cast<uint32_t>(central.size());
  const auto count = static_cast<uint16_t>(entries.size());
  out += central;
  put32(out, kEndSignature);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the central directory
  put16(out, count);
  put16(out, count);
  put32(out, cd_size);
  put32(out, cd_offset);
  put16(out, 0);  // archive comment
  return out;
}

}  // namespace vemo
