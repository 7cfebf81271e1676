// Opening a database from a package: in memory needs nothing, a file needs "fs:write".
#include "sql/sql_policy.h"

#include <gtest/gtest.h>

#include "runtime/caps.h"
#include "tree/evaluator.h"
#include "runtime/outcome.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

// Takes a C string, so the text ends at its first NUL byte.
Value S(const char* text) { return Value::string(std::string(text)); }

// Makes a native function that returns the arguments it received as a list. A call that passes the
// guard therefore shows exactly what reached the wrapped function, and a refused call shows an
// error instead.
Value probe(const char* name) {
  return make_native_fn(
      name,
      [](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
        return Value::list(std::vector<Value>(args, args + argc));
      },
      1, false);
}

// Builds an export map of two probes and guards it; "exec" is there to show that the wrapping
// leaves other exports as they were.
ValueMap guarded_sql() {
  ValueMap exports;
  exports.set("open", probe("sql_open"));
  exports.set("exec", probe("sql_exec"));
  wrap_sql_open_capability(exports);
  return exports;
}

// Calls the export's function directly, with a null environment, and turns either result into
// text: the debug form of the value, or the error after "error: ". The name must be in the map,
// because the result of `find` is dereferenced unchecked.
std::string call(const ValueMap& exports, std::string_view name, std::vector<Value> args = {}) {
  auto r = exports.find(name)->as_native().func(args.data(), args.size(), nullptr);
  return r ? debug_value(*r) : "error: " + r.error();
}

TEST(SqlOpenPolicy, MemoryIsFreeAndAnythingElseIsAFileDatabase) {
  ValueMap sql = guarded_sql();
  EXPECT_EQ(sql.find("open")->as_native().name, "sql_open");
  // The package has an empty grant list, and the guard keeps it current until the end of the test,
  // so each check below runs as "pkg".
  auto nothing = std::make_shared<const PackageContext>(PackageContext{"pkg", {}});
  PackageContextGuard guard(nothing);
  struct Case {
    std::vector<Value> args;
    std::string want;
  };
  // Only the exact text ":memory:" passes: a trailing space or capitals make it a file name.
  // Without a first argument, or with one that isn't a string, there is no path to judge, so the
  // message has no "on '...'" part.
  const Case cases[] = {
      {{S(":memory:")}, "List([String(\":memory:\")])"},
      {{S(":memory:"), Value::integer(1)}, "List([String(\":memory:\"), Int(1)])"},
      {{S(":memory: ")},
       "error: package 'pkg' attempted sql.open (file database) on ':memory: ' without the 'fs:write' capability"},
      {{S(":MEMORY:")},
       "error: package 'pkg' attempted sql.open (file database) on ':MEMORY:' without the 'fs:write' capability"},
      {{S("/vemo-sql-test/app.db")},
       "error: package 'pkg' attempted sql.open (file database) on '/vemo-sql-test/app.db' without the 'fs:write' "
       "capability"},
      {{}, "error: package 'pkg' attempted sql.open (file database) without the 'fs:write' capability"},
      {{Value::integer(3)},
       "error: package 'pkg' attempted sql.open (file database) without the 'fs:write' capability"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(sql, "open", c.args), c.want) << (c.args.empty() ? "no argument" : debug_value(c.args[0]));
  EXPECT_EQ(call(sql, "exec", {Value::integer(1)}), "List([Int(1)])") << "only open is guarded";

  std::string refused = call(sql, "open", {S("db.sqlite")});
  // The error's text also carries a structured value. The prefix that `call` added has to be cut
  // off before the value can be taken back out of it.
  auto value = take_error_value(refused.substr(std::string("error: ").size()));
  ASSERT_TRUE(value);
  EXPECT_EQ(debug_value(*value->as_map().find("path")), "String(\"db.sqlite\")");
  EXPECT_EQ(debug_value(*value->as_map().find("capability")), "String(\"fs:write\")");
}

TEST(SqlOpenPolicy, AFileInsideTheWriteScopeOpens) {
  ValueMap sql = guarded_sql();
  auto scoped = std::make_shared<const PackageContext>(
      PackageContext{"pkg", {{"fs:write", normalize_scope_arg("/vemo-sql-test/data")}}});
  PackageContextGuard guard(scoped);
  EXPECT_EQ(call(sql, "open", {S("/vemo-sql-test/data/app.db")}), "List([String(\"/vemo-sql-test/data/app.db\")])");
  EXPECT_EQ(call(sql, "open", {S("/vemo-sql-test/app.db")}),
            "error: package 'pkg' attempted sql.open (file database) on '/vemo-sql-test/app.db' outside its granted "
            "scope (fs:write:/vemo-sql-test/data)");
  // With no argument the guard asks for the capability alone, which a scoped grant satisfies too,
  // so the probe is reached with an empty list.
  EXPECT_EQ(call(sql, "open"), "List([])") << "the unscoped check passes with any fs:write grant";
}

// A URI is judged by the file it names, not as a relative path that happens to begin with
// "file:" and so would fall inside a grant on the working directory.
TEST(SqlOpenPolicy, AFileURIIsJudgedByItsFile) {
  ValueMap sql = guarded_sql();
  const std::string cwd = normalize_scope_arg(".");
  auto here = std::make_shared<const PackageContext>(PackageContext{"pkg", {{"fs:write", cwd}}});
  PackageContextGuard guard(here);
  // The query is cut off before the check, so the message names the plain path rather than the
  // URI.
  EXPECT_EQ(call(sql, "open", {S("file:/vemo-sql-test/app.db?mode=rwc")}),
            "error: package 'pkg' attempted sql.open (file database) on '/vemo-sql-test/app.db' outside its granted "
            "scope (fs:write:" + cwd + ")");
  // The path left after "file:" is the relative "app.db", inside the working directory. The probe
  // still receives the URI unchanged: the guard judges the decoded path but never passes it on.
  EXPECT_EQ(call(sql, "open", {S("file:app.db?mode=rwc")}), "List([String(\"file:app.db?mode=rwc\")])");
  // The authority is skipped up to the next slash, which leaves the absolute path `cwd` +
  // "/app.db".
  EXPECT_EQ(call(sql, "open", {Value::string("file://localhost" + cwd + "/app.db")}),
            "List([String(\"file://localhost" + cwd + "/app.db\")])");
}

// No package context is set here, so the checks see code that runs outside packages.
TEST(SqlOpenPolicy, UnrestrictedCodeOpensAnything) {
  ValueMap sql = guarded_sql();
  EXPECT_EQ(call(sql, "open", {S("/anywhere/app.db")}), "List([String(\"/anywhere/app.db\")])");
  EXPECT_EQ(call(sql, "open"), "List([])");
}

TEST(SqlOpenPolicy, NothingToGuardWithoutANativeOpen) {
  ValueMap none;
  none.set("exec", probe("sql_exec"));
  wrap_sql_open_capability(none);
  EXPECT_FALSE(none.contains("open"));
  ValueMap constant;
  constant.set("open", Value::integer(1));
  // An "open" that isn't a native function is left alone, as a missing one is.
  wrap_sql_open_capability(constant);
  EXPECT_EQ(debug_value(*constant.find("open")), "Int(1)");
}

}  // namespace
}  // namespace vemo
