// libpng reports a failure by calling back and never returning: the callback longjmps to
// the setjmp in read_png or write_png. So those two functions hold no object with a
// destructor, and everything they fill lives in the caller's frame, defined after a jump.
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "image/codec.h"
#include "image/formats.h"

namespace vemo {
namespace {

struct PngIo {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  std::string* out = nullptr;
  std::jmp_buf jump;
  char message[256] = {};
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
  std::snprintf(io->message, sizeof io->message, "%s", text);
  std::longjmp(io->jump, 1);
}

// Damage libpng can read past (a bad ancillary chunk) is no reason to refuse the image.
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep dest, size_t n) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  if (n > io->size - io->pos) png_error(png, "unexpected end of file");
  std::memcpy(dest, io->data + io->pos, n);
  io->pos += n;
}

void write_bytes(png_structp png, png_bytep data, size_t n) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    io->out->append(reinterpret_cast<const char*>(data), n);
  } catch (const std::exception&) {
    stored = false;
  }
  if (!stored) png_error(png, "not enough memory");
}

void flush_nothing(png_structp) {}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

struct Structs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool reading = true;
  ~Structs() {
    if (reading)
      png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    else
      png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

enum class Read { Done, Failed, OverLimit };

Read read_png(png_structp png, png_infop info, PngIo& io, StoredImage& out, uint64_t limit) {
  if (setjmp(io.jump)) return Read::Failed;
  // PNG's own limit, not libpng's smaller default: the pixel buffer's size is what counts.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Metadata is never applied, so it is not even parsed; tRNS and PLTE stay.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_read_fn(png, &io, read_bytes);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &color, nullptr, nullptr, nullptr);
  // The layout the transforms below deliver, judged here: libpng sizes its own row buffers
  // as soon as it learns the transforms, and those alone may be far past the limit.
  const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const unsigned colour_channels = (color & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  const unsigned alpha = (color & PNG_COLOR_MASK_ALPHA) || transparent ? 1 : 0;
  const Layout layout = layout_of(colour_channels + alpha, depth == 16 ? 2 : 1);
  const uint64_t need = pixel_bytes(width, height, layout);
  if (need == 0 || need > limit) return Read::OverLimit;
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparent) png_set_tRNS_to_alpha(png);
  if (depth == 16 && kLittleEndian) png_set_swap(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const unsigned sample = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  if (png_get_channels(png, info) != layout_channels(layout) || sample != layout_sample_bytes(layout))
    png_error(png, "unsupported colour type");
  out = StoredImage::make(layout, width, height);
  const size_t row = out.row_bytes();
  if (png_get_rowbytes(png, info) != row) png_error(png, "unexpected row size");
  // Row by row, every pass over the same rows: no table of row pointers as long as the
  // image is tall.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out.pixels.get() + y * row, nullptr);
  return Read::Done;
}

bool write_png(png_structp png, png_infop info, PngIo& io, const StoredImage& image) {
  if (setjmp(io.jump)) return false;
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_write_fn(png, &io, write_bytes, flush_nothing);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  static constexpr int kColour[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGB_ALPHA};
  const int depth = image.sample_bytes() == 2 ? 16 : 8;
  png_set_IHDR(png, info, image.width, image.height, depth, kColour[image.channels() - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (depth == 16 && kLittleEndian) png_set_swap(png);
  const size_t row = image.row_bytes();
  for (uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.pixels.get() + y * row);
  png_write_end(png, nullptr);
  return true;
}

std::string format_error(const char* detail) { return std::string("Format error decoding Png: ") + detail; }

}  // namespace

Expected<StoredImage> decode_png(std::string_view bytes, uint64_t limit) {
  PngIo io;
  io.data = reinterpret_cast<const uint8_t*>(bytes.data());
  io.size = bytes.size();
  Structs s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
  if (!s.png) return error_text(format_error("not enough memory"));
  s.info = png_create_info_struct(s.png);
  if (!s.info) return error_text(format_error("not enough memory"));
  StoredImage image;
  switch (read_png(s.png, s.info, io, image, limit)) {
    case Read::Done: return image;
    case Read::OverLimit: return error_text(std::string(kMemoryLimitText));
    case Read::Failed: break;
  }
  // Data that is no PNG at all (a prefix of the signature is a cut-off PNG) is told as such.
  if (png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, std::min<size_t>(bytes.size(), 8)) != 0)
    return error_text(format_error(foreign_content_text(kPng, bytes).c_str()));
  return error_text(format_error(io.message));
}

Expected<std::string> encode_png(const StoredImage& image) {
  const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
  if (image.width == 0 || image.height == 0) return error_text("a " + size + " image has no pixels to encode");
  if (image.width > PNG_UINT_31_MAX || image.height > PNG_UINT_31_MAX)
    return error_text("a " + size + " image is too large for PNG");
  std::string out;
  PngIo io;
  io.out = &out;
  Structs s;
  s.reading = false;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
  if (!s.png) return error_text("not enough memory");
  s.info = png_create_info_struct(s.png);
  if (!s.info) return error_text("not enough memory");
  if (!write_png(s.png, s.info, io, image)) return error_text(io.message);
  return out;
}

}  // namespace vemo
