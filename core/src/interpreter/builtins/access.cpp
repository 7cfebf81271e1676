// Element access and list building.
#include "interpreter/builtins/bodies.h"

namespace vemo {

Expected<Value> builtin_push(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  Value& target = args[0];
  if (target.is(Tag::Range)) {
    auto items = range_to_list(target);
    if (!items) return error_text(std::move(items).error());
    target = std::move(items).value();
  }
  if (!target.is_list()) return error_text(needs_type_text(self.name, "list", target));
  // The list leaves args[0] only after the last check, so each error return above still finds the
  // argument there. A range has by then been replaced by its list, which the push extends.
  Value list = std::move(target);
  list.list_mut().push_back(std::move(args[1]));
  return list;
}

}  // namespace vemo
