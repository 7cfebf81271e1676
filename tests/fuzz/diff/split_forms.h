// The other forms of a generated program: its type declarations and the functions that
// read none of its variables moved into a module beside it, which the program imports by
// name or as a whole. A type and what is declared with it must mean the same imported as
// in the program's own file, so each form prints what the program prints, on both engines.
#pragma once

#include <string>
#include <vector>

#include "engines.h"
#include "program_gen.h"

namespace vemo::fuzz {

struct ProgramForm {
  std::string name;  // "by name", "as a whole"
  GeneratedProgram project;
};

// None when nothing of the program moves.
std::vector<ProgramForm> split_forms(const MarkedProgram& program);

// What two forms of one program must share: their output, their exit status and the
// message of an uncaught error (its place and calls lie in other files). Empty when they
// do, else what differs.
std::string compare_forms(const EngineRun& original, const EngineRun& form);

}  // namespace vemo::fuzz
