// What a script sees when it hands a module an argument of the wrong kind: a plain text
// "<mod>.<fn> needs <what>" by the kit's readers, or the text and error kind the module's
// own rules fix for it. One row a module, on both engines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/engines.h"
#include "harness/std_module.h"

namespace vemo {
namespace {

struct MisuseRow {
  const char* module;  // "math" for std.math
  const char* call;
  const char* seen;
};

TEST(ModuleMisuse, AWrongKindOfArgumentReadsTheSameOnBothEngines) {
  const MisuseRow rows[] = {
      {"math", "math.sqrt(\"4\")", "text: math.sqrt needs a number"},
      {"re", "re.test(1, \"a\")", "text: re: first argument must be a pattern string"},
      {"archive", "archive.zip_list(42)", "archive: archive: zip_list: expected a path string, got int"},
      {"os", "os.env(1)", "text: os.env: expected a string argument"},
      {"sql", "sql.exec(\"db\", \"select 1\")", "text: sql.exec: first argument must be a db handle"},
      {"fs", "fs.read(42)", "text: fs.read: expected a path string"},
      {"json", "json.write(1, 2)", "text: json.write needs (path, value)"},
      {"csv", "csv.write(\"out.csv\", 5)", "text: csv.write needs a list of maps"},
      {"toml", "toml.read(1)", "text: toml.read needs a string"},
      {"yaml", "yaml.write(null, 1)", "text: yaml.write needs (path, value)"},
      {"config", "config.load(1)", "text: config.load: the spec must be a map"},
      {"log", "log.to_file([])", "text: log.to_file needs a path string"},
      {"proc", "proc.pid(\"1\")", "proc: proc: pid needs a handle"},
      {"signal", "signal.on(5)", "signal: signal: expected a list of signal names, got int"},
  };
  for (const MisuseRow& row : rows) {
    const std::string source =
        "fn seen(f) = try {\n"
        "  f()\n"
        "  \"no failure\"\n"
        "} catch (e) {\n"
        "  if type_of(e) == \"map\" { \"{e.kind}: {e.message}\" } else { \"text: {e}\" }\n"
        "}\n"
        "seen(fn() " + std::string(row.call) + ")\n";
    test::Globals globals = {test::std_module_global(std::string("std.") + row.module)};
    test::EngineResults r = test::run_on_both_engines(source, globals);
    EXPECT_EQ(r.vm, "String(\"" + std::string(row.seen) + "\")") << row.call;
    EXPECT_EQ(r.tree, r.vm) << row.call;
  }
}

}  // namespace
}  // namespace vemo
