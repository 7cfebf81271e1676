// DEFLATE streams over zlib, for every reader and writer of compressed bytes: std.zlib,
// the archive module's gzip, the HTTP server's compressed responses and the project's zip
// files. zlib's own header stays inside deflate_codec.cpp. The decoders take a budget for
// their output, so that a small input that inflates without end fails as running out of
// memory does (std::bad_alloc) instead of taking all the memory there is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// A raw DEFLATE stream (no zlib header or trailer) with a 32 KiB window, written a piece at
// a time; or, with `zlib_wrapper`, one framed as RFC 1950 (header and Adler-32).
class Deflater {
 public:
  // Where the compressed bytes go, a buffer at a time; its failure ends the write unchanged.
  using Sink = std::function<Expected<bool>(std::string_view)>;

  // Level 0 (stored) to 9 (another is the caller's mistake: std::invalid_argument), default
  // memory use and strategy. The output leaves through a buffer of `buffer` bytes, whose
  // size shapes the stored blocks of level 0.
  explicit Deflater(int level, size_t buffer = 256 << 10, bool zlib_wrapper = false);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `in`; with `finish` the stream ends after it. Fails with zlib's reason or the
  // sink's failure.
  Expected<bool> write(std::string_view in, bool finish, const Sink& sink);
  // Starts a new stream with the same settings.
  void reset();
  // The most a stream of `n` input bytes can take.
  size_t bound(size_t n) const;

 private:
  struct Stream;
  std::unique_ptr<Stream> s_;
};

// A raw DEFLATE stream read a piece at a time.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  struct Step {
    size_t produced = 0;
    bool ended = false;  // the final block was read
  };
  // Decodes from the front of `in`, which it advances past what it took, into
  // `out[0..room)`. No progress (nothing taken, nothing made) is a Step of nothing; data
  // that is no DEFLATE fails with "corrupt deflate stream".
  Expected<Step> step(std::string_view& in, char* out, size_t room);
  // Starts a new stream.
  void reset();

 private:
  struct Stream;
  std::unique_ptr<Stream> s_;
};

struct Inflated {
  std::string data;
  size_t consumed = 0;    // input bytes up to the end of the final block, or all of them
  bool finished = false;  // the final block was read
};

// The bytes a decoded output may grow to: half of what the machine (or the process's
// address-space limit, when that is lower) can hold.
size_t default_output_budget();

// The whole stream at once; it starts `room` bytes into the result, which the caller
// fills, and `tail` more bytes can be appended without moving it.
Expected<std::string> deflate_raw(std::string_view data, int level, size_t room = 0, size_t tail = 0);
// The RFC 1950 form: header, raw stream, Adler-32.
Expected<std::string> deflate_zlib(std::string_view data, int level);

// Decodes up to the end of the final block or of the input, whichever comes first; fails
// with "corrupt deflate stream". `expected` is a hint of the output's size, never trusted
// beyond what the input could hold.
Expected<Inflated> inflate_raw(std::string_view input, size_t budget, size_t expected = 0);

// gzip members (RFC 1952). The ten header bytes of a member written here: no name,
// comment or time, the extra flags that follow the level, system 255.
std::string gzip_header(int level);
// The eight trailer bytes: the CRC-32 and the length of the data.
std::string gzip_trailer(uint32_t crc, uint64_t length);
// A whole member.
Expected<std::string> gzip_member(std::string_view data, int level);
// The first member's data, or the reason it cannot be read ("invalid gzip header" ...).
Expected<std::string> gunzip_member(std::string_view input, size_t budget);

// The pieces of a gzip member for a reader that takes its input a piece at a time.
// The length of the member's header at the start of `in`, 0 while `in` ends inside it, or
// the reason it is no header ("invalid gzip header", "gzip header field too long", a
// header CRC that does not match).
Expected<size_t> gzip_header_size(std::string_view in);
// The eight trailer bytes against the CRC-32 and the length of the data they close.
Expected<bool> check_gzip_trailer(std::string_view trailer, uint32_t crc, uint64_t length);
inline constexpr std::string_view kGzipEndText = "unexpected end of file";

uint32_t crc32_of(std::string_view data, uint32_t crc = 0);

}  // namespace vemo
