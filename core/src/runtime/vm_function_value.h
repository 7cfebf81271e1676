// The payload of a `VmFunction` value: a compiled function bound to the program, the
// globals and the captured cells it was made with. Values hold it without knowing the
// machine: the function table is opaque here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/value.h"

namespace vemo {

struct CompiledFunction;
struct FnAttr;
// A program's function table; compared by identity to tell programs apart.
using FunctionTable = std::vector<CompiledFunction>;
using FunctionTableRef = std::shared_ptr<const FunctionTable>;
using ParamNames = std::shared_ptr<const std::vector<std::string>>;
// One byte per function-table record, set once when the function is defined.
using FilledFlags = std::shared_ptr<std::vector<std::atomic<uint8_t>>>;

struct VmClosure : HeapObject {
  std::vector<Value> cells;
  ParamNames param_names;
  FunctionTableRef program;
  FilledFlags filled_flags;
  EnvRef globals;
  uint64_t function_index = 0;
  // `(*program)[function_index]`, set by the machine when it makes the value so that a
  // call reaches its record without a bounds check; null otherwise.
  const CompiledFunction* function = nullptr;
  // What the runtime reads of the record, which it cannot see: the function's
  // attributes (kept alive by `program`; null without any), and whether a call of it
  // starts a task.
  const std::vector<FnAttr>* attrs = nullptr;
  bool is_async = false;
};

// A `VmFunction` value always holds its payload, so the pointer is read without the
// heap flag's test.
inline const VmClosure& Value::as_vm_function() const { return *static_cast<const VmClosure*>(p_); }

}  // namespace vemo
