// What `vemo fix --migrate` must give any program it is given: a text that still parses,
// reads as the same program (the shape the formatter prints, in which `const` and `let`,
// and the two lambda forms, are one), keeps every comment and holds no lambda in the old
// `|params| body` form, not even in the hole of a string, a template or a sql block. The
// fuzzer and the tests over generated programs share it.
#pragma once

#include <string>
#include <string_view>

namespace vemo::fuzz {

struct MigrateCheck {
  enum class Verdict {
    Holds,
    Unreadable,  // the source itself does not lex or parse; `detail` says why
    Broken,      // a property fails; `detail` says which, with both texts
  };
  Verdict verdict = Verdict::Holds;
  std::string detail;
};

// The codemods `vemo fix --migrate` runs by default, in its order.
MigrateCheck check_migration(std::string_view source);

}  // namespace vemo::fuzz
