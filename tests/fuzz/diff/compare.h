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

// Whether a compile error is one of the compiler's refusals of a program that the
// tree-walker still starts.
bool legitimate_refusal(const std::string& message);

// Output, exit status and the whole text of an uncaught error must be the same: its
// message, its place and every call of its stack.
Comparison compare_runs(const EngineRun& tree, const EngineRun& vm);

}  // namespace vemo::fuzz
