// A path names the same thing inside a package as in the program: a grant narrows what the
// package reaches, it never changes what the system would find. Each operation is done
// once by the program and once by a package granted fs:read and fs:write on data/, each
// in a project of its own, and both must answer alike and leave the same files behind;
// where the program would make a directory outside data/ on the way, the package is
// refused instead.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "lib/std_modules.h"
#include "package_project.h"

namespace vemo {
namespace {
using namespace test;

constexpr const char* kHead = "import std.fs\nimport std.archive\n";

struct PathCase {
  std::string op;       // an expression; {dir} is the project
  bool refused = false;  // the package is refused what the program does
};

const std::vector<PathCase>& path_cases() {
  static const std::vector<PathCase> rows = {
      {"fs.read(\"{dir}/data/nodir/../f\")"},
      {"fs.read(\"{dir}/data/f/../f\")"},
      {"fs.read(\"{dir}/data/f/.\")"},
      {"fs.read(\"{dir}/data/sub/../f\")"},
      {"fs.read_bytes(\"{dir}/data/f/.\")"},
      {"read_file(\"{dir}/data/nodir/../f\")"},
      {"fs.exists(\"{dir}/data/nodir/../f\")"},
      {"fs.exists(\"{dir}/data/f/../f\")"},
      {"fs.is_file(\"{dir}/data/f/.\")"},
      {"fs.is_dir(\"{dir}/data/f/..\")"},
      {"fs.is_dir(\"{dir}/data/sub/.\")"},
      {"fs.list_dir(\"{dir}/data/nodir/..\")"},
      {"fs.list_dir(\"{dir}/data/f/..\")"},
      {"fs.walk(\"{dir}/data/nodir/..\")"},
      {"fs.glob(\"{dir}/data/nodir/../*\")"},
      {"fs.write(\"{dir}/data/nodir/../w\", \"w\")"},
      {"fs.append(\"{dir}/data/f/../w\", \"w\")"},
      {"write_file(\"{dir}/data/nodir/../w\", \"w\")"},
      {"fs.mkdir(\"{dir}/data/nodir/../m\")"},
      {"fs.remove(\"{dir}/data/nodir/../f\")"},
      {"fs.copy(\"{dir}/data/f/.\", \"{dir}/data/c\")"},
      {"fs.rename(\"{dir}/data/nodir/../f\", \"{dir}/data/r\")"},
      {"archive.zip_create(\"{dir}/data/z.zip\", \"{dir}/data/nodir/../f\")"},
      // Out of the scope and back: the path names data/f for both.
      {"fs.read(\"{dir}/outside/../data/f\")"},
      {"fs.mkdir(\"{dir}/outside/../data/m\")"},
      {"fs.read(\"{dir}/nodir/../data/f\")"},
      // The program makes made/ on the way; the package may not.
      {"fs.mkdir(\"{dir}/data/../made/../data/m\")", true},
  };
  return rows;
}

class PackagePaths : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override { register_std_modules(); }

  // What one side printed: the answer, then what data/ holds, the project shown as "R".
  static std::string answer(const std::string& op, bool in_package, Engine engine) {
    PackageProject p;
    p.write("data/f", "x");
    p.write("data/sub/g", "g");
    p.write("outside/secret", "s");
    const std::string expr = p.at(op);
    p.lib({{"lib.vemo", std::string(kHead) + "export fn go() = try { " + expr + " } catch (e) { e }\n"}},
          {"fs:read:./data", "fs:write:./data"});
    const std::string done = in_package ? "import mylib\nprint(mylib.go())\n"
                                        : "print(try { " + expr + " } catch (e) { e })\n";
    p.write("main.vemo", std::string(kHead) + done +
                             p.at("print(filter(map(fs.walk(\"{dir}\"), fn(e) e.path), fn(x) not contains(x, \"/vendor\")))\n"));
    RunResult r = p.run(engine);
    EXPECT_EQ(r.error, "") << op;
    std::string out = r.out;
    char real[PATH_MAX];
    for (const std::string root : {std::string(::realpath(p.path().c_str(), real) ? real : ""), p.path()}) {
      for (size_t i; !root.empty() && (i = out.find(root)) != std::string::npos;) out.replace(i, root.size(), "R");
    }
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(BothEngines, PackagePaths, testing::Values(Engine::Tree, Engine::Vm), engine_name);

TEST_P(PackagePaths, NameWhatTheyNameForTheProgram) {
  for (const PathCase& row : path_cases()) {
    const std::string program = answer(row.op, false, GetParam());
    const std::string package = answer(row.op, true, GetParam());
    if (!row.refused) {
      EXPECT_EQ(package, program) << row.op;
      continue;
    }
    const size_t quote = row.op.find('"');
    std::string path = row.op.substr(quote + 1, row.op.find('"', quote + 1) - quote - 1);
    path.replace(0, 5, "R");
    const std::string capability = row.op.starts_with("fs.read") ? "fs:read" : "fs:write";
    const std::string operation = row.op.substr(0, row.op.find('('));
    EXPECT_EQ(package.substr(0, package.find('\n')),
              "{capability: " + capability + ", kind: capability, message: package 'mylib' attempted " + operation +
                  " on '" + path + "' outside its granted scope (" + capability + ":R/data), package: mylib, path: " +
                  path + "}")
        << row.op;
    EXPECT_NE(package, program) << row.op;
  }
}

}  // namespace
}  // namespace vemo
