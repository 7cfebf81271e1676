// `type` declarations at run time: the declaration the compiler prepared, bound into the
// globals by the routine the tree-walker's `type` statement uses too.
#include <mutex>

#include "vm/vm_data.h"

namespace vemo {

void define_type(VmState& state, const TypeDecl& decl) {
  std::unique_lock lock(state.globals->lock);
  declare_type(*state.globals, decl);
}

}  // namespace vemo
