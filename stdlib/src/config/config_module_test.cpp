// What a script cannot see of config.load: variables that are not UTF-8, a file read
// afresh by every call, secret values kept out of every failure text, and the
// grants a package needs.
#include "config/config_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/granted_package.h"
#include "harness/std_module.h"
#include "runtime/outcome.h"
#include "support/env.h"
#include "unit/project/temp_dir.h"

namespace vemo {
namespace {

// Takes the fields by value so that each value can be moved into the map; the key is passed as it
// stands.
Value entry(std::vector<std::pair<std::string, Value>> fields) {
  ValueMap m;
  for (auto& [k, v] : fields) m.set(k, std::move(v));
  return Value::map(std::move(m));
}

Value spec_of(const std::string& key, Value e) {
  ValueMap m;
  m.set(key, std::move(e));
  return Value::map(std::move(m));
}

// Calls the native function directly, with no script around it, so a test sees the returned value
// or failure text itself. The module map is static: it is built on the first call and shared by
// the later ones.
Expected<Value> load(std::vector<Value> args) {
  static ValueMap config = test::std_module("std.config");
  return config.find("load")->as_native().func(args.data(), args.size(), nullptr);
}

TEST(StdConfig, AVariableThatIsNotUtf8ChangesNothing) {
  // The byte 0xff occurs in no UTF-8 text, so env_text yields nothing and the default 1 stands.
  // Were the text converted, the load would fail as "not an integer" instead.
  ASSERT_TRUE(env_set("VEMO_CFG_UNIT_BYTES", "80\xff"));
  auto got = load({spec_of("port", entry({{"default", Value::integer(1)}, {"env", Value::string("VEMO_CFG_UNIT_BYTES")}}))});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->as_map().find("port")->as_int(), 1);
  // The same variable with valid text now replaces the default, which shows that the 1 above came
  // from the bad byte and not from a wrong name.
  ASSERT_TRUE(env_set("VEMO_CFG_UNIT_BYTES", "80"));
  got = load({spec_of("port", entry({{"default", Value::integer(1)}, {"env", Value::string("VEMO_CFG_UNIT_BYTES")}}))});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->as_map().find("port")->as_int(), 80);
}

TEST(StdConfig, EveryCallReadsTheFileAgain) {
  test::TempDir dir;
  const std::string path = dir.path("app.json");
  // The default 1 differs from both file values, so a load that skipped the file would show up as
  // 1.
  Value spec = spec_of("port", entry({{"default", Value::integer(1)}}));
  dir.write("app.json", "{\"port\": 2}");
  auto first = load({spec, Value::string(path)});
  // The path stays the same and the content changes, so a result remembered by path would give 2
  // twice.
  dir.write("app.json", "{\"port\": 3}");
  auto second = load({spec, Value::string(path)});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->as_map().find("port")->as_int(), 2);
  EXPECT_EQ(second->as_map().find("port")->as_int(), 3);
}

// The secret stands in files broken around it in every way the readers describe with a
// quote of the text, and in variables that do not convert. Neither the failure text nor
// the error value that `catch` receives shows it.
TEST(StdConfig, ASecretValueAppearsInNoFailureText) {
  constexpr const char* kSecret = "s3cr3t";
  test::TempDir dir;
  // In wide.toml the secret starts at column 115 of a line of 221 characters: 12 up to the opening
  // quote, 100 of filler, then a quote and a blank. It covers a fault far from both ends of a long
  // line.
  const std::string wide(100, 'x');
  const std::vector<std::pair<std::string, std::string>> files = {
      {"bare.toml", "password = s3cr3t\n"},
      {"open.toml", "password = \"s3cr3t\n"},
      {"after.toml", "password = 's3cr3t' and more\n"},
      {"wide.toml", "password = \"" + wide + "\" s3cr3t " + wide + "\n"},
      {"again.toml", "password = 's3cr3t'\npassword = 's3cr3t'\n"},
      {"table.toml", "password = { s3cr3t = 1, s3cr3t = 2 }\n"},
      {"int.yaml", "password: !!int s3cr3t\n"},
      {"bool.yaml", "password: !!bool s3cr3t\n"},
      {"float.yaml", "password: !!float s3cr3t\n"},
      {"open.yaml", "password: \"s3cr3t\n"},
      {"indent.yaml", "password: s3cr3t\n  bad: [\n"},
      {"anchor.yaml", "password: *s3cr3t\n"},
      {"after.json", "{\"password\": \"s3cr3t\" x}"},
      {"control.json", "{\"password\": \"s3cr3t\n\"}"},
  };
  // With no default, no "env" and no "required", a file that parsed would load without a failure,
  // so the failures below have to come from reading the file.
  Value spec = spec_of("password", entry({{"secret", Value::boolean(true)}}));
  for (const auto& [name, text] : files) {
    dir.write(name, text);
    auto got = load({spec, Value::string(dir.path(name))});
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().find(kSecret), std::string::npos) << name << ": " << got.error();
    // Where a failure carries an error value, its message must equal the text just searched, so
    // the secret's absence from the text holds for the message too.
    if (auto value = take_error_value(got.error())) {
      EXPECT_EQ(value->as_map().find("message")->as_string(), got.error()) << name;
      EXPECT_EQ(value->as_map().find("kind")->as_string(), "parse") << name;
    }
  }
  ASSERT_TRUE(env_set("VEMO_CFG_UNIT_SECRET", kSecret));
  // Each default selects another branch of convert (boolean, integer, number), and the secret's
  // text fits none of them. A string default would accept it and nothing would fail.
  for (Value def : {Value::boolean(false), Value::integer(0), Value::floating(0)}) {
    auto got = load({spec_of("pin", entry({{"default", def},
                                            {"env", Value::string("VEMO_CFG_UNIT_SECRET")},
                                            {"secret", Value::boolean(true)}}))});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().find(kSecret), std::string::npos) << got.error();
  }
}

// A fault away from the secret keeps the parser's description word for word, its quotes
// and the plain line it shows included; a fault at the secret hides only the value.
TEST(StdConfig, ASecretHidesOnlyItsOwnValue) {
  test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> away = {
      {"typo.toml", "password = \"s3cr3t\"\nport = 80 80\n"},
      {"before.toml", "name = 'x' 'y'\npassword = \"s3cr3t\"\n"},
      {"flow.yaml", "password: s3cr3t\nlist: [a, b\n"},
      {"open.yaml", "password: s3cr3t\nkey: 'open\n"},
  };
  Value secret = spec_of("password", entry({{"secret", Value::boolean(true)}}));
  // The same key without the flag: the two loads of a file differ in nothing but "secret", so
  // equal texts prove that hiding changed nothing.
  Value plain = spec_of("password", entry({}));
  for (const auto& [name, text] : away) {
    dir.write(name, text);
    auto hidden = load({secret, Value::string(dir.path(name))});
    // Both loads use one path, so a path in the text could not make the two differ.
    auto shown = load({plain, Value::string(dir.path(name))});
    ASSERT_FALSE(hidden) << name;
    ASSERT_FALSE(shown) << name;
    EXPECT_EQ(hidden.error(), shown.error()) << name;
    // Equality alone would also hold if the placeholder stood in both texts, so its absence is
    // checked separately.
    EXPECT_EQ(hidden.error().find("[secret]"), std::string::npos) << name << ": " << hidden.error();
  }
  dir.write("bare.toml", "name = 'x'\npassword = s3cr3t # the key\n");
  auto got = load({secret, Value::string(dir.path("bare.toml"))});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "toml: TOML parse error at line 2, column 12\n  |\n2 | password = [secret]\n  |            ^\n"
            "Error while parsing value: could not determine value type");
}

// Without a secret in the spec the parsers' descriptions stay whole.
TEST(StdConfig, WithoutASecretAParseErrorIsTheFormatsOwn) {
  test::TempDir dir;
  dir.write("bare.toml", "password = s3cr3t\n");
  // An empty entry sets no "secret" flag, so secret_keys returns an empty list and the quoted line
  // keeps the value.
  auto got = load({spec_of("password", entry({})), Value::string(dir.path("bare.toml"))});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "toml: TOML parse error at line 1, column 12\n  |\n1 | password = s3cr3t\n  |            ^\n"
            "Error while parsing value: could not determine value type");
}

// `attempt` turns a caught map into "kind: message" and passes a caught plain text through, so a
// refusal prints as one line and the script goes on to the next call.
const char* const kConfigLib =
    "import std.config\n"
    "fn attempt(f) = try { f() } catch (e) { if type_of(e) == \"map\" { e.kind + \": \" + e.message } else { e } }\n"
    "export fn load(path) = attempt(fn() config.load({\"port\": {\"default\": 1, \"env\": \"VEMO_CFG_PKG_PORT\"}}, "
    "path))\n";

// The variable's 4 wins over the 2 in data/app.toml, so the first line shows a permitted load. The
// third path begins with the granted directory but leads out of it, and must be refused like the
// second. A null path loads without a file.
TEST(StdConfigGrants, APackageReadsOnlyTheFilesItsGrantCovers) {
  test::GrantedPackage p({"env", "fs:read:./data"}, kConfigLib);
  p.write("data/app.toml", "port = 2\n");
  p.write("outside.toml", "port = 3\n");
  EXPECT_EQ(p.run("import mylib\n"
                  "print(mylib.load(\"data/app.toml\"))\n"
                  "print(mylib.load(\"outside.toml\"))\n"
                  "print(mylib.load(\"data/../outside.toml\"))\n"
                  "print(mylib.load(null))\n",
                  {"VEMO_CFG_PKG_PORT=4"}),
            "{port: 4}\n"
            "capability: package 'mylib' attempted config.load on 'outside.toml' outside its granted scope "
            "(fs:read:R/proj/data)\n"
            "capability: package 'mylib' attempted config.load on 'data/../outside.toml' outside its granted scope "
            "(fs:read:R/proj/data)\n"
            "{port: 4}\n");
}

// The file grant covers the path here, so the missing "env" grant is the sole cause of the
// refusal.
TEST(StdConfigGrants, APackageWithoutTheEnvironmentGrantIsRefused) {
  test::GrantedPackage p({"fs:read:./data"}, kConfigLib);
  p.write("data/app.toml", "port = 2\n");
  EXPECT_EQ(p.run("import mylib\nprint(mylib.load(\"data/app.toml\"))\n"),
            "capability: package 'mylib' attempted config.load without the 'env' capability\n");
}

}  // namespace
}  // namespace vemo
