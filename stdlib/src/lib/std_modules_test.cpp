// The 41 standard modules as registered, and what their policies mean for a package that
// calls them, checked on stand-in exports named as the real ones.
#include "lib/std_modules.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/caps.h"
#include "tree/evaluator.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

using Kind = CapabilityPolicy::Kind;

// Looks a row up by its full name, such as "std.fs". An unknown name fails the test but still
// returns a row, because ADD_FAILURE does not stop the caller.
const StdModule& module_named(std::string_view name) {
  for (const StdModule& m : std_modules())
    if (m.name == name) return m;
  ADD_FAILURE() << "no module " << name;
  // Static because the function returns a reference, which must outlive the call. The row is
  // empty: no name, a null init and a default policy.
  static const StdModule none{};
  return none;
}

// Repeats the table by hand, so that a change of order, kind or capability has to be made in two
// places on purpose.
TEST(StdModules, TheFortyOneInOrderWithTheirPolicies) {
  struct Row {
    const char* name;
    Kind kind;
    const char* capability;  // Module: the word; PerFunction: the number of rows
  };
  // The third column is read by kind: "net" for std.net is the capability word, "17" for std.fs is
  // the number of rows in its policy. For None and Custom it stays empty and is not compared.
  const Row want[] = {
      {"std", Kind::None, ""},           {"std.io", Kind::None, ""},          {"std.string", Kind::None, ""},
      {"std.math", Kind::None, ""},      {"std.uuid", Kind::None, ""},        {"std.cli", Kind::None, ""},
      {"std.random", Kind::None, ""},    {"std.fmt", Kind::None, ""},         {"std.log", Kind::PerFunction, "2"},
      {"std.test", Kind::None, ""},      {"std.time", Kind::None, ""},        {"std.re", Kind::None, ""},
      {"std.hash", Kind::None, ""},      {"std.encoding", Kind::None, ""},    {"std.rag", Kind::PerFunction, "3"},
      {"std.bg", Kind::None, ""},        {"std.term", Kind::None, ""},        {"std.debug", Kind::None, ""},
      {"std.defaults", Kind::None, ""},  {"std.humanize", Kind::None, ""},    {"std.zlib", Kind::None, ""},
      {"std.image", Kind::PerFunction, "2"}, {"std.config", Kind::PerFunction, "2"}, {"std.net", Kind::Module, "net"},
      {"std.db", Kind::PerFunction, "4"}, {"std.dns", Kind::Module, "net"},  {"std.http", Kind::Module, "net"},
      {"std.ws", Kind::Module, "net"},   {"std.llm", Kind::Module, "net"},    {"std.web", Kind::Module, "net"},
      {"std.os", Kind::PerFunction, "5"}, {"std.fs", Kind::PerFunction, "17"}, {"std.archive", Kind::PerFunction, "8"},
      {"std.proc", Kind::PerFunction, "5"}, {"std.signal", Kind::PerFunction, "5"},
      {"std.watch", Kind::PerFunction, "4"}, {"std.json", Kind::PerFunction, "2"}, {"std.csv", Kind::PerFunction, "2"},
      {"std.toml", Kind::PerFunction, "2"}, {"std.yaml", Kind::PerFunction, "2"}, {"std.sql", Kind::Custom, ""},
  };
  auto modules = std_modules();
  // ASSERT rather than EXPECT, because the loop indexes the expected rows by the module's position
  // and would run past their end if there were more modules.
  ASSERT_EQ(modules.size(), std::size(want));
  for (size_t i = 0; i < modules.size(); ++i) {
    const StdModule& m = modules[i];
    EXPECT_EQ(m.name, want[i].name) << i;
    EXPECT_EQ(m.policy.kind, want[i].kind) << m.name;
    if (m.policy.kind == Kind::Module) EXPECT_EQ(m.policy.capability, want[i].capability) << m.name;
    if (m.policy.kind == Kind::PerFunction)
      EXPECT_EQ(std::to_string(m.policy.rows.size()), want[i].capability) << m.name;
    if (m.policy.kind == Kind::Custom) EXPECT_NE(m.policy.custom, nullptr) << m.name;
  }
}

// The registry's names in the order it gives them, cut down to the standard library: "std" and
// "std.json" stay, a name like "stdx" would go. Other native modules in the same process therefore
// do not disturb the comparison.
std::vector<std::string> registered_std_names() {
  std::vector<std::string> out;
  for (std::string& name : native_module_names())
    if (name == "std" || name.rfind("std.", 0) == 0) out.push_back(std::move(name));
  return out;
}

// Four threads race into the registration. Since the whole list is compared, a module registered
// twice, left out or moved by the race would show.
TEST(StdModules, RegisteredOnceInOrderByConcurrentFirstCalls) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(register_std_modules);
  for (auto& t : threads) t.join();
  std::vector<std::string> want;
  // The table holds string views; the strings made here let the two lists be compared directly.
  for (const StdModule& m : std_modules()) want.emplace_back(m.name);
  EXPECT_EQ(registered_std_names(), want);

  // Later calls do nothing: a replaced entry stays replaced.
  register_native_module("std.zlib", module_named("std").init, CapabilityPolicy::none());
  // If this call registered the modules again, it would put the real std.zlib back over the
  // replacement made just above.
  register_std_modules();
  // The result is kept and the real entry restored before anything is asserted. A failing ASSERT
  // returns from the test at once and would otherwise leave std.zlib replaced for the tests that
  // follow in this process.
  auto replaced = import_std_module("std.zlib");
  register_native_module("std.zlib", module_named("std.zlib").init, module_named("std.zlib").policy);
  ASSERT_TRUE(replaced) << replaced.error();
  // The replacement used the init of "std", so finding its print under the name std.zlib proves
  // that the replaced entry survived.
  EXPECT_TRUE(replaced->contains("print"));
}

// Walks the table rather than a fixed list, so a module is held to the rule that fits its init: a
// working import if it has one, the not-built text if it is null.
TEST(StdModules, AModuleNotBuiltYetFailsItsImportAsAWhole) {
  register_std_modules();
  for (const StdModule& m : std_modules()) {
    auto exports = import_std_module(m.name);
    if (m.init) {
      // The streamed error is evaluated only when the expectation fails, so exports.error() is not
      // read on a successful import.
      EXPECT_TRUE(exports) << m.name << ": " << exports.error();
    } else {
      ASSERT_FALSE(exports) << m.name;
      EXPECT_EQ(exports.error(), module_not_built_text(m.name));
    }
  }
  // A misspelled name gets a text of its own, distinct from the one for a known module that is not
  // built.
  EXPECT_EQ(import_std_module("std.jsn").error(),
            "No module called 'std.jsn' - check the name (e.g. std.json, std.http)?");
}

// A guard is found by its export's name: a row whose name no export has would leave the
// renamed export unguarded, so every row of a built module must name one of its exports.
TEST(StdModules, EveryPolicyRowNamesAnExportOfItsModule) {
  // Only per-function policies carry rows that name exports, and without an init there is no
  // export map to compare them with.
  for (const StdModule& m : std_modules()) {
    if (!m.init || m.policy.kind != Kind::PerFunction) continue;
    ValueMap exports;
    // Calling init directly fills a bare map, without going through the registry or an import.
    m.init(exports);
    for (const FnCapability& row : m.policy.rows)
      EXPECT_TRUE(exports.contains(std::string(row.function)))
          << m.name << " guards '" << row.function << "' with " << row.capability << ", which it does not export";
  }
}

// --- the real policies on stand-in exports ------------------------------------

Value probe(std::string name) {
  return make_native_fn(
      std::move(name),
      [](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
        return Value::list(std::vector<Value>(args, args + argc));
      },
      1, false);
}

// The module's policy applied to natives with the given export names.
ValueMap guarded(std::string_view module, std::initializer_list<const char*> exports) {
  ValueMap map;
  for (const char* name : exports) map.set(name, probe(name));
  // Cuts off "std.", so "std.archive" becomes "archive", the form used in the error texts. The
  // name must have that prefix: the bare "std" is shorter than four characters, and substr would
  // throw.
  std::string_view short_name = module.substr(4);
  install_capability_guards(map, module_named(module).policy, short_name);
  return map;
}

// Calls an export and folds both outcomes into one string, so each case is a single comparison.
// The name must be in the map, since the result of find is used unchecked. The environment is
// null, which the probes ignore.
std::string call(const ValueMap& exports, std::string_view name, std::vector<Value> args = {}) {
  auto r = exports.find(name)->as_native().func(args.data(), args.size(), nullptr);
  return r ? debug_value(*r) : "error: " + r.error();
}

Value S(const char* text) { return Value::string(std::string(text)); }

// Runs the rest of the enclosing block as the package "pkg" with the given grants. The object has
// to be named, because a temporary would end the context at its own semicolon.
struct InPackage {
  explicit InPackage(std::vector<Capability> granted)
      : guard(std::make_shared<const PackageContext>(PackageContext{"pkg", std::move(granted)})) {}
  PackageContextGuard guard;
};

// Grants of both file capabilities, each scoped to its own directory.
std::vector<Capability> read_and_write_scopes() {
  // Paths under /x in the tests lie outside both scopes, so either side of a call can be made to
  // fail on its own.
  return {{"fs:read", normalize_scope_arg("/vemo-policy-test/in")},
          {"fs:write", normalize_scope_arg("/vemo-policy-test/out")}};
}

// When both sides of a copy would be refused, the error shows which was checked first, and that
// order is what this test pins down.
TEST(StdModulePolicies, CopyChecksItsWriteSideFirst) {
  ValueMap fs = guarded("std.fs", {"copy", "rename", "join", "match"});
  {
    // A grant with no scope covers every path, so only the missing fs:write can stop the copy
    // here.
    InPackage read_only({{"fs:read", std::nullopt}});
    EXPECT_EQ(call(fs, "copy", {S("/a"), S("/b")}),
              "error: package 'pkg' attempted fs.copy without the 'fs:write' capability");
    EXPECT_EQ(call(fs, "rename", {S("/a"), S("/b")}),
              "error: package 'pkg' attempted fs.rename without the 'fs:write' capability");
    // join and match have no row in the policy, so their arguments come through although match
    // looks like a file operation.
    EXPECT_EQ(call(fs, "join", {S("a"), S("b")}), "List([String(\"a\"), String(\"b\")])");
    EXPECT_EQ(call(fs, "match", {S("*"), S("b")}), "List([String(\"*\"), String(\"b\")])");
  }
  InPackage scoped(read_and_write_scopes());
  // Both paths are out of scope, and the error names the second argument, the target. Once the
  // target is allowed, in the next call, the source /x/a is refused.
  EXPECT_EQ(call(fs, "copy", {S("/x/a"), S("/x/b")}),
            "error: package 'pkg' attempted fs.copy on '/x/b' outside its granted scope "
            "(fs:write:/vemo-policy-test/out)");
  EXPECT_EQ(call(fs, "copy", {S("/x/a"), S("/vemo-policy-test/out/b")}),
            "error: package 'pkg' attempted fs.copy on '/x/a' outside its granted scope "
            "(fs:read:/vemo-policy-test/in)");
}

TEST(StdModulePolicies, ArchiveExtractionChecksTheTargetBeforeTheArchive) {
  ValueMap archive = guarded("std.archive", {"zip_extract", "tar_extract", "zip_list"});
  InPackage scoped(read_and_write_scopes());
  for (std::string fn : {"zip_extract", "tar_extract"}) {
    EXPECT_EQ(call(archive, fn, {S("/x/a.zip"), S("/x/out")}),
              "error: package 'pkg' attempted archive." + fn +
                  " on '/x/out' outside its granted scope (fs:write:/vemo-policy-test/out)");
    // With the target now in scope, the archive's own path is the one refused, which shows that
    // passing the first check does not skip the second.
    EXPECT_EQ(call(archive, fn, {S("/x/a.zip"), S("/vemo-policy-test/out")}),
              "error: package 'pkg' attempted archive." + fn +
                  " on '/x/a.zip' outside its granted scope (fs:read:/vemo-policy-test/in)");
  }
  // Listing only reads, so a path in the read scope is enough and the write scope plays no part.
  EXPECT_EQ(call(archive, "zip_list", {S("/vemo-policy-test/in/a.zip")}),
            "List([String(\"/vemo-policy-test/in/a.zip\")])");
}

// These calls pass no path that could be held against a scope, so the guard can only ask whether
// the capability was granted at all.
TEST(StdModulePolicies, CallsWithoutAPathAreGuardedToo) {
  ValueMap watch = guarded("std.watch", {"next", "kinds"});
  ValueMap config = guarded("std.config", {"load"});
  InPackage env_only({{"env", std::nullopt}});
  EXPECT_EQ(call(watch, "next", {Value::integer(1)}),
            "error: package 'pkg' attempted watch.next without the 'fs:read' capability");
  EXPECT_EQ(call(watch, "kinds"), "error: package 'pkg' attempted watch.kinds without the 'fs:read' capability");
  // config.load needs both grants even when it names no file, and asks for the file first.
  EXPECT_EQ(call(config, "load", {S("APP_")}),
            "error: package 'pkg' attempted config.load without the 'fs:read' capability");
  // Before, env was granted and only the file capability was missing; now neither is held, and the
  // error still names fs:read, which proves the order.
  InPackage nothing({});
  EXPECT_EQ(call(config, "load", {S("APP_")}),
            "error: package 'pkg' attempted config.load without the 'fs:read' capability");
}

// The four text formats share one rule: read and write are guarded by path, while functions
// working on text in memory are free.
TEST(StdModulePolicies, TextFormatsGuardFilesNotTexts) {
  for (const char* module : {"std.json", "std.csv", "std.toml", "std.yaml"}) {
    std::string short_name = std::string(module).substr(4);
    ValueMap m = guarded(module, {"encode", "parse", "stringify", "read", "write"});
    // Reading is granted everywhere and writing in one directory only, so a single context covers
    // a refused write, an allowed write and an unscoped read.
    InPackage scoped({{"fs:read", std::nullopt}, {"fs:write", normalize_scope_arg("/vemo-policy-test/out")}});
    EXPECT_EQ(call(m, "write", {S("/elsewhere/x"), S("{}")}),
              "error: package 'pkg' attempted " + short_name + ".write on '/elsewhere/x' outside its granted scope "
              "(fs:write:/vemo-policy-test/out)");
    EXPECT_EQ(call(m, "write", {S("/vemo-policy-test/out/x"), S("{}")}),
              "List([String(\"/vemo-policy-test/out/x\"), String(\"{}\")])");
    EXPECT_EQ(call(m, "read", {S("/anywhere")}), "List([String(\"/anywhere\")])");
    // The names are a union over the four modules; std.json, for one, exports no parse. Called
    // without arguments, an unguarded probe echoes an empty list.
    for (const char* fn : {"encode", "parse", "stringify"}) EXPECT_EQ(call(m, fn), "List([])") << module << fn;
  }
}

// The package holds three other capabilities, so the refusal can only come from the missing net.
TEST(StdModulePolicies, NetworkModulesRefuseEveryFunctionWithoutNet) {
  InPackage no_net({{"fs:read", std::nullopt}, {"env", std::nullopt}, {"exec", std::nullopt}});
  for (const char* module : {"std.net", "std.dns", "std.http", "std.ws", "std.llm", "std.web"}) {
    // One pair of names serves all six modules, because a module-wide policy is not tied to the
    // names of particular exports.
    ValueMap m = guarded(module, {"static", "connect"});
    std::string short_name = std::string(module).substr(4);
    EXPECT_EQ(call(m, "static"),
              "error: package 'pkg' attempted " + short_name + ".static without the 'net' capability");
  }
}

// Guards the other direction: a row added by mistake for one of these harmless functions would
// turn its echo into an error.
TEST(StdModulePolicies, ExportsNoRowNamesStayUnguarded) {
  struct Case {
    const char* module;
    std::initializer_list<const char*> exports;
  };
  const Case cases[] = {
      {"std.fs", {"join", "basename", "dirname", "extension", "match"}},
      {"std.os", {"args", "script", "cwd", "platform", "arch", "family"}},
      {"std.rag", {"chunk"}},
      {"std.db", {"remove", "count", "clear"}},
      {"std.log", {"debug", "to_stderr"}},
  };
  // With no grants at all, any guard on these functions would refuse the call.
  InPackage nothing({});
  for (const Case& c : cases) {
    ValueMap m = guarded(c.module, c.exports);
    for (const char* fn : c.exports) EXPECT_EQ(call(m, fn), "List([])") << c.module << "." << fn;
  }
}

}  // namespace
}  // namespace vemo
