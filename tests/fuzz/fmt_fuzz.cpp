// libFuzzer target over the formatter: whatever parses formats and keeps what
// format_check.h names (the tree, its own output on a second run, every comment).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "format_check.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  // `vemo fmt` refuses a file that is not UTF-8 before the printer sees it.
  if (!vemo::utf8_valid(source)) return 0;
  const vemo::fuzz::FormatCheck check = vemo::fuzz::check_format(source);
  if (check.verdict != vemo::fuzz::FormatCheck::Verdict::Broken) return 0;
  std::fprintf(stderr, "fmt_fuzz: %s", check.detail.c_str());
  std::abort();
}
