// std.image: images in and out of files and byte strings, held under handles, cropped and
// resized. The pixels live in image_table; each body looks its image up, lets the lock go
// and works on its own reference.
#include "image/image_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "image/codec.h"
#include "image/formats.h"
#include "image/image_table.h"
#include "image/resample.h"
#include "native/confined_files.h"
#include "native/exports.h"
#include "support/ascii.h"
#include "support/fd_io.h"
#include "support/files.h"
#include "support/system_text.h"

namespace vemo {
namespace {

constexpr std::string_view kHandle = "an image handle";
constexpr std::string_view kPath = "a path string";

// The shared first step of every body that takes a handle. A null reference from the table becomes
// a failure here, so once a caller has checked the result, `**image` always reaches a real image.
// The caller must keep that result in a local for as long as it uses the pixels, since it is what
// holds the reference.
Expected<ImageRef> lookup(const NativeCall& call) {
  auto id = call.handle(0, kHandle);
  if (!id) return ErrorText{std::move(id).error()};
  ImageRef image = image_table().find(*id);
  if (!image) return call.fail("unknown or freed image handle");
  return image;
}

// A size or coordinate: an Int that fits 32 bits unsigned, named by its 1-based position.
Expected<uint32_t> size_arg(const NativeCall& call, size_t i) {
  // `i` counts from zero but the message counts from one: a bad width in image_resize is read with
  // i = 1 and reported as position 2.
  const std::string what = "a non-negative integer at position " + std::to_string(i + 1);
  auto v = call.integer_in(i, 0, UINT32_MAX, what);
  if (!v) return ErrorText{std::move(v).error()};
  // The range check above makes this narrowing lossless.
  return static_cast<uint32_t>(*v);
}

std::string dimensions_text(uint64_t width, uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Any format but the two is an error here, which image_decode relies on: it passes on whatever
// format_of_content recognises.
Expected<StoredImage> decode_as(FormatName format, std::string_view bytes) {
  if (format == kPng) return decode_png(bytes);
  if (format == kJpeg) return decode_jpeg(bytes);
  return error_text(unsupported_format_text(format, false));
}

// Whatever isn't PNG is written as JPEG, so callers must rule out other formats first;
// image_encode and image_save both do.
Expected<std::string> encode_as(FormatName format, const StoredImage& image) {
  return format == kPng ? encode_png(image) : encode_jpeg(image);
}

// The format comes from the bytes themselves, as there is no name to go by. Unrecognised content
// and a failed decode share one message prefix.
Expected<Value> image_decode(NativeCall& call) {
  auto bytes = call.tagged(0, Tag::Bytes, "bytes (an encoded PNG or JPEG)");
  if (!bytes) return ErrorText{std::move(bytes).error()};
  const std::string& data = (*bytes)->as_bytes();
  auto format = format_of_content(data);
  // Both arms must have one type, so the format error is wrapped as a failed image and the single
  // check below handles either case.
  auto image = format ? decode_as(*format, data) : Expected<StoredImage>(ErrorText{format.error()});
  if (!image) return call.fail("not a valid image: " + image.error());
  return Value::integer(store_image(std::move(*image)));
}

Expected<Value> image_load(NativeCall& call) {
  auto given = call.string(0, kPath);
  if (!given) return ErrorText{std::move(given).error()};
  const std::string path(*given);
  auto fail = [&](const std::string& reason) { return call.fail(cant_text("open", path, reason)); };
  // Opened before the extension is judged, so a missing file says so whatever its name.
  auto opened = open_confined(call, "fs:read", path, O_RDONLY);
  // Two kinds of failure: an error here is already a complete message, such as a missing grant,
  // and is passed on untouched. A failed open instead gives a bad descriptor with its reason in
  // errno, which must be read before another call can overwrite it.
  if (!opened) return ErrorText{std::move(opened).error()};
  UniqueFd fd(*opened);
  if (!fd.ok()) return fail(path_error_text(path, errno));
  auto format = format_of_path(path);
  if (!format) return fail(format.error());
  // Refused before the read, so a file of another format is never pulled into memory.
  if (*format != kPng && *format != kJpeg) return fail(unsupported_format_text(*format, false));
  std::string bytes;
  if (int err = read_whole_fd(fd.get(), bytes); err != 0) return fail(os_error_text(err));
  // The bytes are all in memory by now, so the descriptor isn't held through a long decode.
  fd.close();
  // The extension picks the decoder, unlike in image_decode: JPEG bytes in a file named .png go to
  // the PNG decoder.
  auto image = decode_as(*format, bytes);
  if (!image) return fail(image.error());
  return Value::integer(store_image(std::move(*image)));
}

Expected<Value> image_width(NativeCall& call) {
  auto image = lookup(call);
  if (!image) return ErrorText{std::move(image).error()};
  return Value::integer((*image)->width);
}

Expected<Value> image_height(NativeCall& call) {
  auto image = lookup(call);
  if (!image) return ErrorText{std::move(image).error()};
  return Value::integer((*image)->height);
}

Expected<Value> image_dimensions(NativeCall& call) {
  auto image = lookup(call);
  if (!image) return ErrorText{std::move(image).error()};
  return Value::list({Value::integer((*image)->width), Value::integer((*image)->height)});
}

// Past half the machine's memory a result could only end in the allocator aborting or the
// process being killed, so the call fails first.
bool fits_in_memory(uint64_t bytes) {
  // Worked out on the first call and kept for the life of the process.
  static const uint64_t limit = [] {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    // When sysconf can't tell, 8 GiB is assumed, which makes the limit 4 GiB. The product is taken
    // in 64 bits so it can't wrap where long is narrower.
    uint64_t total = pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
                                                : uint64_t{8} << 30;
    return total / 2;
  }();
  // An estimate of zero is refused too, not taken as a resize that costs nothing.
  return bytes != 0 && bytes <= limit;
}

Expected<Value> image_resize(NativeCall& call) {
  auto image = lookup(call);
  if (!image) return ErrorText{std::move(image).error()};
  auto width = size_arg(call, 1);
  if (!width) return ErrorText{std::move(width).error()};
  auto height = size_arg(call, 2);
  if (!height) return ErrorText{std::move(height).error()};
  // Only the target must have pixels; the source may be empty, since a crop can produce one.
  if (*width == 0 || *height == 0) return call.fail("width and height must be positive");
  const StoredImage& source = **image;
  // This has to come before resize_image, which does the allocating.
  if (!fits_in_memory(resize_memory(source, *width, *height)))
    return call.fail("a resize to " + dimensions_text(*width, *height) + " does not fit in memory");
  // The result gets a handle of its own and the source stays live under the old one, so a script
  // frees each separately.
  return Value::integer(store_image(resize_image(source, *width, *height)));
}

Expected<Value> image_crop(NativeCall& call) {
  auto image = lookup(call);
  if (!image) return ErrorText{std::move(image).error()};
  uint32_t region[4];
  for (size_t i = 0; i < 4; ++i) {
    auto v = size_arg(call, i + 1);
    if (!v) return ErrorText{std::move(v).error()};
    region[i] = *v;
  }
  // The order of the script's arguments after the handle: left, top, width, height.
  const auto [x, y, width, height] = region;
  const StoredImage& source = **image;
  // Added in 64 bits because a 32-bit sum could wrap: x = 4294967295 with width 2 would become 1
  // and pass. Touching the edge is allowed, so on an image 3 wide, x = 3 with width 0 gives an
  // empty image, not an error.
  if (uint64_t{x} + width > source.width || uint64_t{y} + height > source.height) {
    return call.fail("region (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                     dimensions_text(width, height) + ") is out of bounds for a " +
                     dimensions_text(source.width, source.height) + " image");
  }
  return Value::integer(store_image(crop_image(source, x, y, width, height)));
}

Expected<Value> image_encode(NativeCall& call) {
  auto image = lookup(call);
  if (!image) return ErrorText{std::move(image).error()};
  auto given = call.string(1, "a format string (\"png\" or \"jpeg\")");
  if (!given) return ErrorText{std::move(given).error()};
  // Case doesn't matter, so "PNG" works, and the error below shows the name in lower case.
  const std::string format = ascii_lower(*given);
  FormatName chosen;
  if (format == "png")
    chosen = kPng;
  else if (format == "jpeg" || format == "jpg")
    chosen = kJpeg;
  else
    return call.fail("unsupported format '" + format + "' (use \"png\" or \"jpeg\")");
  auto bytes = encode_as(chosen, **image);
  if (!bytes) return call.fail(bytes.error());
  return Value::bytes(std::move(*bytes));
}

Expected<Value> image_save(NativeCall& call) {
  auto image = lookup(call);
  if (!image) return ErrorText{std::move(image).error()};
  auto given = call.string(1, kPath);
  if (!given) return ErrorText{std::move(given).error()};
  const std::string path(*given);
  auto fail = [&](const std::string& reason) { return call.fail(cant_text("write", path, reason)); };
  // Everything that can fail before the file is touched is settled first, so a refused
  // save leaves an existing file as it was.
  if (path.find('\0') != std::string::npos) return fail(std::string(kNulInPathText));
  auto format = format_of_path(path);
  if (!format) return fail(format.error());
  if (*format != kPng && *format != kJpeg) return fail(unsupported_format_text(*format, true));
  // The whole file is built in memory first, so an encoder failure never leaves a partial file
  // behind.
  auto bytes = encode_as(*format, **image);
  if (!bytes) return fail(bytes.error());
  // The "fs:write" grant is checked in here, so a bad extension or a failed encode is reported
  // ahead of a missing grant.
  auto written = write_file(call, path, *bytes, WriteMode::Replace, plain_failure(call, path));
  if (!written) return ErrorText{std::move(written).error()};
  return Value();
}

// Never fails: a handle that is missing, of another kind, unknown or already freed is
// simply nothing to free.
Expected<Value> image_free(NativeCall& call) {
  // The argument's presence and kind are tested before it is read, which is what lets any other
  // value pass quietly.
  if (call.has(0) && call.arg(0).is_int()) image_table().remove(call.arg(0).as_int());
  return Value();
}

}  // namespace

void module_init_image(ValueMap& exports) {
  // This name is the prefix scripts see in errors, as in "image.load: can't open ...".
  ExportBuilder image(exports, "image");
  // The number is how many arguments the function takes, handle included: crop's 5 are the handle
  // and four region values. It must agree with the positions the body reads.
  image.function("decode", 1, image_decode);
  image.function("load", 1, image_load);
  image.function("width", 1, image_width);
  image.function("height", 1, image_height);
  image.function("dimensions", 1, image_dimensions);
  image.function("resize", 3, image_resize);
  image.function("crop", 5, image_crop);
  image.function("encode", 2, image_encode);
  image.function("save", 2, image_save);
  image.function("free", 1, image_free);
}

}  // namespace vemo
