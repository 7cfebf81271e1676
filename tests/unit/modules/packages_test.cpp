// Packages under vendor/: declared, identified, pinned and run under the grants their
// importer gives them; the ways a package could reach past its own tree are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <functional>
#include <map>
#include <tuple>

#include "runtime/confined_open.h"
#include "runtime/native_registry.h"
#include "package_project.h"
#include "project/tree_hash.h"

namespace vemo {
namespace {
using namespace test;

// std.pkgtest: `read`, guarded by "fs:read" on its first argument; `shout`, guarded by
// "net". Both give back what they were given.
void register_pkgtest() {
  // Index 0 marks the argument of `read` that is held against the scope of a grant. `shout` lists
  // no argument, so its check is whether "net" is held at all.
  static const uint32_t kPathArg[] = {0};
  static const FnCapability kRows[] = {{"fs:read", "read", kPathArg}, {"net", "shout", {}}};
  register_native_module(
      "std.pkgtest",
      [](ValueMap& exports) {
        // Touches neither disk nor network, so what a test prints shows the guard's decision
        // alone: the argument back when the call was let through, a refusal when not.
        auto echo = [](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
          return argc > 0 ? args[0] : Value::null();
        };
        exports.set("read", make_native_fn("pkgtest_read", echo, 1, false));
        exports.set("shout", make_native_fn("pkgtest_shout", echo, 1, false));
      },
      CapabilityPolicy::per_function(kRows));
}

// Each test gets a project of its own and runs once on the tree-walker and once on the VM, with
// the same expected text for both.
class Packages : public testing::TestWithParam<Engine> {
 protected:
  // The module has to be registered before run(), since the programs import std.pkgtest by name.
  void SetUp() override { register_pkgtest(); }
  RunResult run() { return p.run(GetParam()); }
  PackageProject p;
};

INSTANTIATE_TEST_SUITE_P(BothEngines, Packages, testing::Values(Engine::Tree, Engine::Vm), engine_name);

TEST_P(Packages, APinnedPackageLoadsUnderItsName) {
  p.lib({{"lib.vemo", "import \"./util\"\nexport fn hello() = \"hello from \" + util.where\n"},
         {"util.vemo", "export let where = \"the package\"\n"}});
  // The whole module, an alias and a single renamed export must all reach the same function. Its
  // text comes from util.vemo, so the package's own relative import is covered too.
  p.write("main.vemo",
          "import mylib\nimport mylib as m\nimport mylib { hello as hi }\n"
          "print(mylib.hello())\nprint(m.hello())\nprint(hi())\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "hello from the package\nhello from the package\nhello from the package\n");
}

// A package's types come with its exports, as a file's do: patterns bind their fields, a
// bare name is the variant, and their fields are checked in the importer.
TEST_P(Packages, APackagesTypesComeWithItsExports) {
  p.lib({{"lib.vemo", "export type Shape = Circle { r: Int } | Dot\n"}});
  // Importing `Shape` is enough to use `Dot` and `Circle` as bare names. The three values take one
  // match arm each: a Circle built through the alias, a bare Dot, and 1, which falls to `other`.
  p.write("main.vemo",
          "import mylib as m\nimport mylib { Shape }\nlet bad = \"five\"\n"
          "fn show(s) = match s { Circle(r) => \"circle {r}\", Dot => \"dot\", other => \"other\" }\n"
          "print([show(m.Circle(2)), show(Dot()), show(1)])\n"
          "print(try { Circle { r: bad } } catch (e) { e })\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "[circle 2, dot, other]\nfield `r` of `Circle` expects Int, got string\n");
}

TEST_P(Packages, FailuresOfPackageImports) {
  struct Case {
    std::string name;
    std::function<void(PackageProject&)> setup;
    std::string error;
  };
  const std::string lib = std::string("vendor/") + kLib;
  const std::map<std::string, std::string> files = {{"lib.vemo", "export let a = 1\n"}};
  // A row gives what is done to an empty project and the exact error of importing mylib from it.
  // Where a row vendors, pins and declares in separate steps instead of calling lib(), it leaves a
  // step out or puts something between them.
  const Case cases[] = {
      {"no manifest", [](PackageProject&) {}, "import 'mylib': needs an vemo.json declaring it as a dependency"},
      {"malformed manifest", [](PackageProject& p) { p.write("vemo.json", "{\"version\": 1"); },
       "importing 'mylib': the importer's manifest {dir}/vemo.json is malformed: vemo.json: "},
      {"bad grant", [](PackageProject& p) { p.declare({{"mylib", kLib, {"fs:exec"}}}); },
       "importing 'mylib': the importer's manifest {dir}/vemo.json is malformed: vemo.json: unknown capability "
       "'fs:exec' (known: net, fs:read, fs:write, env, exec; fs:read and fs:write also accept a ':<path>' scope)"},
      {"undeclared", [](PackageProject& p) { p.declare({{"other", kLib, {}}}); },
       "import 'mylib': no dependency 'mylib' is declared in {dir}/vemo.json"},
      {"short form without a version",
       [](PackageProject& p) {
         // A dependency may also be a plain string, which must then carry its version after an
         // "@"; this one has none.
         p.write("vemo.json", "{\"version\": \"0.1.0\", \"entrypoint\": \"main.vemo\", \"dependencies\": {\"mylib\": "
                              "\"github.com/acme/lib\"}}");
       },
       "dependency 'github.com/acme/lib': expected \"path@version\" (e.g. \"github.com/owner/repo@v1.2.0\")"},
      {"not vendored", [](PackageProject& p) { p.declare({{"mylib", kLib, {}}}); },
       "package 'mylib' (github.com/acme/lib) not found in vendor/ ({dir}/vendor/github.com/acme/lib/vemo.json): No "
       "such file or directory (os error 2)"},
      {"another module",
       [&](PackageProject& p) {
         // The pin is taken with the wrong module name already in the manifest, so the hash
         // matches and the name is what fails.
         p.vendor("", kLib, files, "\"module\": \"github.com/evil/lib\", ");
         p.pin("", kLib);
         p.declare({{"mylib", kLib, {}}});
       },
       "package 'mylib': vendored module is 'github.com/evil/lib' but 'github.com/acme/lib' was requested"},
      {"no module",
       [&](PackageProject& p) {
         // A single space counts as a given module line, so vendor() does not put in its default
         // and the manifest ends up with no "module" member.
         p.vendor("", kLib, files, " ");
         p.pin("", kLib);
         p.declare({{"mylib", kLib, {}}});
       },
       "package 'mylib': vendored module is '(none)' but 'github.com/acme/lib' was requested"},
      {"no vemo.sum",
       [&](PackageProject& p) {
         // With no call to pin(), vemo.sum does not exist at all. It reads the same as a vemo.sum
         // that lists other packages, as the next row shows.
         p.vendor("", kLib, files);
         p.declare({{"mylib", kLib, {}}});
       },
       "package 'mylib' (github.com/acme/lib@v1.0.0) is not pinned in vemo.sum - run `vemo get` to pin it"},
      {"not in vemo.sum",
       [&](PackageProject& p) {
         // lib() has already written a good pin; this overwrites it with a line for another
         // package.
         p.lib(files);
         p.write("vemo.sum", "github.com/acme/other v1.0.0 h1:00\n");
       },
       "package 'mylib' (github.com/acme/lib@v1.0.0) is not pinned in vemo.sum - run `vemo get` to pin it"},
      {"changed after pinning",
       [&](PackageProject& p) {
         // lib() pins the tree as it is at this point, so the edit has to come after it to make
         // the two hashes differ.
         p.lib(files);
         p.write(lib + "/lib.vemo", "export let a = 2\n");
       },
       "package 'mylib' (github.com/acme/lib@v1.0.0) failed integrity check: vemo.sum pins h1:{pinned}, vendored tree "
       "hashes to h1:{hash}"},
      {"file added after pinning",
       [&](PackageProject& p) {
         p.lib(files);
         // The new file is empty and nothing imports it, yet it changes the hash of the tree.
         p.write(lib + "/extra.vemo", "");
       },
       "package 'mylib' (github.com/acme/lib@v1.0.0) failed integrity check: vemo.sum pins h1:{pinned}, vendored tree "
       "hashes to h1:{hash}"},
      {"entry missing",
       [&](PackageProject& p) { p.lib({{"other.vemo", ""}}); },
       "package 'mylib': can't open {dir}/vendor/github.com/acme/lib/lib.vemo: No such file or directory (os error 2)"},
      {"entry leaving the package",
       [&](PackageProject& p) {
         // The manifest is rewritten after pinning, so the hash is stale as well. The error is
         // still the one about the entrypoint, which shows that the manifest is judged before the
         // hash.
         p.lib(files);
         p.write(lib + "/vemo.json", "{\"module\": \"github.com/acme/lib\", \"version\": \"v1.0.0\", \"entrypoint\": "
                                     "\"../../../../main.vemo\"}");
       },
       "vemo.json: entrypoint '../../../../main.vemo' must be a relative path inside the package"},
      {"absolute entry",
       [&](PackageProject& p) {
         p.lib(files);
         p.write(lib + "/vemo.json", "{\"module\": \"github.com/acme/lib\", \"version\": \"v1.0.0\", \"entrypoint\": "
                                     "\"/etc/passwd\"}");
       },
       "vemo.json: entrypoint '/etc/passwd' must be a relative path inside the package"},
      {"entry through a link",
       [&](PackageProject& p) {
         p.write("outside.vemo", "export let a = 1\n");
         // The package is pinned with a placeholder, which is then swapped for a link four levels
         // up to the project's root. The link is what gets reported, not the hash that no longer
         // matches.
         p.lib({{"placeholder", ""}});
         std::remove(p.path(lib + "/placeholder").c_str());
         p.symlink("../../../../outside.vemo", lib + "/lib.vemo");
       },
       "package 'mylib': {dir}/vendor/github.com/acme/lib/lib.vemo is a symbolic link - a package may hold only its "
       "own files and directories"},
      {"link deep inside",
       [&](PackageProject& p) {
         p.lib({{"lib.vemo", "export let a = 1\n"}, {"docs/a.txt", ""}});
         // No module is loaded from docs/, so the link is found by looking through the whole tree
         // and not by following imports.
         p.symlink("/etc", lib + "/docs/etc");
       },
       "package 'mylib': {dir}/vendor/github.com/acme/lib/docs/etc is a symbolic link - a package may hold only its own "
       "files and directories"},
      {"the package directory a link",
       [&](PackageProject& p) {
         // The real package is built under elsewhere/ and its place in vendor/ is a link to it.
         // The files and the pin are in order, which leaves the link at the top as the sole cause
         // of the refusal.
         p.vendor("elsewhere", kLib, files);
         p.mkdir("vendor/github.com/acme");
         p.symlink(p.path("elsewhere/vendor/github.com/acme/lib"), lib);
         p.pin("", kLib);
         p.declare({{"mylib", kLib, {}}});
       },
       "package 'mylib': {dir}/vendor/github.com/acme/lib is a symbolic link - a package may hold only its own files "
       "and directories"},
      // A pipe would hold the import until something wrote to it.
      {"entry a pipe",
       [&](PackageProject& p) {
         // No files are passed, so the manifest is alone until the pipe takes the entry's name.
         // Pinning comes after that, so the import gets past the hash and fails on opening the
         // entry.
         p.vendor("", kLib, {});
         ASSERT_EQ(::mkfifo(p.path(lib + "/lib.vemo").c_str(), 0644), 0);
         p.pin("", kLib);
         p.declare({{"mylib", kLib, {}}});
       },
       "Can't read module '{dir}/vendor/github.com/acme/lib/lib.vemo': not a regular file"},
      {"a file of the package a pipe",
       [&](PackageProject& p) {
         // Here the entry is an ordinary file that runs and imports the pipe, so the error is
         // wrapped in the name of the module that was importing.
         p.vendor("", kLib, {{"lib.vemo", "import \"./util\"\n"}});
         ASSERT_EQ(::mkfifo(p.path(lib + "/util.vemo").c_str(), 0644), 0);
         p.pin("", kLib);
         p.declare({{"mylib", kLib, {}}});
       },
       "In module '{dir}/vendor/github.com/acme/lib/lib.vemo': Runtime error: Can't read module "
       "'{dir}/vendor/github.com/acme/lib/util.vemo': not a regular file"},
      {"a grant the importing package does not hold",
       [&](PackageProject& p) {
         // inner is vendored and pinned inside mylib's own directory before lib() hashes that
         // directory. In the other order mylib's pin would be stale and the integrity check would
         // fail before any grant was compared.
         p.vendor(lib, kInner, files);
         p.pin(lib, kInner);
         p.lib({{"lib.vemo", "import inner\n"}}, {"fs:read"}, {{"inner", kInner, {"net"}}});
       },
       "In module '{dir}/vendor/github.com/acme/lib/lib.vemo': Runtime error: package 'mylib' grants 'net' to 'inner' "
       "but does not hold it itself (a grant can only pass down capabilities you have)"},
      {"a wider scope than the importing package holds",
       [&](PackageProject& p) {
         p.vendor(lib, kInner, files);
         p.pin(lib, kInner);
         // /tmp contains /tmp/out, so passing it on would give inner more than mylib has, although
         // both grants are for fs:write.
         p.lib({{"lib.vemo", "import inner\n"}}, {"fs:write:/tmp/out"}, {{"inner", kInner, {"fs:write:/tmp"}}});
       },
       "In module '{dir}/vendor/github.com/acme/lib/lib.vemo': Runtime error: package 'mylib' grants 'fs:write:/tmp' to "
       "'inner' but does not hold it itself (a grant can only pass down capabilities you have)"},
  };
  for (const Case& c : cases) {
    // A fresh project for each row, since the setups leave files, links and pins behind.
    PackageProject project;
    c.setup(project);
    project.write("main.vemo", "import mylib\n");
    RunResult r = project.run(GetParam());
    std::string want = project.at(c.error);
    if (want.find("{pinned}") != std::string::npos) {
      std::string sum = project.read("vemo.sum");
      // Neither hash can be written in the table. The pinned one is the 64 characters after "h1:"
      // in vemo.sum, and the other is computed from the tree as the row left it.
      want.replace(want.find("{pinned}"), 8, sum.substr(sum.find("h1:") + 3, 64));
      want.replace(want.find("{hash}"), 6, package_tree_hash(project.lib_dir()).value());
    }
    // After this prefix come the details of the JSON error, which the row does not spell out, so
    // the start alone is compared.
    if (c.name == "malformed manifest") {
      EXPECT_TRUE(r.error.starts_with(want)) << r.error;
    } else {
      EXPECT_EQ(r.error, want) << c.name;
    }
  }
}

TEST_P(Packages, AChangeToAPinnedPackageIsCaughtEvenWithAGoodFileBesideIt) {
  // The pin covers every file, not only the entry: a helper changed after pinning fails.
  p.lib({{"lib.vemo", "import \"./util\"\nexport let a = util.b\n"}, {"util.vemo", "export let b = 1\n"}});
  p.write(std::string("vendor/") + kLib + "/util.vemo", "export let b = 666\n");
  p.write("main.vemo", "import mylib\nprint(mylib.a)\n");
  RunResult r = run();
  // Nothing was printed: the check comes before the importer gets as far as using the package.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.error.find("failed integrity check"), std::string::npos) << r.error;
}

TEST_P(Packages, APackageRunsUnderTheGrantsItsImporterGives) {
  p.mkdir("data");
  p.write("data/a.txt", "a");
  p.write("other.txt", "o");
  // The target is relative to data/, so the link leads to other.txt in the project's root, outside
  // the granted scope.
  p.symlink("../other.txt", "data/escape.txt");
  p.lib({{"lib.vemo",
          "import std.pkgtest\n"
          "export fn read(path) = try { pkgtest.read(path) } catch (e) { e.message }\n"
          "export fn shout(text) = try { pkgtest.shout(text) } catch (e) { e.message }\n"
          "export let raw_read = pkgtest.read\n"}},
        {"fs:read:./data"});
  // The same native is tried inside the scope, out of it by "..", out of it by a link, and without
  // any grant for "net". Last, the project calls the native itself, which the package merely
  // handed over.
  p.write("main.vemo", p.at("import mylib\n"
                            "print(mylib.read(\"{dir}/data/a.txt\"))\n"
                            "print(mylib.read(\"{dir}/data/../other.txt\"))\n"
                            "print(mylib.read(\"{dir}/data/escape.txt\"))\n"
                            "print(mylib.shout(\"hey\"))\n"
                            "print(mylib.raw_read(\"{dir}/other.txt\"))\n"));
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  // A refusal quotes the path as the package wrote it, ".." included, while the scope "./data" is
  // shown as an absolute path.
  EXPECT_EQ(r.out, p.at("{dir}/data/a.txt\n"
                        "package 'mylib' attempted pkgtest.read on '{dir}/data/../other.txt' outside its granted scope "
                        "(fs:read:{dir}/data)\n"
                        "package 'mylib' attempted pkgtest.read on '{dir}/data/escape.txt' outside its granted scope "
                        "(fs:read:{dir}/data)\n"
                        "package 'mylib' attempted pkgtest.shout without the 'net' capability\n"
                        "{dir}/other.txt\n"))
      << "the native itself, called from unrestricted code, is not restricted";
}

TEST_P(Packages, EachCallRunsUnderTheGrantsOfTheCodeItCalls) {
  // mylib holds no "net". Its code is refused wherever it runs: at its load, called from
  // the project, as a closure the project calls, as a task. The project's code it calls
  // back is not, and once a call into mylib returns or fails the project is free again.
  p.lib({{"lib.vemo",
          "import std.pkgtest\n"
          "fn attempt(t) = try { pkgtest.shout(t) } catch (e) { e.message }\n"
          "export let at_load = attempt(\"load\")\n"
          "export fn shout(t) = attempt(t)\n"
          "export fn call_back(f) = [f(\"back\"), attempt(\"after\")]\n"
          "export fn call_each(f) = map([\"each\"], f)\n"
          "export fn shouter() = fn(t) attempt(t)\n"
          "export fn fail() = pkgtest.shout(\"x\")\n"
          "export async fn later(t) = attempt(t)\n"
          "export fn survive(f) = try { f() } catch (e) { attempt(\"caught\") }\n"}});
  // The order matters: after each way of leaving mylib, by a return, a failure or an error thrown
  // through it, the project calls `shout` itself to show that no restriction stayed behind.
  p.write("main.vemo",
          "import std.pkgtest\nimport mylib\n"
          "print(mylib.at_load)\n"
          "print(mylib.shout(\"a\"))\n"
          "print(mylib.call_back(fn(t) pkgtest.shout(t)))\n"
          "print(mylib.call_each(fn(t) pkgtest.shout(t)))\n"
          "let s = mylib.shouter()\n"
          "print(s(\"closure\"))\n"
          "print(map([\"mapped\"], s))\n"
          "print(try { mylib.fail() } catch (e) { e.package })\n"
          "print(pkgtest.shout(\"free after a failure\"))\n"
          "print(try { mylib.call_back(fn(t) error(\"out\")) } catch (e) { e })\n"
          "print(pkgtest.shout(\"free after an unwind\"))\n"
          "print(await mylib.later(\"task\"))\n"
          "print(mylib.survive(fn() error(\"boom\")))\n"
          "print(pkgtest.shout(\"end\"))\n");
  RunResult r = run();
  const std::string refused = "package 'mylib' attempted pkgtest.shout without the 'net' capability";
  EXPECT_EQ(r.error, "");
  // "[back, ...]" shows both changes within one call: the project's closure is let through while
  // mylib is running, and mylib is refused again as soon as the closure returns. In the line from
  // `survive`, mylib's catch block is refused too, although the error came from the project's
  // code.
  EXPECT_EQ(r.out, refused + "\n" + refused + "\n[back, " + refused + "]\n[each]\n" + refused + "\n[" + refused +
                       "]\nmylib\nfree after a failure\nout\nfree after an unwind\n" + refused + "\n" + refused +
                       "\nend\n");
}

TEST_P(Packages, ARefusalIsACapabilityErrorValue) {
  // mylib does not catch the refusal, so the error value crosses into the project with its fields
  // intact.
  p.lib({{"lib.vemo", "import std.pkgtest\nexport fn shout(text) = pkgtest.shout(text)\n"}});
  p.write("main.vemo",
          "import mylib\n"
          "try { mylib.shout(\"x\") } catch (e) {\n"
          "  print(e.kind)\n  print(e.capability)\n  print(e.package)\n"
          "}\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "capability\nnet\nmylib\n");
}

TEST_P(Packages, GrantsNarrowFromPackageToPackage) {
  // mylib holds fs:read scoped to data/ and passes "fs:read" on: inner gets data/ only.
  const std::string lib = std::string("vendor/") + kLib;
  p.mkdir("data");
  // inner is in place and pinned before lib() hashes mylib, because inner's files are part of
  // mylib's tree.
  p.vendor(lib, kInner,
           {{"lib.vemo", "import std.pkgtest\nexport fn read(path) = try { pkgtest.read(path) } catch (e) { e.message }\n"}});
  p.pin(lib, kInner);
  p.lib({{"lib.vemo", "import inner\nexport let read = inner.read\n"}}, {"fs:read:./data"}, {{"inner", kInner, {"fs:read"}}});
  p.write("main.vemo", p.at("import mylib\nprint(mylib.read(\"{dir}/data/x\"))\nprint(mylib.read(\"{dir}/x\"))\n"));
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  // The scope is the one mylib was given, though mylib granted a bare "fs:read". The refusal names
  // inner, whose code made the call, even though the project reached it through an export of
  // mylib.
  EXPECT_EQ(r.out, p.at("{dir}/data/x\n"
                        "package 'inner' attempted pkgtest.read on '{dir}/x' outside its granted scope "
                        "(fs:read:{dir}/data)\n"));
}

TEST_P(Packages, APackageImportsOnlyItsOwnFilesWithoutAGrant) {
  p.write("helper.vemo", "export let secret = \"the project's\"\n");
  p.write("shared/x.vemo", "export let x = \"shared\"\n");
  // An unterminated string whose text must not show up in an error. bad.vemo inside the package
  // holds the same line, so the two rows differ in who owns the file.
  p.write("shared/bad.vemo", "let key = \"sk-12345\n");
  p.symlink("../helper.vemo", "shared/link.vemo");
  struct Case {
    std::string import;
    std::vector<std::string> grants;
    std::string error;  // "" when the import succeeds
  };
  // The import is refused while lib.vemo is running, so the refusal arrives as a runtime error of
  // that module.
  const std::string in_lib = "In module '{dir}/vendor/github.com/acme/lib/lib.vemo': Runtime error: ";
  // Unlike the natives, an import is judged and reported by the resolved file: both
  // "shared/../helper.vemo" and the link in shared/ come out as {dir}/helper.vemo, outside
  // ./shared.
  const Case cases[] = {
      {"./util", {}, ""},
      {"../../../../helper", {},
       in_lib + "package 'mylib' attempted import on '{dir}/helper.vemo' without the 'fs:read' capability"},
      {"{dir}/helper.vemo", {"net"},
       in_lib + "package 'mylib' attempted import on '{dir}/helper.vemo' without the 'fs:read' capability"},
      {"{dir}/shared/x.vemo", {"fs:read:./shared"}, ""},
      {"{dir}/shared/x.vemo", {"fs:read"}, ""},
      {"{dir}/shared/../helper.vemo", {"fs:read:./shared"},
       in_lib + "package 'mylib' attempted import on '{dir}/helper.vemo' outside its granted scope "
                "(fs:read:{dir}/shared)"},
      {"{dir}/shared/link.vemo", {"fs:read:./shared"},
       in_lib + "package 'mylib' attempted import on '{dir}/helper.vemo' outside its granted scope "
                "(fs:read:{dir}/shared)"},
      // A file the package may import but does not own: its syntax error gives no words.
      {"{dir}/shared/bad.vemo", {"fs:read:./shared"}, in_lib + "In module '{dir}/shared/bad.vemo': syntax error (line 2, col 1)"},
      // Its own file quotes the error as any module does.
      {"./bad", {}, in_lib + "In module '{dir}/vendor/github.com/acme/lib/bad.vemo': This string is missing its closing quote (line 2, col 1)"},
  };
  for (const Case& c : cases) {
    PackageProject& q = p;
    // The rows share one project and pin() appends, so the pin of the row before would still be in
    // vemo.sum, with a hash for a different lib.vemo.
    std::remove(q.path("vemo.sum").c_str());
    q.lib({{"lib.vemo", "import \"" + q.at(c.import) + "\" as m\nexport let ok = \"imported\"\n"},
           {"util.vemo", ""},
           {"bad.vemo", "let key = \"sk-12345\n"}},
          c.grants);
    q.write("main.vemo", "import mylib\nprint(mylib.ok)\n");
    RunResult r = run();
    EXPECT_EQ(r.error, q.at(c.error)) << c.import;
    EXPECT_EQ(r.out, c.error.empty() ? "imported\n" : "") << c.import;
  }
}

// A package's function imports from the package's directory when the program calls it,
// not from the program's: the project's file of the same name is neither loaded nor
// refused to it.
TEST_P(Packages, AnImportInAPackagesFunctionStartsFromThePackage) {
  // Both directories hold a helper.vemo with different text, so the output tells which one was
  // loaded.
  p.write("helper.vemo", "export let name = \"the project's helper\"\n");
  p.lib({{"lib.vemo",
          "export fn name() {\n  import \"./helper\"\n  helper.name\n}\n"
          "export fn later() = fn() {\n  import \"./helper\" { name }\n  name\n}\n"},
         {"helper.vemo", "export let name = \"the package's helper\"\n"}});
  // `f` is called after later() has returned, so the closure must still know which package it came
  // from when its import runs.
  p.write("main.vemo", "import mylib\nprint(mylib.name())\nlet f = mylib.later()\nprint(f())\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "the package's helper\nthe package's helper\n");
}

// Puts a link to `g_link_target` in the place of helper.vemo just before it is opened, as
// another thread could between the check of an import and the open of its file.
std::string g_link_target;
// Counts the swaps, so the test can tell a refused link from a hook that did not run.
int g_links_put = 0;
void link_in_place_of_helper(int dir_fd, const char* name) {
  // The hook sees other files being opened too, such as the package's entry, and leaves them
  // alone.
  if (std::string_view(name) != "helper.vemo") return;
  ++g_links_put;
  ::unlinkat(dir_fd, name, 0);
  // The old file has to be gone first, since symlinkat fails when the name is already taken.
  ASSERT_EQ(::symlinkat(g_link_target.c_str(), dir_fd, name), 0);
}

// A package's own module file opens inside the package without following a link, so one
// put in its place after the package was checked fails the import instead of running
// what it leads to.
TEST_P(Packages, APackagesOwnFileOpensWithoutFollowingALinkPutInItsPlace) {
  p.write("outside.vemo", "export let name = \"outside\"\n");
  p.lib({{"lib.vemo", "import \"./helper\"\nexport let name = helper.name\n"},
         {"helper.vemo", "export let name = \"own\"\n"}});
  p.write("main.vemo", "import mylib\nprint(mylib.name)\n");
  g_link_target = p.path("outside.vemo");
  g_links_put = 0;
  // The target and the counter are set before this, because the hook reads them as soon as the run
  // opens helper.vemo. It is taken out again before the checks, so it does not reach into later
  // tests.
  set_confined_open_hook(&link_in_place_of_helper);
  RunResult r = run();
  set_confined_open_hook(nullptr);
  EXPECT_EQ(g_links_put, 1);
  EXPECT_EQ(r.out, "");
  // The system itself refuses the open: this is the text for ELOOP, number 40 on Linux. "outside"
  // is not printed, so the link's target was not run.
  EXPECT_EQ(r.error, p.at("In module '{dir}/vendor/github.com/acme/lib/lib.vemo': Runtime error: Can't read module "
                          "'{dir}/vendor/github.com/acme/lib/helper.vemo': Too many levels of symbolic links (os "
                          "error 40)"));
}

TEST_P(Packages, AModuleAPackageImportsRunsUnderThePackagesGrants) {
  // A project file that a package is allowed to import runs with the package's grants.
  p.write("shared/tool.vemo",
          "import std.pkgtest\nexport fn shout(t) = try { pkgtest.shout(t) } catch (e) { e.message }\n");
  p.lib({{"lib.vemo", p.at("import \"{dir}/shared/tool.vemo\" as tool\nexport let shout = tool.shout\n")}},
        {"fs:read:./shared"});
  // The project imports the file that mylib has already imported. Its own copy must not inherit
  // mylib's restrictions: the first call is refused and the second prints "y".
  p.write("main.vemo", "import mylib\nprint(mylib.shout(\"x\"))\nimport \"./shared/tool\"\nprint(tool.shout(\"y\"))\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "package 'mylib' attempted pkgtest.shout without the 'net' capability\ny\n");
}

TEST_P(Packages, APackageThatImportsItselfAgainIsACycle) {
  // mylib may read the project's files; the project's helper imports mylib again.
  p.write("helper.vemo", "import mylib\n");
  // The grant covers the whole project so that importing helper.vemo is allowed; without it the
  // import would be refused before the cycle could form.
  p.lib({{"lib.vemo", p.at("import \"{dir}/helper.vemo\"\n")}}, {"fs:read:."});
  p.write("main.vemo", "import mylib\n");
  // The chain is mylib, helper.vemo, then mylib again. The cycle is reported by package name,
  // inside one wrapper for each of the two modules that were still loading.
  EXPECT_EQ(run().error, p.at("In module '{dir}/vendor/github.com/acme/lib/lib.vemo': Runtime error: In module "
                              "'{dir}/helper.vemo': Runtime error: Circular import detected: package 'mylib' is already "
                              "being imported"));
}

}  // namespace
}  // namespace vemo
