#include "sql/sql_policy.h"

#include "runtime/caps.h"
#include "runtime/native_registry.h"
#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "support/percent.h"

namespace vemo {
namespace {

constexpr std::string_view kOpen = "sql.open (file database)";
constexpr std::string_view kAttach = "sql ATTACH (file database)";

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
    if (argc == 0 || !args[0].is_string()) return check_capability("fs:write", kOpen);
    if (args[0].as_string() == ":memory:") return true;
    return check_scoped_capability("fs:write", kOpen, sql_database_file(args[0].as_string()));
  });
}

Expected<bool> check_sql_attach(const char* name) {
  if (!name) {
    // A name made while the statement runs cannot be judged against a scope.
    if (!capability_is_scoped("fs:write")) return true;
    PackageContextRef ctx = current_package_context();
    std::string message = "package '" + ctx->name + "' attempted " + std::string(kAttach) +
                          " on a file name computed by the statement; only a literal name can be checked against "
                          "its 'fs:write' grants";
    return error_text(make_error_value("capability", std::move(message),
                                       {{"capability", Value::string("fs:write")},
                                        {"package", Value::string(ctx->name)}}));
  }
  std::string_view text(name);
  if (text.empty() || text == ":memory:") return true;
  return check_scoped_capability("fs:write", kAttach, sql_database_file(text));
}

}  // namespace vemo
