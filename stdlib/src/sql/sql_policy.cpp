#include "sql/sql_policy.h"

#include "interpreter/caps.h"
#include "interpreter/modules/native_registry.h"

namespace vemo {

void wrap_sql_open_capability(ValueMap& exports) {
  Value* open = exports.find("open");
  if (!open || !open->is(Tag::NativeFn)) return;
  *open = guarded_native(*open, [](Value* args, size_t argc) -> Expected<bool> {
    static constexpr std::string_view kOperation = "sql.open (file database)";
    if (argc == 0 || !args[0].is_string()) return check_capability("fs:write", kOperation);
    if (args[0].as_string() == ":memory:") return true;
    return check_scoped_capability("fs:write", kOperation, args[0].as_string());
  });
}

}  // namespace vemo
