// libFuzzer target over the formatter with programs built from the grammar: the input's
// bytes pick the productions of a program with comments everywhere a line may end
// (commented_program_gen.h), and the formatter must keep what format_check.h names: the
// tree, its own output on a second run, and every comment with its text and kind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commented_program_gen.h"
#include "format_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string program =
      vemo::fuzz::generate_commented_program(std::string_view(reinterpret_cast<const char*>(data), size));
  const vemo::fuzz::FormatCheck check = vemo::fuzz::check_format(program);
  switch (check.verdict) {
    case vemo::fuzz::FormatCheck::Verdict::Holds:
      return 0;
    case vemo::fuzz::FormatCheck::Verdict::Unreadable:
      std::fprintf(stderr, "fmt_gen_fuzz: the generated program does not parse: %s\n--- program:\n%s--- end\n",
                   check.detail.c_str(), program.c_str());
      std::abort();
    case vemo::fuzz::FormatCheck::Verdict::Broken:
      std::fprintf(stderr, "fmt_gen_fuzz: %s", check.detail.c_str());
      std::abort();
  }
  return 0;
}
