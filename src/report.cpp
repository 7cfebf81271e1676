/*
 * Writes the given bytes and a newline to standard error.
 */
#include "report.h"

#include <cstdio>

namespace vemo {

void report_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace vemo
