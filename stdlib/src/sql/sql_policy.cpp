#include "sql/sql_policy.h"

#include "runtime/caps.h"
#include "runtime/native_registry.h"
#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "support/percent.h"
#include "support/system_text.h"

namespace vemo {
namespace {

using Fields = std::vector<std::pair<std::string, Value>>;

ErrorText refused(std::string_view operation, std::string_view reason, const Fields& fields = {}) {
  PackageContextRef ctx = current_package_context();
  std::string message = "package '" + ctx->name + "' attempted " + std::string(operation) + " " + std::string(reason);
  Fields all{{"capability", Value::string("fs:write")}, {"package", Value::string(ctx->name)}};
  for (const auto& field : fields) all.push_back(field);
  return error_text(make_error_value("capability", std::move(message), all));
}

// Whether a "file:" URI names the engine's file layer to use ("vfs=..." in its query).
bool names_a_file_layer(std::string_view name) {
  if (name.substr(0, 5) != "file:") return false;
  size_t query = name.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = name.substr(query + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find('&'));
    rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : std::string_view();
    if (percent_decode(pair.substr(0, pair.find('='))) == "vfs") return true;
  }
  return false;
}

// The scoped check of a database's file, and under a scope no file layer of its own.
Expected<bool> check_database_file(std::string_view operation, std::string_view name) {
  auto allowed = check_scoped_capability("fs:write", operation, sql_database_file(name));
  if (!allowed) return allowed;
  if (capability_is_scoped("fs:write") && names_a_file_layer(name)) {
    return refused(operation, "on '" + show_nul(name) +
                                  "', which names its own file layer; only the module's can be held to its 'fs:write' "
                                  "grants",
                   {{"path", Value::string(name)}});
  }
  return true;
}

}  // namespace

std::string sql_database_file(std::string_view name) {
  if (name.substr(0, 5) != "file:") return std::string(name);
  std::string_view rest = name.substr(5);
  // "file://host/path": the engine itself accepts only an empty host or "localhost".
  if (rest.substr(0, 2) == "//") {
    size_t slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  // The engine ignores what follows an encoded NUL (every "%00" is one: no escape can
  // hold a "%").
  return percent_decode(rest.substr(0, rest.find("%00")));
}

void wrap_sql_open_capability(ValueMap& exports) {
  Value* open = exports.find("open");
  if (!open || !open->is(Tag::NativeFn)) return;
  *open = guarded_native(*open, [](Value* args, size_t argc) -> Expected<bool> {
    if (argc == 0 || !args[0].is_string()) return check_capability("fs:write", kOpenOperation);
    if (args[0].as_string() == ":memory:") return true;
    return check_database_file(kOpenOperation, args[0].as_string());
  });
}

Expected<bool> check_sql_attach(const char* name) {
  if (!name) {
    // A name made while the statement runs cannot be judged against a scope.
    if (!capability_is_scoped("fs:write")) return true;
    return refused(kAttachOperation,
                   "on a file name computed by the statement; only a literal name can be checked against its "
                   "'fs:write' grants");
  }
  std::string_view text(name);
  if (text.empty() || text == ":memory:") return true;
  return check_database_file(kAttachOperation, text);
}

}  // namespace vemo
