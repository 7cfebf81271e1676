/*
 * Converts script values to and from Base64, hexadecimal and URL percent escapes. Tables pair each
 * Base64 and hexadecimal function name with its codec, and encode, decode_bytes or decode_text
 * does the argument checks and wraps the result. Percent escapes have functions of their own.
 */
#include "encoding/encoding_module.h"

#include <string>
#include <utility>

#include "encoding/text_escapes.h"
#include "native/exports.h"
#include "support/base64.h"
#include "support/percent.h"

namespace vemo {
namespace {

constexpr std::string_view kData = "bytes or a string";
constexpr std::string_view kText = "a string";

using Encoder = std::string (*)(std::string_view);
using Decoder = Expected<std::string> (*)(std::string_view);

Expected<Value> encode(NativeCall& call, const Encoder& encoder) {
  auto data = call.data(0, kData);
  if (!data) return ErrorText{std::move(data).error()};
  return Value::string(encoder(*data));
}

// Shared by decode_bytes and decode_text. An argument error from call.string is passed on
// unchanged, while a refusal by the codec goes through call.fail.
Expected<std::string> decode(NativeCall& call, Decoder decoder) {
  auto text = call.string(0, kText);
  if (!text) return ErrorText{std::move(text).error()};
  auto bytes = decoder(*text);
  if (!bytes) return call.fail(bytes.error());
  return bytes;
}

Expected<Value> decode_bytes(NativeCall& call, const Decoder& decoder) {
  auto bytes = decode(call, decoder);
  if (!bytes) return ErrorText{std::move(bytes).error()};
  return Value::bytes(std::move(*bytes));
}

// The raw decoder's name is the label without "_text".
Expected<Value> decode_text(NativeCall& call, const Decoder& decoder) {
  auto bytes = decode(call, decoder);
  if (!bytes) return ErrorText{std::move(bytes).error()};
  // Only whether there is a fault matters here; its position counts decoded bytes and isn't
  // reported.
  if (utf8_fault(*bytes)) {
    std::string_view raw = call.label();
    // Cuts the five characters of "_text", so a label ending in hex_decode_text becomes one ending
    // in hex_decode. A row given to decode_text must therefore carry that ending.
    raw.remove_suffix(5);
    return call.fail("the decoded bytes aren't valid UTF-8 - decode with " + std::string(raw) + " for raw bytes");
  }
  return Value::string(*bytes);
}

Expected<Value> url_encode(NativeCall& call) {
  auto text = call.string(0, kText);
  if (!text) return ErrorText{std::move(text).error()};
  return Value::string(percent_encode(*text));
}

Expected<Value> url_decode(NativeCall& call) {
  auto text = call.string(0, kText);
  if (!text) return ErrorText{std::move(text).error()};
  // percent_decode returns a plain string and reports no error, so invalid UTF-8 in the decoded
  // bytes is the one failure left to check.
  std::string decoded = percent_decode(*text);
  if (auto fault = utf8_fault(decoded)) return call.fail(*fault);
  return Value::string(decoded);
}

constexpr NativeTableRow<Encoder> kBase64Encode[] = {{"base64_encode", [](std::string_view bytes) { return encode_base64(bytes); }}};
constexpr NativeTableRow<Decoder> kBase64Decode[] = {{"base64_decode", decode_base64_strict}};
// The same codec as the row above: both functions refuse the same malformed text and differ only
// in what becomes of the bytes.
constexpr NativeTableRow<Decoder> kBase64DecodeText[] = {{"base64_decode_text", decode_base64_strict}};
constexpr NativeTableRow<Encoder> kHexEncode[] = {{"hex_encode", hex_lower}};
constexpr NativeTableRow<Decoder> kHexDecode[] = {{"hex_decode", hex_decode_pairs}};
constexpr NativeTableRow<Decoder> kHexDecodeText[] = {{"hex_decode_text", hex_decode_pairs}};

}  // namespace

void module_init_encoding(ValueMap& exports) {
  ExportBuilder encoding(exports, "encoding", InternalNames::AsExported);
  encoding.functions(kBase64Encode, 1, encode);
  encoding.functions(kBase64Decode, 1, decode_bytes);
  encoding.functions(kBase64DecodeText, 1, decode_text);
  encoding.functions(kHexEncode, 1, encode);
  encoding.functions(kHexDecode, 1, decode_bytes);
  encoding.functions(kHexDecodeText, 1, decode_text);
  encoding.function("url_encode", 1, url_encode);
  encoding.function("url_decode", 1, url_decode);
}

}  // namespace vemo
