#include "io/io_module.h"

#include "runtime/builtins/bodies.h"
#include "native/exports.h"

namespace vemo {
namespace {

// The global builtin's body: the display text of the first argument (a streaming result
// waited for) and a newline, in one write. Unlike the builtin, further arguments are
// ignored rather than refused.
Expected<Value> print(NativeCall& call) {
  static constexpr BuiltinClosure kPrint{"print", 1};
  return builtin_print(kPrint, call.args(), call.count(), call.context());
}

}  // namespace

void module_init_io(ValueMap& exports) {
  ExportBuilder io(exports, "io", InternalNames::AsExported);
  io.function("print", 1, print);
}

}  // namespace vemo
