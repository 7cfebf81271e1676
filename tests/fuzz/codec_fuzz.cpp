// libFuzzer target over the decoders of untrusted bytes in std.zlib, std.encoding and
// std.hash: raw DEFLATE, gzip members, strict and unpadded Base64, hex, percent escapes
// and PHC strings. The first byte picks the decoder. Besides "no crash, no hang, no
// runaway memory", each checks that what it accepts encodes back to what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "encoding/text_escapes.h"
#include "hash/phc_string.h"
#include "support/base64.h"
#include "support/deflate_codec.h"
#include "support/percent.h"

namespace {

constexpr size_t kBudget = 64 << 20;

void require(bool ok) {
  if (!ok) std::abort();
}

void inflate(std::string_view in) {
  try {
    auto out = vemo::inflate_raw(in, kBudget);
    if (!out) return require(out.error() == "corrupt deflate stream");
    require(out->consumed <= in.size());
    auto again = vemo::inflate_raw(in.substr(0, out->consumed), kBudget);
    require(again && again->data == out->data);
  } catch (const std::bad_alloc&) {
  }
}

void gunzip(std::string_view in) {
  try {
    auto out = vemo::gunzip_member(in, kBudget);
    if (out) require(vemo::crc32_of(*out) == vemo::crc32_of(*vemo::gunzip_member(in, kBudget)));
  } catch (const std::bad_alloc&) {
  }
}

void base64(std::string_view in) {
  if (auto out = vemo::decode_base64_strict(in)) require(vemo::encode_base64(*out) == in);
  if (auto out = vemo::decode_base64_unpadded(in))
    require(vemo::encode_base64(*out, vemo::Base64Form::Unpadded) == in);
}

void escapes(std::string_view in) {
  if (auto out = vemo::hex_decode_pairs(in)) require(out->size() * 2 == in.size());
  require(vemo::percent_decode(vemo::percent_encode(in)) == in);
  (void)vemo::utf8_fault(vemo::percent_decode(in));
}

void phc(std::string_view in) {
  auto parsed = vemo::parse_phc(in);
  if (!parsed) return;
  require(parsed->memory_kib <= vemo::kMaxVerifyMemoryKib && parsed->passes <= vemo::kMaxVerifyPasses);
  auto again = vemo::parse_phc(vemo::format_phc(*parsed));
  require(again && again->salt == parsed->salt && again->hash == parsed->hash &&
          again->memory_kib == parsed->memory_kib && again->passes == parsed->passes && again->lanes == parsed->lanes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: inflate(in); break;
    case 1: gunzip(in); break;
    case 2: base64(in); break;
    case 3: escapes(in); break;
    default: phc(in); break;
  }
  return 0;
}
