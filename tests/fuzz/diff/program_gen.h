// Random well-formed Vemo programs for the differential fuzzer. A seed gives one program,
// the same on every machine; every program terminates (loops and recursion are bounded
// by literals) and keeps its values small (a value that may have grown is never built
// into another).
#pragma once

#include <cstdint>
#include <string>

namespace vemo::fuzz {

std::string generate_program(uint64_t seed);

}  // namespace vemo::fuzz
