#include "image/image_table.h"

namespace vemo {

HandleTable<const StoredImage>& image_table() {
  // Lookups that fail give the module's own text, never the table's.
  static HandleTable<const StoredImage> table("image", "is unknown or freed");
  return table;
}

int64_t store_image(StoredImage image) {
  return static_cast<int64_t>(image_table().add(std::make_shared<const StoredImage>(std::move(image))));
}

}  // namespace vemo
