// Builtins that build lists.
#include "interpreter/builtins/builtin_body.h"

namespace vemo {

Expected<Value> builtin_push(const Builtin& self, Value* args, size_t argc, const EnvRef&) {
  if (auto err = too_many_arguments(self, argc)) return error_text(std::move(*err));
  if (argc < 2) return error_text(missing_argument(self, 2));
  Value& target = args[0];
  // `target` refers to args[0], so expanding a range replaces the argument itself and the rest
  // handles only lists.
  if (target.is(Tag::Range)) {
    auto items = range_to_list(target);
    if (!items) return error_text(std::move(items).error());
    target = std::move(items).value();
  }
  if (!target.is_list()) return error_text(std::string(self.name) + " needs a list, got " + std::string(type_name(target)));
  // Moved rather than copied, so this function adds no second holder before list_mut() changes the
  // list.
  Value list = std::move(target);
  list.list_mut().push_back(std::move(args[1]));
  return list;
}

}  // namespace vemo
