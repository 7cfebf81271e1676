// A compiled program: the main chunk and the function table shared by every closure
// made from it. The first entries of the table are the reserved slots of top-level
// functions, so a slot number is also a function index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/vm_function_value.h"
#include "bytecode/chunk.h"
#include "bytecode/supplied_args.h"

namespace vemo {

struct UpvalueDescriptor {
  uint8_t is_local = 0;  // 1: a local slot of the enclosing frame; 0: its upvalue
  uint64_t index = 0;
};

struct CompiledFunction {
  std::string name;  // "<lambda>" for lambdas
  std::vector<UpvalueDescriptor> upvalues;
  ParamNames param_names;
  ChunkRef chunk;
  uint64_t param_count = 0;
  // 1 + the index of the last parameter without a default; 0 when all have one.
  uint64_t required = 0;
  SuppliedArgs defaults;  // bit i: parameter i has a default value
  // A call starts a task that runs the function, and gives the task.
  bool is_async = false;
  // The attributes of a `fn` statement (its contracts are compiled into the code; the
  // runtime reads `@tool`); null when it has none.
  std::shared_ptr<const std::vector<FnAttr>> attrs;
};

struct Program {
  ChunkRef main;
  FunctionTableRef functions;
};

// One zero byte per entry of `functions`.
FilledFlags new_filled_flags(size_t count);

}  // namespace vemo
