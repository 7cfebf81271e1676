/*
 * Compresses and decompresses whole buffers with zlib, as bare DEFLATE data or wrapped in a gzip
 * header and trailer. Both directions feed the input in pieces that fit zlib's counters, collect
 * output in a fixed staging buffer and append it to the result. gzip_member wraps deflate_raw,
 * filling in the header afterwards. gunzip_member runs the other way: header, inflate_raw, then
 * the trailer check against the data produced. Bad input comes back as an error value, while lack
 * of memory and an exceeded budget are thrown as std::bad_alloc.
 */
#include "zlib/deflate_codec.h"

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace vemo {
namespace {

constexpr int kRawWindow = -15;  // negative: no zlib header or trailer
constexpr size_t kChunk = UINT_MAX;  // zlib counts in unsigned int

// Frees zlib's state on every way out, exceptions included. The flag is set only after
// initialisation succeeds, and the struct must not be copied, or the same state would be ended
// twice.
struct DeflateStream {
  z_stream z{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&z);
  }
};

struct InflateStream {
  z_stream z{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&z);
  }
};

// Returns a copy, so the text outlives the stream it came from.
std::string zlib_reason(const z_stream& z, int code) {
  return z.msg ? std::string(z.msg) : std::string(zError(code));
}

// Where the codec writes before the bytes join the result, so that the result's pages
// are touched only as far as the data reaches.
struct Staging {
  static constexpr uInt kSize = 256 << 10;
  std::unique_ptr<char[]> buffer{new char[kSize]};
  Bytef* bytes() { return reinterpret_cast<Bytef*>(buffer.get()); }
  const char* chars() const { return buffer.get(); }
};

void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The caller makes sure that four bytes exist from `at` on. Reading from the highest byte down, 04
// 03 02 01 gives 0x01020304.
uint32_t le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

size_t default_output_budget() {
  static const size_t budget = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
    // Falls back to 4 GiB when the system does not report its memory.
    uint64_t total = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page)
                                           : uint64_t{1} << 32;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      total = std::min<uint64_t>(total, limit.rlim_cur);
    // With 16 GiB of memory and an address-space limit of 6 GiB the result is 3 GiB. It is
    // computed once, so later changes to the limit have no effect.
    return static_cast<size_t>(std::min<uint64_t>(total / 2, SIZE_MAX / 2));
  }();
  return budget;
}

// Passing an earlier result as `crc` continues it, so data can be checked in pieces; empty data
// returns `crc` unchanged.
uint32_t crc32_of(std::string_view data, uint32_t crc) {
  while (!data.empty()) {
    const size_t n = std::min(data.size(), kChunk);
    crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n)));
    data.remove_prefix(n);
  }
  return crc;
}

Expected<std::string> deflate_raw(std::string_view data, int level, size_t room, size_t tail) {
  DeflateStream s;
  int rc = deflateInit2(&s.z, level, Z_DEFLATED, kRawWindow, 8, Z_DEFAULT_STRATEGY);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) return error_text(zlib_reason(s.z, rc));
  s.open = true;
  // Room for the whole stream is reserved but never filled ahead: the pages of the bound
  // that the stream does not reach are never touched.
  std::string out;
  out.reserve(room + deflateBound(&s.z, static_cast<uLong>(data.size())) + tail);
  out.resize(room);
  Staging staging;
  // The body runs once even for empty input, because zlib must still be told to finish to write
  // the final block.
  do {
    const size_t piece = std::min(data.size(), kChunk);
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.z.avail_in = static_cast<uInt>(piece);
    data.remove_prefix(piece);
    // Tested after the prefix is removed, so only the last piece finishes the stream.
    const int flush = data.empty() ? Z_FINISH : Z_NO_FLUSH;
    do {
      s.z.next_out = staging.bytes();
      s.z.avail_out = Staging::kSize;
      rc = deflate(&s.z, flush);
      if (rc == Z_STREAM_ERROR) return error_text(zlib_reason(s.z, rc));
      out.append(staging.chars(), Staging::kSize - s.z.avail_out);
    } while (s.z.avail_in != 0 || s.z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (!data.empty());
  return out;
}

Expected<std::string> gzip_member(std::string_view data, int level) {
  auto out = deflate_raw(data, level, 10, 8);
  if (!out) return out;
  // Level 9 is marked 2 for the slowest method, levels 0 and 1 are marked 4 for the fastest.
  const char extra_flags = level == 9 ? 2 : level < 2 ? 4 : 0;
  // The four time bytes stay zero and the system byte is 0xff for unknown, so the header does not
  // depend on when or where it is written.
  const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, extra_flags, '\xff'};
  std::copy(header, header + 10, out->begin());
  put_le32(*out, crc32_of(data));
  // The format stores the length modulo 2^32, so the cast cuts it on purpose.
  put_le32(*out, static_cast<uint32_t>(data.size()));
  return out;
}

Expected<Inflated> inflate_raw(std::string_view input, size_t budget, size_t expected) {
  InflateStream s;
  int rc = inflateInit2(&s.z, kRawWindow);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) return error_text("corrupt deflate stream");
  s.open = true;
  Inflated result;
  std::string& out = result.data;
  // DEFLATE cannot grow data more than some 1032 times: a size hint beyond that is a lie.
  const size_t ceiling = input.size() > budget / 1032 ? budget : input.size() * 1032 + 64;
  out.reserve(std::min({budget, ceiling, std::max(expected, input.size() * 3)}));
  Staging staging;
  std::string_view rest = input;
  for (;;) {
    if (s.z.avail_in == 0 && !rest.empty()) {
      const size_t piece = std::min(rest.size(), kChunk);
      s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      s.z.avail_in = static_cast<uInt>(piece);
      rest.remove_prefix(piece);
    }
    s.z.next_out = staging.bytes();
    s.z.avail_out = Staging::kSize;
    rc = inflate(&s.z, Z_NO_FLUSH);
    const size_t produced = Staging::kSize - s.z.avail_out;
    // The output never exceeds the budget, so the subtraction cannot wrap. Checking before the
    // append lets output of exactly the budget through.
    if (produced > budget - out.size()) throw std::bad_alloc();
    out.append(staging.chars(), produced);
    if (rc == Z_STREAM_END) {
      result.finished = true;
      break;
    }
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) return error_text("corrupt deflate stream");
    // Z_OK or Z_BUF_ERROR: stop once the input is used up and nothing more comes out.
    if (s.z.avail_in == 0 && rest.empty() && s.z.avail_out != 0) break;
  }
  // Takes off both the input not yet handed to zlib and the part it was handed but did not read.
  result.consumed = input.size() - rest.size() - s.z.avail_in;
  return result;
}

// Zero can stand for "not complete yet" because a whole header has at least 10 bytes. Throughout,
// `at` stays within the input, so in.size() - at cannot wrap.
Expected<size_t> gzip_header_size(std::string_view in) {
  if (in.size() < 10) return size_t{0};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  if (byte(0) != 0x1f || byte(1) != 0x8b || byte(2) != 8 || (byte(3) & 0xe0) != 0)
    return error_text("invalid gzip header");
  const unsigned flags = byte(3);
  size_t at = 10;
  if (flags & 0x04) {  // FEXTRA
    if (in.size() - at < 2) return size_t{0};
    const size_t length = byte(at) | (static_cast<size_t>(byte(at + 1)) << 8);
    at += 2;
    if (in.size() - at < length) return size_t{0};
    at += length;
  }
  for (unsigned field : {0x08u, 0x10u}) {  // FNAME, FCOMMENT
    if (!(flags & field)) continue;
    const size_t start = at;
    while (true) {
      // Comes before the end test, so an overlong field fails at once instead of asking for more
      // input. A name of 65535 bytes plus its zero byte passes; one more byte fails.
      if (at - start > 65535) return error_text("gzip header field too long");
      if (at == in.size()) return size_t{0};
      if (in[at++] == '\0') break;
    }
  }
  if (flags & 0x02) {  // FHCRC
    if (in.size() - at < 2) return size_t{0};
    const uint32_t stored = byte(at) | (static_cast<uint32_t>(byte(at + 1)) << 8);
    // The checksum covers the header bytes before it and keeps the low 16 bits of the CRC-32.
    if (stored != (crc32_of(in.substr(0, at)) & 0xffff))
      return error_text("corrupt gzip stream does not have a matching checksum");
    at += 2;
  }
  return at;
}

// The trailer must hold eight bytes. Data of 5 GiB matches a stored length of 1073741824, its size
// modulo 2^32.
Expected<bool> check_gzip_trailer(std::string_view trailer, uint32_t crc, uint64_t length) {
  if (le32(trailer, 0) != crc || le32(trailer, 4) != static_cast<uint32_t>(length))
    return error_text("corrupt gzip stream does not have a matching checksum");
  return true;
}

Expected<std::string> gunzip_member(std::string_view in, size_t budget) {
  auto header = gzip_header_size(in);
  if (!header) return error_text(std::move(header).error());
  if (*header == 0) return error_text(std::string(kGzipEndText));
  size_t at = *header;
  // The trailer's length, where the member ends the input, sizes the result at once.
  auto body = inflate_raw(in.substr(at), budget, in.size() - at >= 8 ? le32(in, in.size() - 4) : 0);
  if (!body) return error_text(body.error());
  at += body->consumed;
  // Bytes beyond the eight of the trailer are ignored, so of several members only the first is
  // read.
  if (!body->finished || in.size() - at < 8) return error_text(std::string(kGzipEndText));
  auto trailer = check_gzip_trailer(in.substr(at, 8), crc32_of(body->data), body->data.size());
  if (!trailer) return error_text(std::move(trailer).error());
  return std::move(body->data);
}

}  // namespace vemo
