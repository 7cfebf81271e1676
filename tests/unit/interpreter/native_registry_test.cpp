// The registry of standard-library modules and the capability guards an import puts
// around their natives, on modules made up for the test.
#include "runtime/native_registry.h"

#include <gtest/gtest.h>

#include "runtime/caps.h"
#include "tree/evaluator.h"
#include "runtime/outcome.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

// Paths under a directory that does not exist are judged textually, so the scopes below
// need no files.
constexpr const char* kData = "/vemo-guard-test/data";
constexpr const char* kOut = "/vemo-guard-test/out";

// A native that answers with its arguments, so a test sees what reached it.
Value probe(const char* name, uint32_t arity = 1, bool named = false) {
  // The defaults suit tests that care only about the guard; arity and named are set where a test
  // checks that wrapping preserves them.
  return make_native_fn(
      name,
      [](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
        return Value::list(std::vector<Value>(args, args + argc));
      },
      arity, named);
}

Value S(const char* text) { return Value::string(std::string(text)); }

// Calls an export directly through its function pointer, with no evaluator involved. Arity is
// therefore not checked on the way, which lets tests pass too few or too many arguments. A refusal
// comes back as "error: " and the message, the form that error_value_of expects.
std::string call(const ValueMap& exports, std::string_view name, std::vector<Value> args = {}) {
  const Value* fn = exports.find(name);
  if (!fn || !fn->is(Tag::NativeFn)) return "<no native " + std::string(name) + ">";
  auto r = fn->as_native().func(args.data(), args.size(), nullptr);
  return r ? debug_value(*r) : "error: " + r.error();
}

// Builds the context that a PackageContextGuard makes current; an empty list means a package that
// was granted nothing, which differs from having no package at all.
std::shared_ptr<const PackageContext> package(std::vector<Capability> granted) {
  return std::make_shared<const PackageContext>(PackageContext{"pkg", std::move(granted)});
}

// Without a scope the capability is granted everywhere. With one, the path is normalized first, as
// the guard compares paths against the normalized form.
Capability grant(const char* name, const char* scope = nullptr) {
  Capability c{name, std::nullopt};
  if (scope) c.scope = normalize_scope_arg(scope);
  return c;
}

// The error value parked for a refusal, as a debug text.
std::string error_value_of(const std::string& call_text) {
  const std::string prefix = "error: ";
  if (call_text.rfind(prefix, 0) != 0) return "<not an error>";
  // The parked value is found by the exact message, so the "error: " added by call has to be cut
  // off first. Taking it also empties the slot, so a refusal can be inspected once.
  auto v = take_error_value(call_text.substr(prefix.size()));
  return v ? debug_value(*v) : "<no error value>";
}

TEST(CapabilityGuards, NonePolicyLeavesEveryExportAsItWas) {
  ValueMap exports;
  exports.set("f", probe("t_f"));
  // Comparing heap objects shows that the export was not wrapped at all; a wrapper that merely
  // lets calls through would have a different address.
  const HeapObject* before = exports.find("f")->heap_object();
  install_capability_guards(exports, CapabilityPolicy::none(), "t");
  EXPECT_EQ(exports.find("f")->heap_object(), before);
  // Even a package without any capability may call the function, since the none policy asks for
  // nothing.
  PackageContextGuard in_package(package({}));
  EXPECT_EQ(call(exports, "f", {S("a")}), "List([String(\"a\")])");
}

TEST(CapabilityGuards, ModulePolicyWrapsNativesOnlyAndKeepsTheirRecord) {
  ValueMap exports;
  // The native's own name, http_get, differs from its export name, get. The wrapper keeps the
  // former in its record, while refusals speak of http.get, built from the module label and the
  // export name.
  exports.set("get", probe("http_get", 1, true));
  exports.set("pi", Value::floating(3.25));
  exports.set("limits", Value::list({Value::integer(1)}));
  const HeapObject* limits = exports.find("limits")->heap_object();
  install_capability_guards(exports, CapabilityPolicy::module("net"), "http");

  const NativeFnObj& get = exports.find("get")->as_native();
  EXPECT_EQ(get.name, "http_get");
  EXPECT_EQ(get.arity, 1u);
  EXPECT_EQ(get.accepts_named, 1);
  EXPECT_EQ(debug_value(*exports.find("pi")), "Float(3.25)");
  EXPECT_EQ(exports.find("limits")->heap_object(), limits);

  EXPECT_EQ(call(exports, "get", {S("u")}), "List([String(\"u\")])") << "unrestricted code";
  {
    // Holding some other capability does not help: fs:read is no substitute for net. The block
    // ends this package before the next one is entered.
    PackageContextGuard in_package(package({grant("fs:read")}));
    std::string refused = call(exports, "get", {S("u")});
    EXPECT_EQ(refused, "error: package 'pkg' attempted http.get without the 'net' capability");
    // The error value repeats the message and adds the capability and the package. There is no
    // path key, because a module-wide guard judges no path.
    EXPECT_EQ(error_value_of(refused),
              "Map({\"kind\": String(\"capability\"), \"message\": String(\"package 'pkg' attempted http.get "
              "without the 'net' capability\"), \"capability\": String(\"net\"), \"package\": String(\"pkg\")})");
  }
  PackageContextGuard with_net(package({grant("net")}));
  EXPECT_EQ(call(exports, "get", {S("u")}), "List([String(\"u\")])");
}

// These arrays hold the positions of the arguments that are paths: rename checks both of its
// arguments, while copy needs read access for argument 0 and write access for argument 1.
constexpr uint32_t kFirst[] = {0};
constexpr uint32_t kSecond[] = {1};
constexpr uint32_t kBoth[] = {0, 1};
// Each row gives a capability, the export it guards and the positions of its path arguments. copy
// has two rows and so needs two capabilities. The last two rows name an export that does not exist
// and one that is not a function, to show that such rows do no harm.
constexpr FnCapability kRows[] = {
    {"fs:read", "read", kFirst},   {"fs:read", "copy", kFirst},  {"fs:write", "copy", kSecond},
    {"fs:write", "rename", kBoth}, {"exec", "absent", {}},       {"exec", "limit", {}},
};

// Every call builds a new table, so guards never pile up from one test to the next.
ValueMap guarded_files() {
  ValueMap exports;
  for (const char* name : {"read", "copy", "rename", "join"}) exports.set(name, probe(name));
  exports.set("limit", Value::integer(9));
  install_capability_guards(exports, CapabilityPolicy::per_function(kRows), "fs");
  return exports;
}

TEST(CapabilityGuards, PerFunctionRowsGuardTheExportsTheyName) {
  ValueMap exports = guarded_files();
  // The exec row for limit finds an integer and leaves it alone, and the row for absent does not
  // create an export.
  EXPECT_EQ(debug_value(*exports.find("limit")), "Int(9)");
  EXPECT_FALSE(exports.contains("absent"));
  PackageContextGuard in_package(package({}));
  EXPECT_EQ(call(exports, "join", {S("a")}), "List([String(\"a\")])") << "no row names join";
  EXPECT_EQ(call(exports, "read", {S("/x")}),
            "error: package 'pkg' attempted fs.read without the 'fs:read' capability");
}

// copy has its fs:read row before its fs:write row, so a package lacking both would hear about
// fs:write first. Which refusal appears is visible to scripts, so reordering the rows changes
// behaviour.
TEST(CapabilityGuards, TheLaterRowOfAnExportChecksFirst) {
  ValueMap exports = guarded_files();
  {
    PackageContextGuard only_read(package({grant("fs:read")}));
    EXPECT_EQ(call(exports, "copy", {S("/a"), S("/b")}),
              "error: package 'pkg' attempted fs.copy without the 'fs:write' capability");
  }
  {
    // The write check passes here, and the call then reaches the read check, which shows that both
    // rows are enforced and not just the last one.
    PackageContextGuard only_write(package({grant("fs:write")}));
    EXPECT_EQ(call(exports, "copy", {S("/a"), S("/b")}),
              "error: package 'pkg' attempted fs.copy without the 'fs:read' capability");
  }
  // Both sources outside their scopes: the write side's path is named.
  PackageContextGuard scoped(package({grant("fs:read", kData), grant("fs:write", kOut)}));
  EXPECT_EQ(call(exports, "copy", {S("/elsewhere/a"), S("/elsewhere/b")}),
            "error: package 'pkg' attempted fs.copy on '/elsewhere/b' outside its granted scope "
            "(fs:write:/vemo-guard-test/out)");
  // With the destination inside the write scope, the outer check passes and the source is refused
  // by the read check.
  EXPECT_EQ(call(exports, "copy", {S("/elsewhere/a"), S("/vemo-guard-test/out/b")}),
            "error: package 'pkg' attempted fs.copy on '/elsewhere/a' outside its granted scope "
            "(fs:read:/vemo-guard-test/data)");
  EXPECT_EQ(call(exports, "copy", {S("/vemo-guard-test/data/a"), S("/vemo-guard-test/out/b")}),
            "List([String(\"/vemo-guard-test/data/a\"), String(\"/vemo-guard-test/out/b\")])");
}

TEST(CapabilityGuards, PathArgumentsAreJudgedInOrderAndSkippedWhenMissingOrNotText) {
  ValueMap exports = guarded_files();
  // Two grants of the same capability widen it: a path is accepted when it lies in either scope,
  // and a refusal lists both in the order granted.
  PackageContextGuard scoped(package({grant("fs:read", kData), grant("fs:write", kOut), grant("fs:write", kData)}));
  EXPECT_EQ(call(exports, "rename", {S("/x/1"), S("/x/2")}),
            "error: package 'pkg' attempted fs.rename on '/x/1' outside its granted scope "
            "(fs:write:/vemo-guard-test/out, fs:write:/vemo-guard-test/data)");
  // Argument 0 lies in the out scope and passes, so the refusal names argument 1.
  EXPECT_EQ(call(exports, "rename", {S("/vemo-guard-test/out/1"), S("/x/2")}),
            "error: package 'pkg' attempted fs.rename on '/x/2' outside its granted scope "
            "(fs:write:/vemo-guard-test/out, fs:write:/vemo-guard-test/data)");
  // ".." is applied before the scope is judged.
  std::string escaped = call(exports, "read", {S("/vemo-guard-test/data/../secret")});
  // The path resolves to /vemo-guard-test/secret, which is outside data even though its text
  // begins with that directory. The message still quotes the path as the caller wrote it.
  EXPECT_EQ(escaped,
            "error: package 'pkg' attempted fs.read on '/vemo-guard-test/data/../secret' outside its granted "
            "scope (fs:read:/vemo-guard-test/data)");
  // A refusal over a path adds a path key to the error value, again with the caller's spelling.
  EXPECT_EQ(error_value_of(escaped),
            "Map({\"kind\": String(\"capability\"), \"message\": String(\"package 'pkg' attempted fs.read on "
            "'/vemo-guard-test/data/../secret' outside its granted scope (fs:read:/vemo-guard-test/data)\"), "
            "\"capability\": String(\"fs:read\"), \"package\": String(\"pkg\"), \"path\": "
            "String(\"/vemo-guard-test/data/../secret\")})");
  // The function itself answers for missing or ill-typed paths.
  EXPECT_EQ(call(exports, "read"), "List([])");
  EXPECT_EQ(call(exports, "read", {Value::integer(3)}), "List([Int(3)])");
  // Position 1 is missing and is skipped, but position 0 is still judged; it passes because it
  // lies in the out scope.
  EXPECT_EQ(call(exports, "rename", {S("/vemo-guard-test/out/1")}), "List([String(\"/vemo-guard-test/out/1\")])");
}

// No PackageContextGuard is active in this test, so the guards see no package and let each call
// through, whatever the path.
TEST(CapabilityGuards, UnrestrictedCodeIsNeverRefused) {
  ValueMap files = guarded_files();
  ValueMap net;
  net.set("get", probe("http_get"));
  install_capability_guards(net, CapabilityPolicy::module("net"), "http");
  EXPECT_EQ(call(files, "copy", {S("/a"), S("/b")}), "List([String(\"/a\"), String(\"/b\")])");
  EXPECT_EQ(call(files, "rename", {S("/a"), S("/b")}), "List([String(\"/a\"), String(\"/b\")])");
  EXPECT_EQ(call(files, "read", {S("/etc/passwd")}), "List([String(\"/etc/passwd\")])");
  EXPECT_EQ(call(net, "get", {S("u")}), "List([String(\"u\")])");
}

TEST(CapabilityGuards, TheGuardedCallGetsTheSameArgumentsAndContext) {
  ValueMap exports;
  // The native returns its argument count and the raw addresses of its arguments and scope.
  // Printed values could not reveal a wrapper that copies the arguments, but a changed address
  // does.
  exports.set("f", make_native_fn(
                       "t_f",
                       [](Value* args, size_t argc, const EnvRef& scope) -> Expected<Value> {
                         return Value::list({Value::integer(static_cast<int64_t>(argc)),
                                             Value::integer(reinterpret_cast<intptr_t>(args)),
                                             Value::integer(reinterpret_cast<intptr_t>(scope.get()))});
                       },
                       2, false));
  install_capability_guards(exports, CapabilityPolicy::module("net"), "t");
  std::vector<Value> args = {S("a"), S("b")};
  EnvRef scope = new_root_env();
  auto r = exports.find("f")->as_native().func(args.data(), args.size(), scope);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->as_list()[0].as_int(), 2);
  // Equal addresses mean the guard handed on the caller's own array, so anything the native writes
  // to its arguments would reach the caller.
  EXPECT_EQ(r->as_list()[1].as_int(), reinterpret_cast<intptr_t>(args.data()));
  EXPECT_EQ(r->as_list()[2].as_int(), reinterpret_cast<intptr_t>(scope.get()));
}

// fill_first and fill_second build different tables under one module name, so the value of "which"
// tells whose filler ran.
void fill_first(ValueMap& exports) { exports.set("which", Value::string("first")); }
void fill_second(ValueMap& exports) {
  exports.set("which", Value::string("second"));
  exports.set("f", probe("t_f"));
}

TEST(NativeRegistry, ImportsBuildFreshTablesUnderTheLatestRegistration) {
  register_native_module("registry-test.twice", fill_first, CapabilityPolicy::none());
  // Registering the name again replaces the filler and the policy together: the import gives
  // "second", and f is guarded by exec although the first registration asked for nothing.
  register_native_module("registry-test.twice", fill_second, CapabilityPolicy::module("exec"));
  auto a = import_std_module("registry-test.twice");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(debug_value(a->find("which") ? *a->find("which") : Value()), "String(\"second\")");
  {
    PackageContextGuard in_package(package({}));
    EXPECT_EQ(call(*a, "f"), "error: package 'pkg' attempted registry-test.twice.f without the 'exec' capability");
  }
  auto b = import_std_module("registry-test.twice");
  ASSERT_TRUE(b);
  // Both tables are still alive, so different addresses prove that the second import built its own
  // function object instead of sharing the first.
  EXPECT_NE(a->find("f")->heap_object(), b->find("f")->heap_object());
  int names = 0;
  // Each comparison adds 0 or 1, so names counts how often the module is listed; registering twice
  // must not list it twice.
  for (const std::string& n : native_module_names()) names += n == "registry-test.twice";
  EXPECT_EQ(names, 1);
}

TEST(NativeRegistry, UnknownAndUnbuiltModulesFailTheImport) {
  auto unknown = import_std_module("std.nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No module called 'std.nope' - check the name (e.g. std.json, std.http)?");
  // A null filler registers a module that is known but not available, and its import fails with a
  // different message from that of an unknown name.
  register_native_module("registry-test.unbuilt", nullptr, CapabilityPolicy::module("net"));
  auto unbuilt = import_std_module("registry-test.unbuilt");
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error(), module_not_built_text("registry-test.unbuilt"));
}

}  // namespace
}  // namespace vemo
