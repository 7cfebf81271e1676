// libFuzzer target over the image decoders: any bytes through the PNG and the JPEG decoder
// must give an image or a reason, never a crash, a hang or a buffer beyond the limit. A
// decoded image goes on through both encoders and a resize, which must take it whatever
// its layout and size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image/codec.h"
#include "image/resample.h"

namespace {

// Far below the module's own, so that one input stays quick and small under the sanitizers.
constexpr uint64_t kLimit = uint64_t{16} << 20;

void use(const vemo::Expected<vemo::StoredImage>& decoded) {
  if (!decoded) {
    if (decoded.error().empty()) std::abort();
    return;
  }
  const vemo::StoredImage& image = *decoded;
  if (image.width == 0 || image.height == 0) std::abort();
  auto png = vemo::encode_png(image);
  if (!png) std::abort();
  auto back = vemo::decode_png(*png, kLimit);
  if (!back || back->layout != image.layout || back->size() != image.size()) std::abort();
  (void)vemo::encode_jpeg(image);
  vemo::resize_image(image, image.width % 7 + 1, image.height % 5 + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  use(vemo::decode_png(bytes, kLimit));
  use(vemo::decode_jpeg(bytes, kLimit));
  return 0;
}
