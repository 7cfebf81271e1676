// Archives built whole in memory with every choice that could vary fixed (order, method,
// times, modes), so the same entries always give the same bytes.
#pragma once

#include <string>
#include <vector>

#include "support/expected.h"

namespace vemo {

struct ZipEntry {
  std::string name;  // "/" between directories, no leading "/"
  std::string data;
};

// Deflated at level 6, dated 1980-01-01 00:00:00, mode 0100644, in the order given. No
// directory entries, no ZIP64: an entry of 4 GiB or more and a repeated name are refused
// with "zip: ..." errors.
Expected<std::string> build_zip(const std::vector<ZipEntry>& entries);

}  // namespace vemo
