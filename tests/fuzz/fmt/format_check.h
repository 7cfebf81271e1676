// What the formatter must keep of any program it is given: the formatted text parses to the
// same tree (positions and spelling aside), formatting it again changes nothing, and it
// holds the same comments, each as often as the source did, with its text and its kind
// (`#` or `##`). The fuzzers and the tests over the repository's programs share it.
#pragma once

#include <string>
#include <string_view>

#include "formatter/format_source.h"
#include "support/expected.h"

namespace vemo::fuzz {

struct FormatCheck {
  enum class Verdict {
    Holds,
    Unreadable,  // the source itself does not lex or parse; `detail` says why
    Broken,      // a property fails, or the formatter refused; `detail` says which
  };
  Verdict verdict = Verdict::Holds;
  std::string detail;
};

// The formatter checked: `format_source`, or in the checker's own tests one with a known fault.
using Formatter = Expected<std::string> (*)(std::string_view source);

FormatCheck check_format(std::string_view source, Formatter format = format_source);

}  // namespace vemo::fuzz
