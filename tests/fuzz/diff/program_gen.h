// Random well-formed Vemo programs for the differential fuzzer. A seed gives one program,
// the same on every machine; every program terminates (loops and recursion are bounded
// by literals) and keeps its values small (a value that may have grown is never built
// into another).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vemo::fuzz {

std::string generate_program(uint64_t seed);

// The program of a seed as another form rewrites it (split_forms.h): its references to
// what moves into a module marked, the lines of the declarations that move (first, end
// exclusive, from 0), and the names an import of them selects. Nothing moves (`moved`
// empty) where the program rebinds a builtin or a constructor.
struct MarkedProgram {
  std::string text;
  std::vector<std::pair<size_t, size_t>> moved;
  std::vector<std::string> names;
};
MarkedProgram generate_marked_program(uint64_t seed);
// The text with its marks taken out: the program as `generate_program` gives it.
std::string without_marks(std::string text);

struct GeneratedFile {
  std::string name;  // a file name, beside the program
  std::string text;
};

// A seed's program and the script modules it imports, which lie beside it: none for
// most seeds (the program is then `generate_program`'s), else one or two, each importing
// the next, the program calling what they export.
struct GeneratedProgram {
  std::string main;
  std::vector<GeneratedFile> modules;
};
GeneratedProgram generate_project(uint64_t seed);

}  // namespace vemo::fuzz
