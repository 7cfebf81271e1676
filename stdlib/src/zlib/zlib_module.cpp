/*
 * Exposes the codec to scripts as four functions: gzip, deflate, gunzip and inflate. The two
 * compressors share one native function, compress, which gets the codec routine to run from its
 * table row. Each function reads its arguments, calls the codec and wraps the result as bytes. A
 * std::bad_alloc from the codec is not caught here and passes to the caller.
 */
#include "zlib/zlib_module.h"

#include <utility>

#include "native/exports.h"
#include "support/deflate_codec.h"

namespace vemo {
namespace {

constexpr std::string_view kData = "bytes or a string";
constexpr std::string_view kCompressed = "bytes (a compressed stream)";

Expected<int> level_arg(NativeCall& call) {
  const Value* level = call.optional(1);
  // Without a level, 6 is used, so gzip(data) and gzip(data, 6) give the same bytes.
  if (!level) return 6;
  // The type test has to come first, as as_int is meant for integers.
  if (!level->is_int() || level->as_int() < 0 || level->as_int() > 9)
    return call.fail("compression level must be an integer 0-9");
  return static_cast<int>(level->as_int());
}

using Compressor = Expected<std::string> (*)(std::string_view data, int level);

// Needed because deflate_raw has four parameters, and default arguments do not carry over to a
// function pointer.
Expected<std::string> deflate_only(std::string_view data, int level) { return deflate_raw(data, level); }

Expected<Value> compress(NativeCall& call, const Compressor& compressor) {
  auto data = call.data(0, kData);
  // An argument error is passed on as it stands, while a codec error goes through call.fail.
  if (!data) return ErrorText{std::move(data).error()};
  auto level = level_arg(call);
  if (!level) return ErrorText{std::move(level).error()};
  auto out = compressor(*data, *level);
  if (!out) return call.fail(out.error());
  return Value::bytes(std::move(*out));
}

Expected<Value> inflate(NativeCall& call) {
  auto data = call.bytes(0, kCompressed);
  if (!data) return ErrorText{std::move(data).error()};
  auto out = inflate_raw(*data, default_output_budget());
  if (!out) return call.fail("not a valid deflate stream: " + out.error());
  return Value::bytes(std::move(out->data));
}

Expected<Value> gunzip(NativeCall& call) {
  auto data = call.bytes(0, kCompressed);
  if (!data) return ErrorText{std::move(data).error()};
  auto out = gunzip_member(*data, default_output_budget());
  if (!out) return call.fail("not a valid gzip stream: " + out.error());
  return Value::bytes(std::move(*out));
}

// The second field of a row reaches compress as its `compressor`, so it must have the Compressor
// signature.
constexpr NativeTableRow<Compressor> kGzip[] = {{"gzip", gzip_member}};
constexpr NativeTableRow<Compressor> kDeflate[] = {{"deflate", deflate_only}};

}  // namespace

void module_init_zlib(ValueMap& exports) {
  ExportBuilder zlib(exports, "zlib");
  zlib.functions(kGzip, 1, compress);
  zlib.function("gunzip", 1, gunzip);
  zlib.functions(kDeflate, 1, compress);
  zlib.function("inflate", 1, inflate);
}

}  // namespace vemo
