// What `vemo build` puts in an executable, judged by running it: the scripts the program
// imports from file to file, its packages with their grants, and an executable whose
// trailer was damaged after it was built.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "harness/python_peer.h"
#include "project/tree_hash.h"
#include "run_binary.h"

namespace vemo::test {
namespace {

using Files = std::map<std::string, std::string>;

// The search resumes after the inserted text, so a replacement that itself holds `from` is not
// expanded again. `from` must not be empty: an empty string is found at every position, and the
// loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void write_all(const TempDir& dir, const Files& files) {
  for (const auto& [rel, text] : files) dir.write(rel, text);
}

// The program prints "lib:d! x! inner": `deep.d` is shout("d") = "d!", lib.vemo puts "lib:" before
// it, the program itself shouts "x", and `inner.v` comes through the `export *` of inner.vemo. The
// import paths cover a missing extension, a climb to ../shared from two different depths, and a
// path that has to be normalized ("./../sub/./value" is app/sub/value.vemo).
Files importing_scripts() {
  return {
      {"app/app.vemo",
       "import \"./lib\"\nimport \"../shared/text\" as text\nimport \"sub/inner.vemo\" as inner\n"
       "print(lib.name + \" \" + text.shout(\"x\") + \" \" + inner.v)\n"},
      {"app/lib.vemo", "import \"./sub/deep\"\nexport let name = \"lib:\" + deep.d\n"},
      {"app/sub/deep.vemo", "import \"../../shared/text\" as t\nexport let d = t.shout(\"d\")\n"},
      {"app/sub/inner.vemo", "export * from \"./../sub/./value\"\n"},
      {"app/sub/value.vemo", "export let v = \"inner\"\n"},
      {"shared/text.vemo", "export fn shout(s) = s + \"!\"\n"},
  };
}

// The program's own re-exports load nothing, so their sources need not exist; its
// `export import` is an import. A module's re-exports are followed.
Files reexporting_program() {
  // The expected output is "lib inner": `lib.word` is lib.vemo's own export and `lib.deep` reaches
  // it through `export *` from inner.vemo. A build that tried to follow the program's first two
  // lines would fail, because neither missing.vemo nor nowhere.vemo is written.
  return {
      {"app/app.vemo",
       "export * from \"./missing.vemo\"\nexport { gone } from \"./nowhere.vemo\"\nexport import \"./lib.vemo\"\n"
       "print(lib.word + \" \" + lib.deep)\n"},
      {"app/lib.vemo", "export * from \"./inner.vemo\"\nexport let word = \"lib\"\n"},
      {"app/inner.vemo", "export let deep = \"inner\"\n"},
  };
}

// The packer takes neither hidden files nor other extensions; the build takes what is
// imported.
Files importing_project() {
  // The three imports of main.vemo print as "util hidden part". "../lib/util" leaves src/ but
  // stays under proj/, where vemo.json lies, so it is still inside the project. A build that
  // relied on the packer's file list alone would lose .hidden.vemo and part.inc, and the program
  // would fail at its imports.
  return {
      {"proj/vemo.json", "{\"version\": \"0.1.0\", \"entrypoint\": \"src/main.vemo\"}\n"},
      {"proj/src/main.vemo",
       "import \"../lib/util\"\nimport \"./.hidden\" as hidden\nimport \"./part.inc\" as part\n"
       "print(util.u + \" \" + hidden.h + \" \" + part.p)\n"},
      {"proj/lib/util.vemo", "export let u = \"util\"\n"},
      {"proj/src/.hidden.vemo", "export let h = \"hidden\"\n"},
      {"proj/src/part.inc", "export let p = \"part\"\n"},
  };
}

// Built in `cwd` (relative to the scratch directory) into `output`, or without `-o` when it
// is empty; "{dir}" stands for the scratch directory.
struct ImportCase {
  const char* name;
  // Keyed by path relative to the scratch directory; every one of them is deleted again before the
  // executable runs.
  Files files;
  std::string cwd;
  std::string file;
  std::string output;
  std::string hint;  // the path "Run it with" names
  // The whole standard output of the built program, compared exactly.
  std::string out;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints the
// parameter of a failing test. Without it the failure would show the raw bytes of the struct.
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

class BuiltImports : public testing::TestWithParam<ImportCase> {};

const ImportCase kImportCases[] = {
    {"script_in_its_directory", importing_scripts(), "app", "app.vemo", "prog", "./prog", "lib:d! x! inner\n"},
    {"default_name", importing_scripts(), "app", "app.vemo", "", "./app", "lib:d! x! inner\n"},
    {"script_from_above", importing_scripts(), "", "app/app.vemo", "out/prog", "./out/prog", "lib:d! x! inner\n"},
    {"script_from_beside", importing_scripts(), "shared", "../app/app.vemo", "{dir}/out/prog", "{dir}/out/prog",
     "lib:d! x! inner\n"},
    {"program_reexports", reexporting_program(), "app", "app.vemo", "prog", "./prog", "lib inner\n"},
    {"project", importing_project(), "proj", "src/main.vemo", "./prog", "././prog", "util hidden part\n"},
    {"project_absolute_entry", importing_project(), "proj", "{dir}/proj/src/main.vemo", "../out/prog", "./../out/prog",
     "util hidden part\n"},
};

// GoogleTest accepts letters, digits and underscores in these names and requires them to be unique
// within the suite, so a new row needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Layouts, BuiltImports, testing::ValuesIn(kImportCases),
                         [](const testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

// The program's files are gone when it runs: the executable carries them. It is started
// by the path the build names, from where the build ran.
TEST_P(BuiltImports, CarryEveryScriptItImports) {
  const ImportCase& c = GetParam();
  TempDir dir;
  write_all(dir, c.files);
  // Rows such as script_from_above build into this directory.
  dir.mkdir("out");
  const std::string cwd = c.cwd.empty() ? dir.path() : dir.path(c.cwd);
  // The scratch path is known only once the test runs, so "{dir}" in the static table is filled in
  // here, and likewise for the output and the hint below.
  std::vector<std::string> args = {"build", replaced(c.file, "{dir}", dir.path())};
  if (!c.output.empty()) args.insert(args.end(), {"-o", replaced(c.output, "{dir}", dir.path())});
  BinaryRun built = run_vemo_in(cwd, args);
  // Everything after this needs the executable, so a failed build ends the test here and shows the
  // build's own message.
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string hint = replaced(c.hint, "{dir}", dir.path());
  // Without `-o` the expected file name is taken from the hint by cutting off its leading "./":
  // "./app" becomes "app". A row with an empty output must therefore have a hint that starts with
  // "./".
  const std::string output = c.output.empty() ? hint.substr(2) : replaced(c.output, "{dir}", dir.path());
  // The size between "(" and " KB)" depends on the interpreter's own size, so only the text before
  // and after it is compared.
  EXPECT_TRUE(built.out.starts_with("Built " + output + " (")) << built.out;
  EXPECT_TRUE(built.out.ends_with(" KB). Run it with " + hint + "\n")) << built.out;
  // Only the listed files go. The directories stay, which keeps `cwd` usable for the run, and so
  // does the executable, which may lie among them.
  for (const auto& [rel, text] : c.files) std::filesystem::remove(dir.path(rel));
  BinaryRun run = run_program_in(hint, cwd, {});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.status, 0);
}

// The archive of a built executable as Python's zipfile reads it: one line per entry, its
// name, and for a link (a Unix symbolic link by its external attributes) "->" and the
// target its data holds.
std::string archive_listing(const std::string& exe) {
  // The last 20 bytes are a 4-byte name length, an 8-byte archive length and 8 bytes of magic;
  // '<IQ' reads the two lengths as little-endian without padding. The archive lies before the
  // entry name, so its start is 20 + n + z bytes from the end: with a 9-byte name and a 500-byte
  // archive, Python seeks back 529 bytes and reads 500. The upper 16 bits of `external_attr` hold
  // the Unix mode, which tells a link from a file.
  PythonRun listed = run_python({"-c",
                                 "import io, stat, struct, sys, zipfile\n"
                                 "with open(sys.argv[1], 'rb') as f:\n"
                                 "    f.seek(-20, 2)\n"
                                 "    n, z = struct.unpack('<IQ', f.read(12))\n"
                                 "    f.seek(-20 - n - z, 2)\n"
                                 "    archive = zipfile.ZipFile(io.BytesIO(f.read(z)))\n"
                                 "for info in archive.infolist():\n"
                                 "    link = stat.S_ISLNK(info.external_attr >> 16)\n"
                                 "    print(info.filename + (' -> ' + archive.read(info).decode() if link else ''))\n",
                                 exe});
  // An ASSERT_ macro returns without a value and can't be used in a function that returns a
  // string. After a failure here the caller still compares whatever Python printed.
  EXPECT_EQ(listed.code, 0);
  return listed.out;
}

// A module file that is a link is loaded as its target: it binds the target's stem and
// imports from the target's directory, in `vemo run` and in the executable alike, which
// carries the target and the link to it.
class BuiltLinks : public testing::TestWithParam<bool> {};  // a project, else a single script

// The parameter decides whether vemo.json is written, and the test names say which layout ran:
// false is "script", true is "project".
INSTANTIATE_TEST_SUITE_P(Layouts, BuiltLinks, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "project" : "script"; });

TEST_P(BuiltLinks, BindTheTargetsStem) {
  const bool project = GetParam();
  // The executable goes into a second directory so that the whole of p/ can be deleted before it
  // runs.
  TempDir dir, elsewhere;
  // This manifest is the only difference between the two layouts; the scripts and the link are the
  // same.
  if (project) dir.write("p/vemo.json", "{\"version\": \"0.1.0\", \"entrypoint\": \"main.vemo\"}\n");
  // The import names link_mod, but the call goes through `real_mod`. If the module were bound
  // under the link's own stem, this line would fail on an undefined name.
  dir.write("p/main.vemo", "import \"./link_mod\"\nprint(real_mod.hi())\n");
  dir.write("p/sub/real_mod.vemo", "import \"./helper\"\nexport fn hi() = \"hi from \" + helper.where\n");
  dir.write("p/sub/helper.vemo", "export let where = \"sub\"\n");
  // A decoy beside the link. If "./helper" were looked up from the link's directory instead of the
  // target's, the program would print "hi from top".
  dir.write("p/helper.vemo", "export let where = \"top\"\n");
  // The target comes first, then the link. The target is relative to the directory of the link,
  // p/, as the system resolves it.
  dir.symlink("sub/real_mod.vemo", "p/link_mod.vemo");
  BinaryRun ran = run_vemo_in(dir.path("p"), {"run", "main.vemo"});
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, "hi from sub\n");
  BinaryRun built = run_vemo_in(dir.path("p"), {"build", "main.vemo", "-o", elsewhere.path("prog")});
  ASSERT_EQ(built.status, 0) << built.err;
  // The project's archive also holds the top-level helper.vemo, which nothing imports, and
  // vemo.json, because a project is packed as a whole. The single script carries only what its
  // imports reach. In both, the link is stored as a link beside its target, and the names come in
  // sorted order.
  EXPECT_EQ(archive_listing(elsewhere.path("prog")),
            project ? "helper.vemo\nlink_mod.vemo -> sub/real_mod.vemo\nmain.vemo\nsub/helper.vemo\nsub/real_mod.vemo\n"
                      "vemo.json\n"
                    : "link_mod.vemo -> sub/real_mod.vemo\nmain.vemo\nsub/helper.vemo\nsub/real_mod.vemo\n");
  std::filesystem::remove_all(dir.path("p"));
  BinaryRun run = run_program_in(elsewhere.path("prog"), elsewhere.path(), {});
  EXPECT_EQ(run.err, "");
  // Comparing with the earlier `vemo run` states the rule directly: both ways of running must give
  // the same output.
  EXPECT_EQ(run.out, ran.out);
  EXPECT_EQ(run.status, 0);
}

struct RefusalCase {
  const char* name;
  Files files;
  std::string file;
  std::string err;  // "{dir}" stands for the scratch directory
  // Empty by default, so rows without links leave it out.
  Files links = {};  // link -> its target
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class BuildRefusals : public testing::TestWithParam<RefusalCase> {};

// In the rows about leaving the project, lib.vemo or the outer main.vemo exists, so the refusal
// can't come from a missing file. "./sub/../../lib" seen from p/ is "../lib" once normalized.
// Messages name files relative to the program: "x.vemo" imported by sub/lib.vemo is reported as
// sub/x.vemo. The byte 0xFF occurs in no valid UTF-8 text, which makes the two not_text rows fail
// whatever surrounds it.
const RefusalCase kRefusalCases[] = {
    {"missing", {{"main.vemo", "import \"./nope\"\n"}}, "main.vemo",
     "build: 'main.vemo' imports './nope': can't read nope.vemo: No such file or directory (os error 2)\n"},
    {"missing_further_down", {{"main.vemo", "import \"./sub/lib\"\n"}, {"sub/lib.vemo", "import \"x.vemo\"\n"}},
     "main.vemo", "build: 'sub/lib.vemo' imports 'x.vemo': can't read sub/x.vemo: No such file or directory (os error 2)\n"},
    {"absolute",
     {{"main.vemo", "import \"{dir}/lib\"\n"}, {"lib.vemo", ""}},
     "main.vemo",
     "build: 'main.vemo' imports '{dir}/lib' by an absolute path: a built executable carries only files named "
     "relative to the script that imports them\n"},
    {"outside_the_project",
     {{"p/vemo.json", "{}"}, {"p/main.vemo", "import \"./sub/../../lib\"\n"}, {"lib.vemo", ""}},
     "main.vemo", "build: 'main.vemo' imports './sub/../../lib', which lies outside the project directory {dir}/p\n"},
    {"entry_outside_the_project", {{"p/vemo.json", "{}"}, {"main.vemo", ""}}, "../main.vemo",
     "build: '../main.vemo' lies outside the project directory {dir}/p\n"},
    {"link_outside_the_project",
     {{"p/vemo.json", "{}"}, {"p/main.vemo", "import \"./ext\"\n"}, {"lib.vemo", ""}},
     "main.vemo",
     "build: 'main.vemo' imports './ext': ext.vemo is a link to {dir}/lib.vemo, outside the project directory {dir}/p\n",
     {{"p/ext.vemo", "../lib.vemo"}}},
    {"not_text", {{"main.vemo", "import \"./lib\"\n"}, {"lib.vemo", "print(\"\xff\")\n"}}, "main.vemo",
     "build: 'main.vemo' imports './lib': lib.vemo is not valid UTF-8 text\n"},
    {"entry_not_text", {{"main.vemo", "print(\"\xff\")\n"}}, "main.vemo", "build: 'main.vemo' is not valid UTF-8 text\n"},
    {"does_not_parse", {{"main.vemo", "import \"./lib\"\n"}, {"lib.vemo", "let = 1\n"}}, "main.vemo",
     "build: can't follow the imports of 'lib.vemo': Parse error: Expected a name here, but found '=' (line 1, col "
     "5)\n"},
};

INSTANTIATE_TEST_SUITE_P(Programs, BuildRefusals, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_P(BuildRefusals, WriteNothing) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  // File contents are expanded too, because the "absolute" row writes the scratch path into its
  // import.
  for (const auto& [rel, text] : c.files) dir.write(rel, replaced(text, "{dir}", dir.path()));
  for (const auto& [rel, target] : c.links) dir.symlink(target, rel);
  // A row with p/vemo.json is a project and builds from p/; the others are single scripts in the
  // scratch directory. The row's `file` is relative to the directory chosen here, which is why
  // entry_outside_the_project names "../main.vemo".
  const std::string cwd = c.files.contains("p/vemo.json") ? dir.path("p") : dir.path();
  BinaryRun built = run_vemo_in(cwd, {"build", c.file, "-o", "prog"});
  // The whole error output is compared, so one refusal must give exactly one message.
  EXPECT_EQ(built.err, replaced(c.err, "{dir}", dir.path()));
  EXPECT_EQ(built.status, 1);
  // A refused build must not leave a partial executable behind that someone could run.
  EXPECT_FALSE(std::filesystem::exists(cwd + "/prog"));
}

// A module path appears in three places that must agree: the dependency in vemo.json, the
// directory under vendor/, and the line in vemo.sum.
constexpr const char* kLib = "github.com/acme/lib";
constexpr const char* kOther = "github.com/acme/other";

// A project that grants "env" to mylib and nothing to other. mylib carries a file that
// no script imports: the pin covers it, the executable need not.
void write_package_project(const TempDir& dir, const std::string& root) {
  // With an empty root the path is left alone; joining it anyway would give "/vemo.json" rather
  // than a relative path.
  auto at = [&](const std::string& rel) { return root.empty() ? rel : root + "/" + rel; };
  // The keys "mylib" and "other" are the names that scripts import; the module paths locate the
  // packages under vendor/.
  dir.write(at("vemo.json"),
            "{\"version\": \"0.1.0\", \"entrypoint\": \"main.vemo\", \"dependencies\": {"
            "\"mylib\": {\"path\": \"" + std::string(kLib) + "\", \"version\": \"v1.0.0\", \"grant\": [\"env\"]}, "
            "\"other\": {\"path\": \"" + std::string(kOther) + "\", \"version\": \"v1.0.0\", \"grant\": []}}}\n");
  for (const char* module : {kLib, kOther}) {
    dir.write(at("vendor/" + std::string(module) + "/vemo.json"),
              "{\"module\": \"" + std::string(module) + "\", \"version\": \"v1.0.0\", \"entrypoint\": \"lib.vemo\"}\n");
  }
  dir.write(at("vendor/" + std::string(kLib) + "/lib.vemo"),
            "import std.os\nimport \"./util\"\nexport fn greeting() = util.word + \" \" + os.env(\"BUNDLE_TEST_NAME\")\n");
  dir.write(at("vendor/" + std::string(kLib) + "/util.vemo"), "export let word = \"hello\"\n");
  dir.write(at("vendor/" + std::string(kLib) + "/README.md"), "how to greet\n");
  // This package reads the same variable as mylib but has no grant, so only the grant explains the
  // different results. main.vemo calls it inside a `try`, which turns the denial into a printed
  // line and lets the program end with status 0.
  dir.write(at("vendor/" + std::string(kOther) + "/lib.vemo"),
            "import std.os\nexport fn peek() = os.env(\"BUNDLE_TEST_NAME\")\n");
  dir.write(at("main.vemo"),
            "import mylib\nimport other\nprint(mylib.greeting())\n"
            "print(try { other.peek() } catch (e) { e.message })\n");
  std::string sum;
  for (const char* module : {kLib, kOther}) {
    // The hash covers the files of the package directory as they are now, so it has to come after
    // the last write below vendor/. A file added or changed later no longer matches the pin.
    auto hash = package_tree_hash(dir.path(at("vendor/" + std::string(module))));
    // A failed ASSERT_ leaves only this helper, not the test that called it. The macro also
    // requires the function to return void.
    ASSERT_TRUE(hash.ok()) << hash.error();
    sum += std::string(module) + " v1.0.0 h1:" + *hash + "\n";
  }
  dir.write(at("vemo.sum"), sum);
}

// (directory the build runs in, the script's path from there): from the project's
// directory, and as a single script from the directory above it.
class BuiltPackages : public testing::TestWithParam<std::pair<std::string, std::string>> {};

INSTANTIATE_TEST_SUITE_P(Layouts, BuiltPackages,
                         testing::Values(std::pair<std::string, std::string>{"proj", "main.vemo"},
                                         std::pair<std::string, std::string>{"", "proj/main.vemo"}));

TEST_P(BuiltPackages, RunWithTheirGrants) {
  const auto& [cwd_rel, script] = GetParam();
  TempDir dir, elsewhere;
  write_package_project(dir, "proj");
  const std::string cwd = cwd_rel.empty() ? dir.path() : dir.path(cwd_rel);
  BinaryRun built = run_vemo_in(cwd, {"build", script, "-o", elsewhere.path("prog")});
  ASSERT_EQ(built.status, 0) << built.err;
  // The variable is set for the built program only, not for the build, so "world" in the output
  // shows that it is read at run time.
  BinaryRun run = run_program_in(elsewhere.path("prog"), elsewhere.path(), {}, {"BUNDLE_TEST_NAME=world"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "hello world\npackage 'other' attempted os.env without the 'env' capability\n");
  EXPECT_EQ(run.status, 0);
}

// The program's `export import` of a package carries the package as its `import` does.
TEST(BuiltProgram, CarriesAPackageTheProgramExportImports) {
  TempDir dir, elsewhere;
  write_package_project(dir, "proj");
  // Replacing main.vemo after the pins are written is fine, because the hashes cover only the
  // package directories.
  dir.write("proj/main.vemo", "export import mylib\nprint(mylib.greeting())\n");
  // From the project's directory, and as a single script from the directory above it.
  for (const auto& [cwd, script] : {std::pair<std::string, std::string>{dir.path("proj"), "main.vemo"},
                                    std::pair<std::string, std::string>{dir.path(), "proj/main.vemo"}}) {
    BinaryRun built = run_vemo_in(cwd, {"build", script, "-o", elsewhere.path("prog")});
    ASSERT_EQ(built.status, 0) << built.err;
    BinaryRun run = run_program_in(elsewhere.path("prog"), elsewhere.path(), {}, {"BUNDLE_TEST_NAME=world"});
    // The script path is added to the failure text to tell which of the two layouts was being
    // built.
    EXPECT_EQ(run.err, "") << script;
    EXPECT_EQ(run.out, "hello world\n") << script;
    EXPECT_EQ(run.status, 0) << script;
  }
}

TEST(BuiltProgram, RefusesPackagesThatDoNotMatchTheirPins) {
  const std::string lib = std::string("vendor/") + kLib;
  // Each case holds a change to an intact project and the start of the error it causes. The second
  // text stops at "h1:" because the hashes after it are not fixed here. It changes README.md,
  // which no script imports, to show that the check covers the whole package and not just the
  // files the executable would carry.
  const std::pair<std::function<void(const TempDir&)>, std::string> cases[] = {
      {[](const TempDir& dir) { dir.write("vemo.sum", ""); },
       "build: 'main.vemo' imports 'mylib': package 'mylib' (github.com/acme/lib@v1.0.0) is not pinned in vemo.sum - "
       "run `vemo get` to pin it\n"},
      {[&](const TempDir& dir) { dir.write(lib + "/README.md", "changed after pinning\n"); },
       "build: 'main.vemo' imports 'mylib': package 'mylib' (github.com/acme/lib@v1.0.0) failed integrity check: "
       "vemo.sum pins h1:"},
  };
  for (const auto& [damage, err] : cases) {
    TempDir dir;
    // With an empty root the project is the scratch directory itself, which is what the paths in
    // the damage functions are relative to. Each case starts from a new project, so no change
    // carries over.
    write_package_project(dir, "");
    damage(dir);
    BinaryRun built = run_vemo_in(dir.path(), {"build", "main.vemo", "-o", "prog"});
    // `substr` cuts the error to the length of the expected start; if the error is shorter, the
    // comparison simply fails.
    EXPECT_EQ(built.err.substr(0, err.size()), err);
    EXPECT_EQ(built.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path("prog")));
  }
}

// Overwrites bytes in place, starting `from_end` bytes before the end. `bytes` must not be longer
// than `from_end`, or the file would grow and the trailer would no longer be its last 20 bytes.
void patch_tail(const std::string& path, uint64_t from_end, const std::string& bytes) {
  // Opening for both reading and writing keeps the existing content; `out` alone would truncate
  // the executable to nothing.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(-static_cast<std::streamoff>(from_end), std::ios::end);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

// Gives the lowest byte first, as the trailer stores its lengths: little_endian(0x0102, 4) is 02
// 01 00 00. Bytes of `value` beyond `count` are dropped.
std::string little_endian(uint64_t value, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

struct DamageCase {
  const char* name;
  uint64_t from_end;  // where the patch goes, counted back from the end of the file
  std::function<std::string(uint64_t room)> bytes;  // `room`: the bytes before the trailer
  std::function<std::string(uint64_t room)> damage;  // the start of what is wrong
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedTrailers : public testing::TestWithParam<DamageCase> {};

// The entry name is "main.vemo": 9 bytes.
const DamageCase kDamageCases[] = {
    {"name_length_all_ones", 20, [](uint64_t) { return little_endian(0xFFFFFFFF, 4); },
     [](uint64_t) { return std::string("its trailer claims a 4294967295-byte entry name and a "); }},
    {"archive_length_2_to_the_63", 16, [](uint64_t) { return little_endian(uint64_t{1} << 63, 8); },
     [](uint64_t room) {
       // 2^63 is the smallest length that turns negative if it is read as a signed 64-bit number,
       // so a reader with signed arithmetic could take it as fitting.
       return "its trailer claims a 9-byte entry name and a 9223372036854775808-byte archive, more than the file's " +
              std::to_string(room) + " bytes before it\n";
     }},
    {"archive_length_one_too_many", 16, [](uint64_t room) { return little_endian(room - 8, 8); },
     [](uint64_t room) {
       // The name takes 9 bytes, so an archive of room - 8 bytes needs room + 1 in total, one more
       // than there is. With 1000 bytes before the trailer the claim is 992 + 9 = 1001.
       return "its trailer claims a 9-byte entry name and a " + std::to_string(room - 8) +
              "-byte archive, more than the file's " + std::to_string(room) + " bytes before it\n";
     }},
    {"entry_name_not_utf8", 20 + 9, [](uint64_t) { return std::string("\xff"); },
     [](uint64_t) { return std::string("its entry name is not valid UTF-8 text\n"); }},
};

INSTANTIATE_TEST_SUITE_P(Trailers, DamagedTrailers, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Neither the REPL nor a script named on the command line runs in its place.
TEST_P(DamagedTrailers, AreReportedAndRunNothing) {
  const DamageCase& c = GetParam();
  TempDir dir;
  dir.write("main.vemo", "print(\"program ran\")\n");
  // The rival program: its output would show that the damaged executable had fallen back to being
  // a plain interpreter.
  dir.write("script.vemo", "print(\"script ran\")\n");
  BinaryRun built = run_vemo_in(dir.path(), {"build", "main.vemo", "-o", "prog"});
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string exe = dir.path("prog");
  // Before the damage, the same argument goes to the built-in program and script.vemo is not run.
  // This shows that the later failure comes from the patch alone.
  BinaryRun good = run_program_in(exe, dir.path(), {"script.vemo"});
  EXPECT_EQ(good.out, "program ran\n");
  // The trailer is 20 bytes long. The patch keeps the file's size, so this number holds after it
  // too.
  const uint64_t room = std::filesystem::file_size(exe) - 20;
  // Counted from the end, 20 is where the name length starts, 16 the archive length, and 29 the
  // first byte of the 9-byte entry name.
  patch_tail(exe, c.from_end, c.bytes(room));
  // The expected message names the executable by its canonical path, so links in the temporary
  // directory's path are resolved here as well.
  const std::string start =
      "error: damaged bundle in '" + std::filesystem::canonical(exe).string() + "': " + c.damage(room);
  // No arguments would start the REPL in a plain interpreter, and "script.vemo" would run that
  // script. The standard input below gives a REPL something to print, so either fallback would
  // show up in `out`.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"script.vemo"}}) {
    BinaryRun run = run_program_in(exe, dir.path(), args, {}, "print(\"repl ran\")\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, start.size()), start);
    // One newline means a report of a single line, whatever follows the compared start.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
}  // namespace vemo::test
