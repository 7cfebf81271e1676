/*
 * Builds a ZIP archive in one forward pass: an entry goes to the sink as a local header and its
 * deflated data, while its central directory record waits in memory until finish() sends the
 * directory and end record. start() notes a name, and emit() does the work, called by write() with
 * data or by a later start() or finish() with none. The running count of bytes the sink accepted
 * gives each entry's position. finish() comes last, as build_zip shows.
 */
#include "project/zip_writer.h"

#include <limits>
#include <new>

#include "project/zip_format.h"
#include "support/deflate_codec.h"
#include "support/files.h"

namespace vemo {
namespace {

using namespace zip_format;

bool has_non_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

// Sizes and offsets go into 32-bit fields, so a value above 4294967295 is refused before the casts
// could cut it short.
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
const char* const kLargeFile = "Large file option has not been set";

}  // namespace

ZipWriter::ZipWriter(Sink sink) : sink_(std::move(sink)), deflater_(std::make_unique<Deflater>(6, 64 << 10)) {}

ZipWriter::~ZipWriter() = default;

Expected<bool> ZipWriter::put(std::string_view bytes) {
  // The sink answers 0 for success, and the offset moves only then.
  if (int err = sink_(bytes); err != 0) return error_text("i/o error: " + os_error_text(err));
  offset_ += bytes.size();
  return true;
}

Expected<bool> ZipWriter::start(const std::string& name, bool link) {
  // A name still pending had no write(), so it is emitted empty before the new name replaces it.
  // This also raises count_ ahead of the limit check below.
  if (has_pending_) {
    auto done = emit({});
    if (!done) return done;
  }
  // The end record holds the count in 16 bits, so 65535 entries are the most.
  if (count_ == std::numeric_limits<uint16_t>::max())
    return error_text("invalid Zip archive: too many entries for an archive without the large-file option");
  if (name.size() > std::numeric_limits<uint16_t>::max())
    return error_text("invalid Zip archive: file name too long: '" + name.substr(0, 64) + "...'");
  // The insertion doubles as the duplicate test.
  if (!names_.insert(name).second) return error_text("invalid Zip archive: Duplicate filename: " + name);
  pending_ = name;
  pending_link_ = link;
  has_pending_ = true;
  return true;
}

Expected<bool> ZipWriter::write(std::string_view data) {
  if (!has_pending_) return error_text("invalid Zip archive: no entry started");
  return emit(data);
}

// The data is deflated in full before anything is written, because the local header carries the
// CRC-32 and the packed size ahead of the data.
Expected<bool> ZipWriter::emit(std::string_view data) {
  // Cleared first, so an entry that fails below is not emitted again by the next start() or
  // finish().
  has_pending_ = false;
  if (data.size() > kMax32) return error_text(kLargeFile);
  deflater_->reset();
  packed_.clear();
  auto packed = deflater_->write(data, true, [this](std::string_view piece) -> Expected<bool> {
    packed_ += piece;
    return true;
  });
  if (!packed) return error_text("i/o error: deflate failed");
  if (offset_ > kMax32 || packed_.size() > kMax32) return error_text(kLargeFile);

  const uint32_t crc = crc32_of(data);
  const uint16_t flags = has_non_ascii(pending_) ? kFlagUtf8 : 0;
  const auto name_len = static_cast<uint16_t>(pending_.size());
  // Taken before put() advances offset_, so it points at this entry's local header.
  const auto offset = static_cast<uint32_t>(offset_);

  header_.clear();
  put32(header_, kLocalSignature);
  put16(header_, kVersionNeeded);
  put16(header_, flags);
  put16(header_, kMethodDeflate);
  put16(header_, kDosTime1980);
  put16(header_, kDosDate1980);
  put32(header_, crc);
  put32(header_, static_cast<uint32_t>(packed_.size()));
  put32(header_, static_cast<uint32_t>(data.size()));
  put16(header_, name_len);
  put16(header_, 0);  // extra field
  header_ += pending_;
  auto wrote = put(header_);
  if (wrote) wrote = put(packed_);
  if (!wrote) return wrote;

  // Appended after both writes succeeded, so the directory lists no entry the sink refused.
  put32(central_, kCentralSignature);
  put16(central_, kVersionMadeByUnix);
  put16(central_, kVersionNeeded);
  put16(central_, flags);
  put16(central_, kMethodDeflate);
  put16(central_, kDosTime1980);
  put16(central_, kDosDate1980);
  put32(central_, crc);
  put32(central_, static_cast<uint32_t>(packed_.size()));
  put32(central_, static_cast<uint32_t>(data.size()));
  put16(central_, name_len);
  put16(central_, 0);  // extra field
  put16(central_, 0);  // comment
  put16(central_, 0);  // disk number
  put16(central_, 0);  // internal attributes
  // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4 and is stored as 0x81A40000.
  put32(central_, (pending_link_ ? kSymbolicLink0777 : kRegularFile0644) << 16);
  put32(central_, offset);
  central_ += pending_;
  ++count_;
  return true;
}

Expected<bool> ZipWriter::finish() {
  if (has_pending_) {
    auto done = emit({});
    if (!done) return done;
  }
  if (offset_ > kMax32 || central_.size() > kMax32) return error_text(kLargeFile);
  // The end record is appended to central_ as well, so the directory's size must be taken first,
  // or it would include that record's 22 bytes.
  const auto cd_offset = static_cast<uint32_t>(offset_);
  const auto cd_size = static_cast<uint32_t>(central_.size());
  const auto count = static_cast<uint16_t>(count_);
  put32(central_, kEndSignature);
  put16(central_, 0);  // this disk
  put16(central_, 0);  // disk of the central directory
  put16(central_, count);
  put16(central_, count);
  put32(central_, cd_size);
  put32(central_, cd_offset);
  put16(central_, 0);  // archive comment
  auto wrote = put(central_);
  central_.clear();
  return wrote;
}

Expected<std::string> build_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  ZipWriter writer([&out](std::string_view bytes) {
    out += bytes;
    return 0;
  });
  for (const ZipEntry& entry : entries) {
    auto step = writer.start(entry.name, entry.link);
    if (step) step = writer.write(entry.data);
    if (!step) return error_text("zip: " + std::move(step).error());
  }
  auto done = writer.finish();
  if (!done) return error_text("zip: " + std::move(done).error());
  return out;
}

}  // namespace vemo
