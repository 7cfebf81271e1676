// What a script cannot see of std.toml and std.yaml: the members' order, internal names
// and arities, and the conversions the configuration loader calls directly.
#include "toml/toml_module.h"

#include <gtest/gtest.h>

#include <string>

#include "interpreter/outcome.h"
#include "interpreter/value_text.h"
#include "lib/std_modules.h"

namespace vemo {
namespace {

std::string listing(const char* module, const std::string& prefix) {
  register_std_modules();
  auto exports = import_std_module(module);
  EXPECT_TRUE(exports) << exports.error();
  if (!exports) return "";
  std::string out;
  for (const ValueMap::Entry& e : *exports) {
    const NativeFnObj& fn = e.value.as_native();
    EXPECT_EQ(fn.name, prefix + e.key);
    EXPECT_EQ(fn.accepts_named, 0) << e.key;
    out += e.key + "/" + std::to_string(fn.arity) + " ";
  }
  return out;
}

TEST(StdToml, MembersInOrderWithInternalNamesAndArities) {
  EXPECT_EQ(listing("std.toml", "toml_"), "parse/1 stringify/1 read/1 write/2 ");
  EXPECT_EQ(listing("std.yaml", "yaml_"), "parse/1 stringify/1 read/1 write/2 ");
  EXPECT_EQ(listing("std.csv", "csv_"), "parse/1 stringify/1 read/1 write/2 ");
}

TEST(StdToml, TheLoadersConversionsCarryTheirOwnErrors) {
  auto ok = toml_text_to_value("[server]\nport = 8080\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(debug_value(*ok), debug_value(*toml_text_to_value("server = { port = 8080 }")));

  auto bad = toml_text_to_value("port = ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("toml: TOML parse error at line 1, column 8\n", 0), 0u) << bad.error();
  std::optional<Value> error = take_error_value(bad.error());
  ASSERT_TRUE(error);
  EXPECT_EQ(debug_value(*error->as_map().find("kind")), "String(\"parse\")");
  EXPECT_EQ(debug_value(*error->as_map().find("format")), "String(\"toml\")");

  auto text = value_to_toml_text(Value::list({}));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "toml: unsupported array type");
  // A plain message: nothing is recorded for it.
  EXPECT_FALSE(take_error_value(text.error()));
}

}  // namespace
}  // namespace vemo
