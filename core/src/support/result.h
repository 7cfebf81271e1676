// The front end's names for the value-or-error-text result of the layers below the
// evaluator.
#pragma once

#include "support/expected.h"

namespace vemo {

template <typename T>
using Result = Expected<T>;
using Failure = ErrorText;

}  // namespace vemo
