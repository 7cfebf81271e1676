// libFuzzer target over `vemo fix --migrate` with programs built from the grammar in the
// forms a migration rewrites: the input's bytes pick the productions of a program with
// lambdas in the old bar form wherever an expression may stand and in the holes of every
// form of string (commented_program_gen.h), and the migration must keep what
// migrate_check.h names: a text that parses, as the same program, with no bar lambda left.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commented_program_gen.h"
#include "migrate_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string program =
      vemo::fuzz::generate_program_with_old_forms(std::string_view(reinterpret_cast<const char*>(data), size));
  const vemo::fuzz::MigrateCheck check = vemo::fuzz::check_migration(program);
  switch (check.verdict) {
    case vemo::fuzz::MigrateCheck::Verdict::Holds:
      return 0;
    case vemo::fuzz::MigrateCheck::Verdict::Unreadable:
      std::fprintf(stderr, "migrate_gen_fuzz: the generated program does not parse: %s\n--- program:\n%s--- end\n",
                   check.detail.c_str(), program.c_str());
      std::abort();
    case vemo::fuzz::MigrateCheck::Verdict::Broken:
      std::fprintf(stderr, "migrate_gen_fuzz: %s", check.detail.c_str());
      std::abort();
  }
  return 0;
}
