/*
 * Wraps zlib streams so that callers pass views and get back strings, sink calls or failures. The
 * whole-buffer functions drive the two stream classes, and the gzip functions put a header and
 * trailer around a raw stream or read them off it, each part starting where the one before ended.
 * Input longer than zlib's counters can hold is fed in pieces. Malformed data comes back as an
 * error value, while an output past the budget is thrown as std::bad_alloc.
 */
#include "support/deflate_codec.h"

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace vemo {
namespace {

constexpr int kRawWindow = -15;  // negative: no zlib header or trailer
constexpr int kZlibWindow = 15;
constexpr size_t kChunk = UINT_MAX;  // zlib counts in unsigned int

std::string zlib_reason(const z_stream& z, int code) {
  return z.msg ? std::string(z.msg) : std::string(zError(code));
}

void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Starts at the highest byte and works down: 05 01 00 00 gives 261. The caller must make sure that
// four bytes exist from `at`.
uint32_t le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

Bytef* bytes_of(const char* p) { return reinterpret_cast<Bytef*>(const_cast<char*>(p)); }

}  // namespace

// Kept on the heap and never moved, because zlib's internal state points back to its z_stream. The
// zeroed z selects zlib's default allocator and lets the destructor run even when initialisation
// failed.
struct Deflater::Stream {
  z_stream z{};
  std::unique_ptr<char[]> buffer;
  uInt size = 0;
  ~Stream() { deflateEnd(&z); }
};

Deflater::Deflater(int level, size_t buffer, bool zlib_wrapper) {
  auto s = std::make_unique<Stream>();
  const int rc = deflateInit2(&s->z, level, Z_DEFLATED, zlib_wrapper ? kZlibWindow : kRawWindow, 8, Z_DEFAULT_STRATEGY);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw std::invalid_argument("deflate: " + zlib_reason(s->z, rc));
  // At least one byte, since write would loop forever on a buffer without room; at most what
  // avail_out can count.
  s->size = static_cast<uInt>(std::clamp<size_t>(buffer, 1, kChunk));
  s->buffer.reset(new char[s->size]);
  s_ = std::move(s);
}

Deflater::~Deflater() = default;

void Deflater::reset() { deflateReset(&s_->z); }

size_t Deflater::bound(size_t n) const { return deflateBound(&s_->z, static_cast<uLong>(n)); }

Expected<bool> Deflater::write(std::string_view in, bool finish, const Sink& sink) {
  z_stream& z = s_->z;
  Bytef* const out = reinterpret_cast<Bytef*>(s_->buffer.get());
  // Runs once even for empty input, so that finishing an empty stream still emits its final block.
  do {
    const size_t piece = std::min(in.size(), kChunk);
    z.next_in = bytes_of(in.data());
    z.avail_in = static_cast<uInt>(piece);
    in.remove_prefix(piece);
    // Z_FINISH goes only with the last piece; sent earlier it would close the stream before the
    // rest.
    const int flush = finish && in.empty() ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      // A full buffer may hide more pending output, so the loop goes on until a call leaves room
      // and, when finishing, until Z_STREAM_END.
      z.next_out = out;
      z.avail_out = s_->size;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return error_text(zlib_reason(z, rc));
      if (const size_t made = s_->size - z.avail_out; made > 0) {
        auto taken = sink(std::string_view(s_->buffer.get(), made));
        if (!taken) return taken;
      }
    } while (z.avail_in != 0 || z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (!in.empty());
  return true;
}

struct Inflater::Stream {
  z_stream z{};
  ~Stream() { inflateEnd(&z); }
};

Inflater::Inflater() {
  auto s = std::make_unique<Stream>();
  if (inflateInit2(&s->z, kRawWindow) != Z_OK) throw std::bad_alloc();
  s_ = std::move(s);
}

Inflater::~Inflater() = default;

void Inflater::reset() { inflateReset(&s_->z); }

// Makes a single inflate call, so callers loop until the stream ends or nothing more comes out.
Expected<Inflater::Step> Inflater::step(std::string_view& in, char* out, size_t room) {
  z_stream& z = s_->z;
  const auto given = static_cast<uInt>(std::min(in.size(), kChunk));
  const auto space = static_cast<uInt>(std::min(room, kChunk));
  z.next_in = bytes_of(in.data());
  z.avail_in = given;
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = space;
  const int rc = inflate(&z, Z_NO_FLUSH);
  // Comes before the error checks, so `in` moves past what was taken even when the step fails.
  in.remove_prefix(given - z.avail_in);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) return error_text("corrupt deflate stream");
  // Z_OK, Z_STREAM_END, or Z_BUF_ERROR for a call that could do nothing.
  return Step{space - z.avail_out, rc == Z_STREAM_END};
}

// Computed on the first call and kept, so a limit changed later has no effect. With 16 GiB of
// memory and a 6 GiB address-space limit the result is 3 GiB; an unknown memory size counts as 4
// GiB.
size_t default_output_budget() {
  static const size_t budget = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
    uint64_t total = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page)
                                           : uint64_t{1} << 32;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      total = std::min<uint64_t>(total, limit.rlim_cur);
    return static_cast<size_t>(std::min<uint64_t>(total / 2, SIZE_MAX / 2));
  }();
  return budget;
}

// Passing an earlier result as `crc` continues it over the next piece; empty data returns `crc`
// unchanged.
uint32_t crc32_of(std::string_view data, uint32_t crc) {
  while (!data.empty()) {
    const size_t n = std::min(data.size(), kChunk);
    crc = static_cast<uint32_t>(::crc32(crc, bytes_of(data.data()), static_cast<uInt>(n)));
    data.remove_prefix(n);
  }
  return crc;
}

namespace {

Expected<std::string> deflate_whole(std::string_view data, int level, bool zlib_wrapper, size_t room, size_t tail) {
  Deflater deflater(level, 256 << 10, zlib_wrapper);
  // Room for the whole stream is reserved but never filled ahead: the pages of the bound
  // that the stream does not reach are never touched.
  std::string out;
  // The bound comes from the configured stream, so it covers the zlib wrapper when there is one,
  // and the appends below need no reallocation.
  out.reserve(room + deflater.bound(data.size()) + tail);
  out.resize(room);
  auto done = deflater.write(data, true, [&out](std::string_view piece) -> Expected<bool> {
    out += piece;
    return true;
  });
  if (!done) return error_text(std::move(done).error());
  return out;
}

}  // namespace

Expected<std::string> deflate_raw(std::string_view data, int level, size_t room, size_t tail) {
  return deflate_whole(data, level, false, room, tail);
}

Expected<std::string> deflate_zlib(std::string_view data, int level) { return deflate_whole(data, level, true, 0, 0); }

std::string gzip_header(int level) {
  const char extra_flags = level == 9 ? 2 : level < 2 ? 4 : 0;
  return std::string{'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, extra_flags, '\xff'};
}

// Keeps the length modulo 2^32: 4294967301 bytes are stored as 5. check_gzip_trailer narrows its
// length the same way.
std::string gzip_trailer(uint32_t crc, uint64_t length) {
  std::string out;
  put_le32(out, crc);
  put_le32(out, static_cast<uint32_t>(length));
  return out;
}

Expected<std::string> gzip_member(std::string_view data, int level) {
  auto out = deflate_raw(data, level, 10, 8);
  if (!out) return out;
  const std::string header = gzip_header(level);
  // The ten header bytes overwrite the room left in front, so the compressed data need not move.
  std::copy(header.begin(), header.end(), out->begin());
  *out += gzip_trailer(crc32_of(data), data.size());
  return out;
}

Expected<Inflated> inflate_raw(std::string_view input, size_t budget, size_t expected) {
  Inflater inflater;
  Inflated result;
  std::string& out = result.data;
  // DEFLATE cannot grow data more than some 1032 times: a size hint beyond that is a lie.
  const size_t ceiling = input.size() > budget / 1032 ? budget : input.size() * 1032 + 64;
  // Budget permitting, 100 input bytes with a hint of 4000000000 reserve 103264 bytes, the
  // ceiling; without a hint they reserve 300.
  out.reserve(std::min({budget, ceiling, std::max(expected, input.size() * 3)}));
  // Where the codec writes before the bytes join the result, so that the result's pages
  // are touched only as far as the data reaches.
  constexpr size_t kStaging = 256 << 10;
  std::unique_ptr<char[]> staging(new char[kStaging]);
  std::string_view rest = input;
  for (;;) {
    auto step = inflater.step(rest, staging.get(), kStaging);
    if (!step) return error_text(std::move(step).error());
    // The size of out stays within the budget, so this subtraction cannot wrap.
    if (step->produced > budget - out.size()) throw std::bad_alloc();
    out.append(staging.get(), step->produced);
    if (step->ended) {
      result.finished = true;
      break;
    }
    // Stop once the input is used up and nothing more comes out.
    if (rest.empty() && step->produced < kStaging) break;
  }
  result.consumed = input.size() - rest.size();
  return result;
}

// Parses from the start on each call, so a reader that got 0 must come back with the same bytes
// and more. Each optional field's position depends on those before it, which fixes the order of
// the checks.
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
      // Checked before the end of input, so an endless field fails instead of asking for more
      // forever; 65535 bytes and the closing zero still pass.
      if (at - start > 65535) return error_text("gzip header field too long");
      if (at == in.size()) return size_t{0};
      if (in[at++] == '\0') break;
    }
  }
  if (flags & 0x02) {  // FHCRC
    if (in.size() - at < 2) return size_t{0};
    const uint32_t stored = byte(at) | (static_cast<uint32_t>(byte(at + 1)) << 8);
    if (stored != (crc32_of(in.substr(0, at)) & 0xffff))
      return error_text("corrupt gzip stream does not have a matching checksum");
    at += 2;
  }
  return at;
}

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
  // From here `at` marks the trailer. A body without its final block, or fewer than eight bytes
  // left, counts as truncated; bytes after the trailer are ignored.
  at += body->consumed;
  if (!body->finished || in.size() - at < 8) return error_text(std::string(kGzipEndText));
  auto trailer = check_gzip_trailer(in.substr(at, 8), crc32_of(body->data), body->data.size());
  if (!trailer) return error_text(std::move(trailer).error());
  return std::move(body->data);
}

}  // namespace vemo
