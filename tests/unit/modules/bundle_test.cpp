// The bundle's file table: its paths, its lookups, and modules and packages read from
// it instead of the disk.
#include "support/bundle_files.h"

#include <gtest/gtest.h>

#include "modules/module_loader.h"
#include "parser/import_names.h"
#include "module_harness.h"

namespace vemo {
namespace {
using namespace test;

// Exercises a process-wide table of files and links held in memory under /__vemo_bundle__. The
// table can be set once, so the tests that read it call install_test_bundle() first and share its
// contents, which include the package listed here as a vendored dependency. The path tests work on
// text alone and need no table. The others climb from raw lookups through module loading and link
// following to whole programs run on both engines.
const std::vector<std::pair<std::string, std::string>>& package_files() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"vemo.json", "{\"module\": \"github.com/acme/lib\", \"version\": \"v1.0.0\", \"entrypoint\": \"lib.vemo\"}"},
      {"lib.vemo", "import \"./util\"\nexport let hello = \"hello from the bundled \" + util.what\n"},
      {"util.vemo", "export let what = \"package\"\n"},
  };
  return files;
}

// One table per process: every test installs the same one. No vemo.sum travels with the
// package: the build checked it against its pin.
void install_test_bundle() {
  // The initialiser of a static local runs on the first call only, so later calls do nothing and a
  // test works in any order or alone.
  static const bool installed = [] {
    // Some keys are left unnormalised on purpose: "./lib.vemo" and "sub/../binary.vemo" must be
    // found as lib.vemo and binary.vemo at the root. The byte 0xff cannot occur in UTF-8, and
    // fails.vemo parses but fails when run, by indexing an empty list.
    std::vector<std::pair<std::string, std::string>> files = {
        {"/__vemo_bundle__/main.vemo", "import \"./lib\"\n"},
        {"/__vemo_bundle__/./lib.vemo", "export let where = \"the bundle\"\n"},
        {"/__vemo_bundle__/sub/../binary.vemo", "\xff"},
        {"/__vemo_bundle__/sub/fails.vemo", "export let x = [][1]\n"},
        {"/__vemo_bundle__/vemo.json",
         "{\"version\": \"0.1.0\", \"entrypoint\": \"main.vemo\", \"dependencies\": {\"mylib\": "
         "\"github.com/acme/lib@v1.0.0\"}}"},
    };
    // The package lands in the vendor directory under its module path, without the version that
    // the dependency in vemo.json names.
    for (const auto& [rel, text] : package_files()) files.emplace_back("/__vemo_bundle__/vendor/github.com/acme/lib/" + rel, text);
    // The bundle has no helper.vemo at its root, so importing this module through a link there
    // works only if "./helper" is looked up beside the target, in sub.
    files.emplace_back("/__vemo_bundle__/sub/real_mod.vemo", "import \"./helper\"\nexport let where = helper.where\n");
    files.emplace_back("/__vemo_bundle__/sub/helper.vemo", "export let where = \"beside its target\"\n");
    // twice.vemo takes two steps: to shared/real_mod.vemo, then through the directory link shared
    // to sub/real_mod.vemo. The loop pair never reaches a file, and outside.vemo points at a path
    // that is not in the table.
    install_bundle_files(std::move(files), {{"/__vemo_bundle__/link_mod.vemo", "/__vemo_bundle__/sub/real_mod.vemo"},
                                            {"/__vemo_bundle__/shared", "/__vemo_bundle__/./sub"},
                                            {"/__vemo_bundle__/twice.vemo", "/__vemo_bundle__/shared/real_mod.vemo"},
                                            {"/__vemo_bundle__/loop_a.vemo", "/__vemo_bundle__/loop_b.vemo"},
                                            {"/__vemo_bundle__/loop_b.vemo", "/__vemo_bundle__/loop_a.vemo"},
                                            {"/__vemo_bundle__/outside.vemo", "/etc/passwd"}});
    return true;
  }();
  (void)installed;
}

TEST(BundlePaths, Normalisation) {
  // A ".." with nothing left to remove is dropped, for relative paths too, so "../a" becomes "a".
  // A relative path stays relative, and an empty one stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"/__vemo_bundle__/./lib/../a.vemo", "/__vemo_bundle__/a.vemo"},
      {"//__vemo_bundle__/./a.vemo", "/__vemo_bundle__/a.vemo"},
      {"a/b/../c", "a/c"},
      {"a//b/", "a/b"},
      {"/..", "/"},
      {"../a", "a"},
      {"", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(normalize_bundle_path(path), want) << path;
}

// The path is normalised before the test, so doubled slashes and "." do not hide the root. It must
// be absolute with the root as its whole first component: a longer name such as "__vemo_bundle__x"
// does not count.
TEST(BundlePaths, UnderTheRootComponentByComponent) {
  EXPECT_TRUE(under_bundle_root("/__vemo_bundle__/lib/a.vemo"));
  EXPECT_TRUE(under_bundle_root("/__vemo_bundle__"));
  EXPECT_TRUE(under_bundle_root("//__vemo_bundle__/./a.vemo"));
  EXPECT_TRUE(under_bundle_root("/./__vemo_bundle__/a.vemo"));
  EXPECT_FALSE(under_bundle_root("/__vemo_bundle__x/a.vemo"));
  EXPECT_FALSE(under_bundle_root("__vemo_bundle__/a.vemo"));
  EXPECT_FALSE(under_bundle_root("/srv/__vemo_bundle__/a.vemo"));
  EXPECT_FALSE(under_bundle_root("/"));
}

TEST(BundleFiles, InstalledOnceAndReadByNormalisedPath) {
  install_test_bundle();
  // This must come after install_test_bundle(), or it would set the table for the whole process.
  // The refused call adds nothing, as the next lookup shows.
  EXPECT_FALSE(install_bundle_files({{"/__vemo_bundle__/other.vemo", ""}})) << "the table is set once";
  EXPECT_FALSE(read_bundled_source("/__vemo_bundle__/other.vemo"));
  EXPECT_EQ(read_bundled_source("/__vemo_bundle__/x/../lib.vemo"), "export let where = \"the bundle\"\n");
  EXPECT_FALSE(read_bundled_source("/__vemo_bundle__/binary.vemo")) << "not UTF-8";
  EXPECT_FALSE(read_bundled_source("/__vemo_bundle__/none.vemo"));
}

TEST(BundleFiles, ModulesAreReadFromTheBundle) {
  install_test_bundle();
  EXPECT_EQ(read_module_source("/__vemo_bundle__/./lib.vemo").value(), "export let where = \"the bundle\"\n");
  EXPECT_EQ(read_module_source("/__vemo_bundle__/none.vemo").error(), "not found in the bundle");
  // The file is in the table, but since its bytes are not UTF-8 it gives the same error as one
  // that is absent.
  EXPECT_EQ(read_module_source("/__vemo_bundle__/binary.vemo").error(), "not found in the bundle");
  EXPECT_EQ(resolve_module_path("//__vemo_bundle__/sub/../lib.vemo").value(), "/__vemo_bundle__/lib.vemo");
  EXPECT_EQ(resolve_module_path("/__vemo_bundle__/none.vemo").error(), "not found in the bundle");
  EXPECT_EQ(resolve_module_path("/__vemo_bundle__/vendor").error(), "not found in the bundle") << "a directory is no file";
  // load_module wraps the lookup's error in a sentence that names the path it was asked for.
  auto missing = load_module("/__vemo_bundle__/none.vemo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Can't read module '/__vemo_bundle__/none.vemo': not found in the bundle");
}

// The bundle's links are followed as the system follows a path's: for a file or a
// directory, link after link, and never to the disk.
TEST(BundleFiles, LinksLeadToTheirTargets) {
  install_test_bundle();
  const std::string real = "/__vemo_bundle__/sub/real_mod.vemo";
  // The last path gives the same result whether ".." is removed as text or after following shared
  // to sub, because both lead back to the bundle root.
  for (const char* path : {"/__vemo_bundle__/link_mod.vemo", "/__vemo_bundle__/shared/real_mod.vemo",
                           "/__vemo_bundle__/twice.vemo", "/__vemo_bundle__/shared/../link_mod.vemo"}) {
    EXPECT_EQ(bundle_real_path(path), real) << path;
    EXPECT_EQ(resolve_module_path(path).value(), real) << path;
    EXPECT_EQ(read_bundled_source(path), read_bundled_source(real)) << path;
    // The binding name comes from the link's target, so link_mod.vemo and twice.vemo both bind as
    // real_mod.
    EXPECT_EQ(import_binding_name(path, "/__vemo_bundle__/lib"), "real_mod") << path;
  }
  EXPECT_EQ(bundle_real_path("/__vemo_bundle__/shared"), "/__vemo_bundle__/sub");
  EXPECT_EQ(bundle_real_path("/__vemo_bundle__/loop_a.vemo"), std::nullopt);
  EXPECT_EQ(resolve_module_path("/__vemo_bundle__/loop_a.vemo").error(), "not found in the bundle");
  // The target /etc/passwd is looked up in the table like any other path and is not there, so the
  // link counts as missing whatever the disk holds.
  EXPECT_EQ(resolve_module_path("/__vemo_bundle__/outside.vemo").error(), "not found in the bundle");
  EXPECT_FALSE(read_bundled_source("/__vemo_bundle__/outside.vemo"));
  EXPECT_EQ(import_binding_name("./loop_a", "/__vemo_bundle__"), "loop_a") << "a path that leads to no file";
}

// Reports name a bundled module by its path in the bundle.
TEST(BundleFiles, AFailingModuleIsNamedByItsPathInTheBundle) {
  install_test_bundle();
  install_tree_walker();  // the engine that runs a module, as a program's run installs it
  std::shared_ptr<const EvalError> cause;
  auto failed = load_module("/__vemo_bundle__/sub/fails.vemo", SyntaxErrors::Quoted, &cause);
  ASSERT_FALSE(failed);
  // The file pointer is checked along with the cause because the lines below read its name and
  // text.
  ASSERT_TRUE(cause && cause->file);
  // The name has lost the "/__vemo_bundle__/" prefix that the path passed to load_module had.
  EXPECT_EQ(cause->file->name, "sub/fails.vemo");
  EXPECT_EQ(cause->file->text, "export let x = [][1]\n");
}

class BundledPrograms : public testing::TestWithParam<Engine> {
 protected:
  // The source passed in runs under the path of the bundle's main.vemo, so its relative imports
  // and its dependencies are looked up in the bundle.
  RunResult run(const std::string& source) {
    install_test_bundle();
    const std::string main = "/__vemo_bundle__/main.vemo";
    return GetParam() == Engine::Tree ? run_tree_file(main, source) : run_vm_file(main, source);
  }
};

INSTANTIATE_TEST_SUITE_P(BothEngines, BundledPrograms, testing::Values(Engine::Tree, Engine::Vm), engine_name);

TEST_P(BundledPrograms, ImportFilesAndPackagesFromTheBundle) {
  // mylib goes through the dependency in the bundle's vemo.json to the vendored package, whose own
  // vemo.json names lib.vemo as its entrypoint. That file imports "./util" from the package's
  // directory, which supplies the last word of the second line printed.
  RunResult r = run("import \"./lib\"\nimport mylib\nprint(lib.where)\nprint(mylib.hello)\n");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "the bundle\nhello from the bundled package\n");
  // The message shows the path as joined from the importing directory and the import text, so the
  // "./" is still in it.
  EXPECT_EQ(run("import \"./none\"\n").error, "Can't import '/__vemo_bundle__/./none.vemo': not found in the bundle");
}

// A linked module binds its target's stem and imports from its target's directory.
TEST_P(BundledPrograms, ImportLinkedModulesAsTheirTargets) {
  // The first import binds real_mod although the program wrote link_mod, while "as again" names
  // the second one explicitly. Both reach helper.vemo in sub.
  RunResult r = run("import \"./link_mod\"\nimport \"./shared/real_mod\" as again\nprint(real_mod.where)\nprint(again.where)\n");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "beside its target\nbeside its target\n");
}

}  // namespace
}  // namespace vemo
