// What the two engines may legitimately disagree on, and the comparison of their runs.
#pragma once

#include <string>

#include "engines.h"

namespace vemo::fuzz {

enum class Verdict {
  Agree,
  Refused,  // the compiler refuses the program before it starts, as it may
  Diverge,
};

struct Comparison {
  Verdict verdict = Verdict::Agree;
  std::string detail;  // what differs, or the refusal
};

// An uncaught runtime error reduced to its message. The engines stamp an error with
// different places (the failing expression's in the tree-walker, the failing
// instruction's in the machine), and build its call stack differently: the tree-walker
// names a frame after the callee's expression and pushes it before the argument count is
// checked, the machine names it after the compiled function and pushes it only once the
// call is entered. The error of a module whose load failed, nested in the message, is
// reduced the same way. Any other text is returned unchanged.
std::string normalise_error(const std::string& text);

// Whether a compile error is one of the compiler's refusals of a program that the
// tree-walker still starts.
bool legitimate_refusal(const std::string& message);

Comparison compare_runs(const EngineRun& tree, const EngineRun& vm);

}  // namespace vemo::fuzz
