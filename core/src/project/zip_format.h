// The fixed numbers of the ZIP container that the writer and the reader share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vemo::zip_format {

inline constexpr uint32_t kLocalSignature = 0x04034b50;
inline constexpr uint32_t kCentralSignature = 0x02014b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndRecordSize = 22;
// The large-file (ZIP64) end record, the locator just before the plain end record that
// points at it, and the extra field that carries an entry's 64-bit sizes and offset.
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr uint16_t kZip64ExtraId = 0x0001;

inline constexpr uint16_t kVersionNeeded = 20;
inline constexpr uint16_t kVersionMadeByUnix = (3 << 8) | 20;
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagUtf8 = 0x0800;
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;
// MS-DOS date and time of 1980-01-01 00:00:00, the earliest the format can say.
inline constexpr uint16_t kDosDate1980 = 0x0021;
inline constexpr uint16_t kDosTime1980 = 0;
inline constexpr uint32_t kRegularFile0644 = 0100644;
// A symbolic link, by the Unix mode in the high half of an entry's external attributes,
// for an entry made on Unix; its data is the link's target.
inline constexpr uint32_t kSymbolicLink0777 = 0120777;
inline constexpr uint32_t kFileTypeMask = 0170000;
inline constexpr uint32_t kSymbolicLinkType = 0120000;
inline constexpr uint8_t kMadeOnUnix = 3;

inline void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

inline void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint16_t get16(std::string_view in, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(in[at]) | (static_cast<unsigned char>(in[at + 1]) << 8));
}

inline uint32_t get32(std::string_view in, size_t at) {
  return static_cast<uint32_t>(get16(in, at)) | (static_cast<uint32_t>(get16(in, at + 2)) << 16);
}

inline uint64_t get64(std::string_view in, size_t at) {
  return static_cast<uint64_t>(get32(in, at)) | (static_cast<uint64_t>(get32(in, at + 4)) << 32);
}

}  // namespace vemo::zip_format
