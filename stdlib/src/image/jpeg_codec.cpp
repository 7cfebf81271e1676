// libjpeg's errors end in error_exit, which must not return: it longjmps to the setjmp in
// read_jpeg or write_jpeg. Those two hold no object with a destructor, and everything they
// fill lives in the caller's frame, defined after a jump.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "image/codec.h"
#include "image/formats.h"

namespace vemo {
namespace {

// A progressive file may repeat its scans without end, each costing a pass over the
// whole image; real encoders write a dozen or so.
constexpr int kMaxScans = 500;

struct JpegErrors {
  jpeg_error_mgr mgr;  // first: the library hands back a pointer to it
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Damage the decoder can read past is tolerated, but image data that ends early, at the
// end of the file or at a marker, would come out grey below the cut: that is a failure,
// not an image. A frame header that claims far more than the data holds ends here too,
// at the first missing block rather than after the whole claimed size was decoded.
void on_message(j_common_ptr c, int level) {
  if (level < 0 && (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER)) on_error(c);
}

void on_progress(j_common_ptr c) {
  if (!c->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number <= kMaxScans) return;
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxScans);
  std::longjmp(e->jump, 1);
}

void init_errors(JpegErrors& e) {
  jpeg_std_error(&e.mgr);
  e.mgr.error_exit = on_error;
  e.mgr.emit_message = on_message;
  e.progress = {};
  e.progress.progress_monitor = on_progress;
  e.message[0] = '\0';
}

struct Decompress {
  jpeg_decompress_struct d{};
  ~Decompress() { jpeg_destroy_decompress(&d); }
};

struct Compress {
  jpeg_compress_struct c{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~Compress() {
    jpeg_destroy_compress(&c);
    std::free(buffer);
  }
};

enum class Read { Done, Failed, OverLimit };

// CMYK as Adobe's encoders store it, inverted, turned into RGB.
void cmyk_to_rgb(const uint8_t* in, uint8_t* out, uint32_t width, bool inverted) {
  for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned k = inverted ? in[3] : 255u - in[3];
    for (int i = 0; i < 3; ++i) {
      unsigned c = inverted ? in[i] : 255u - in[i];
      out[i] = static_cast<uint8_t>((c * k + 127) / 255);
    }
  }
}

Read read_jpeg(jpeg_decompress_struct& d, JpegErrors& errors, std::string_view bytes, StoredImage& out,
               std::unique_ptr<uint8_t[]>& cmyk_row, uint64_t limit) {
  if (setjmp(errors.jump)) {
    const int code = errors.mgr.msg_code;
    return code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY ? Read::OverLimit : Read::Failed;
  }
  d.err = &errors.mgr;
  jpeg_create_decompress(&d);
  d.progress = &errors.progress;
  d.mem->max_memory_to_use = static_cast<long>(limit);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  const bool gray = d.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  d.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_calc_output_dimensions(&d);
  const Layout layout = gray ? Layout::Gray8 : Layout::Rgb8;
  const uint64_t need = pixel_bytes(d.output_width, d.output_height, layout);
  if (need == 0 || need > limit) return Read::OverLimit;
  // What the output leaves of the limit is all the decoder may keep besides: a
  // progressive or multi-scan file holds the whole image's coefficients, and where they
  // do not fit it asks for backing store, which fails. (0 would mean no limit.)
  d.mem->max_memory_to_use = static_cast<long>(std::max<uint64_t>(limit - need, 1));
  jpeg_start_decompress(&d);
  out = StoredImage::make(layout, d.output_width, d.output_height);
  if (cmyk) cmyk_row = std::make_unique_for_overwrite<uint8_t[]>(size_t{d.output_width} * 4);
  const size_t row = out.row_bytes();
  while (d.output_scanline < d.output_height) {
    uint8_t* dest = out.pixels.get() + d.output_scanline * row;
    if (cmyk) {
      JSAMPROW line = cmyk_row.get();
      if (jpeg_read_scanlines(&d, &line, 1) != 1) ERREXIT(&d, JERR_BAD_STATE);
      cmyk_to_rgb(cmyk_row.get(), dest, d.output_width, d.saw_Adobe_marker);
      continue;
    }
    JSAMPROW lines[16];
    const JDIMENSION left = d.output_height - d.output_scanline;
    const JDIMENSION count = left < 16 ? left : 16;
    for (JDIMENSION i = 0; i < count; ++i) lines[i] = dest + i * row;
    if (jpeg_read_scanlines(&d, lines, count) == 0) ERREXIT(&d, JERR_BAD_STATE);
  }
  return Read::Done;
}

// A row of any layout as the 8-bit grey or RGB samples the encoder takes.
void narrow_row(const StoredImage& image, const uint8_t* in, uint8_t* out, unsigned keep) {
  const size_t channels = image.channels();
  const bool wide = image.sample_bytes() == 2;
  for (uint32_t x = 0; x < image.width; ++x) {
    for (unsigned c = 0; c < keep; ++c) {
      const size_t i = x * channels + c;
      out[x * keep + c] = wide ? static_cast<uint8_t>((load16(in + 2 * i) * 255u + 32767u) / 65535u) : in[i];
    }
  }
}

bool write_jpeg(Compress& w, JpegErrors& errors, const StoredImage& image, std::unique_ptr<uint8_t[]>& narrow) {
  if (setjmp(errors.jump)) return false;
  jpeg_compress_struct& c = w.c;
  c.err = &errors.mgr;
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &w.buffer, &w.size);
  const bool gray = image.channels() <= 2;
  const unsigned keep = gray ? 1 : 3;
  c.image_width = image.width;
  c.image_height = image.height;
  c.input_components = static_cast<int>(keep);
  c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  for (int i = 0; i < c.num_components; ++i) {
    c.comp_info[i].h_samp_factor = 1;
    c.comp_info[i].v_samp_factor = 1;
  }
  const bool as_is = image.layout == Layout::Gray8 || image.layout == Layout::Rgb8;
  if (!as_is) narrow = std::make_unique_for_overwrite<uint8_t[]>(size_t{image.width} * keep);
  jpeg_start_compress(&c, TRUE);
  const size_t row = image.row_bytes();
  while (c.next_scanline < c.image_height) {
    uint8_t* in = image.pixels.get() + c.next_scanline * row;
    if (!as_is) {
      narrow_row(image, in, narrow.get(), keep);
      in = narrow.get();
    }
    JSAMPROW line = in;
    jpeg_write_scanlines(&c, &line, 1);
  }
  jpeg_finish_compress(&c);
  return true;
}

}  // namespace

Expected<StoredImage> decode_jpeg(std::string_view bytes, uint64_t limit) {
  JpegErrors errors;
  init_errors(errors);
  Decompress d;
  StoredImage image;
  std::unique_ptr<uint8_t[]> cmyk_row;
  switch (read_jpeg(d.d, errors, bytes, image, cmyk_row, limit)) {
    case Read::Done: return image;
    case Read::OverLimit: return error_text(std::string(kMemoryLimitText));
    case Read::Failed: break;
  }
  // libjpeg's own words for data that is no JPEG at all name only two bytes in hex.
  const int code = errors.mgr.msg_code;
  const bool foreign = code == JERR_NO_SOI || code == JERR_INPUT_EMPTY;
  const std::string detail = foreign ? foreign_content_text(kJpeg, bytes) : errors.message;
  return error_text("Format error decoding Jpeg: " + detail);
}

Expected<std::string> encode_jpeg(const StoredImage& image) {
  const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
  if (image.width == 0 || image.height == 0) return error_text("a " + size + " image has no pixels to encode");
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
    return error_text("a " + size + " image is too large for JPEG (at most " + std::to_string(JPEG_MAX_DIMENSION) +
                      " pixels a side)");
  JpegErrors errors;
  init_errors(errors);
  Compress w;
  std::unique_ptr<uint8_t[]> narrow;
  if (!write_jpeg(w, errors, image, narrow)) return error_text(errors.message);
  return std::string(reinterpret_cast<const char*>(w.buffer), w.size);
}

}  // namespace vemo
