// Raw DEFLATE streams and gzip members over zlib, in memory. The decoders take a budget
// for their output, so that a small input that inflates without end fails as running out
// of memory does (std::bad_alloc) instead of taking all the memory there is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

struct Inflated {
  std::string data;
  size_t consumed = 0;    // input bytes up to the end of the final block, or all of them
  bool finished = false;  // the final block was read
};

// The bytes a decoded output may grow to: half of what the machine (or the process's
// address-space limit, when that is lower) can hold.
size_t default_output_budget();

// Level 0 to 9, window of 32 KiB; the stream starts `room` bytes into the result, which
// the caller fills, and `tail` more bytes can be appended without moving it. Fails with
// zlib's own reason.
Expected<std::string> deflate_raw(std::string_view data, int level, size_t room = 0, size_t tail = 0);
// A gzip member whose header fixes everything but the extra flags, which follow the level.
Expected<std::string> gzip_member(std::string_view data, int level);

// Decodes up to the end of the final block or of the input, whichever comes first; fails
// with "corrupt deflate stream". `expected` is a hint of the output's size, never trusted
// beyond what the input could hold.
Expected<Inflated> inflate_raw(std::string_view input, size_t budget, size_t expected = 0);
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
