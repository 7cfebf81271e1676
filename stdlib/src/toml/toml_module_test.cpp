// What a script cannot see of std.toml and std.yaml: the conversions the configuration
// loader calls directly.
#include "toml/toml_module.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/outcome.h"
#include "runtime/value_text.h"
#include "harness/python_peer.h"
#include "runtime/builtins/json_codec.h"

namespace vemo {
namespace {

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

// Our writer's TOML read by the reference reader, Python's tomllib: the same tree.
TEST(StdToml, PythonReadsWhatTheWriterWrites) {
  const std::vector<std::string> documents = {
      R"({"title":"demo","port":8080,"ratio":0.25,"on":true,"big":9223372036854775807,"neg":-1.5e-7})",
      R"({"server":{"host":"example.org","tls":{"cert":"a.pem"}},"ports":[80,443],"empty":{}})",
      R"({"users":[{"name":"ann","roles":["admin"]},{"name":"bob","roles":[]}],"matrix":[[1,2],[3]]})",
      R"({"quotes":"say \"hi\" \\ path","lines":"a\nb\tc","unicode":"é ✓ 中","key with space":1,"":2,"a.b":3})",
      R"({"mixed":[1,"two",[3.5]],"tables":[{"a":{"b":{"c":1}}}],"x":{"y":[{"z":1},{"z":2}]}})",
  };
  for (const std::string& document : documents) {
    auto value = parse_json_value(document);
    ASSERT_TRUE(value) << value.error();
    auto text = value_to_toml_text(*value);
    ASSERT_TRUE(text) << text.error();
    auto python = test::run_python(
        {"-c",
         "import json, sys, tomllib\n"
         "print(json.dumps(tomllib.loads(sys.argv[1]), sort_keys=True, ensure_ascii=False, separators=(',', ':')))\n",
         *text});
    ASSERT_EQ(python.code, 0) << *text;
    // Floats compared as numbers, not as Python spells them.
    auto read = parse_json_value(python.out);
    ASSERT_TRUE(read) << python.out;
    EXPECT_EQ(value_to_json_text(*read), value_to_json_text(*value)) << *text;
  }
}

}  // namespace
}  // namespace vemo
