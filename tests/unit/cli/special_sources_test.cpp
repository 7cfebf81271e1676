// A source name that leads to a pipe or to a device, through the real binary: every
// command that reads sources refuses it at once with its own read error, and a walk
// passes it by and fails, where reading it would wait on the pipe for ever or fill the
// memory from the device.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "run_binary.h"

namespace vemo::test {
namespace {

enum class Special { DeviceLink, Pipe };

struct SpecialRead {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // beside the special s.vemo
  std::string out;
  std::string err;  // "{s}" stands for the path a module error names
  int status;
  bool out_is_prefix = false;  // for output that ends with a time
};

void PrintTo(const SpecialRead& c, std::ostream* os) { *os << c.name; }

const std::string kWhy = "not a regular file";

std::vector<SpecialRead> special_reads() {
  const std::string imports = "import \"./s\"\nprint(1)\n";
  return {
      {"run", {"run", "s.vemo"}, {}, "", "Couldn't read file 's.vemo': " + kWhy + "\n", 1},
      {"bare_file_name", {"s.vemo"}, {}, "", "Couldn't read file 's.vemo': " + kWhy + "\n", 1},
      {"check", {"check", "s.vemo"}, {}, "", "s.vemo: " + kWhy + "\n", 1},
      {"lint", {"lint", "s.vemo"}, {}, "", "Couldn't read 's.vemo': " + kWhy + "\n", 2},
      {"fmt", {"fmt", "s.vemo"}, {}, "", "s.vemo: couldn't read it - " + kWhy + "\n", 1},
      {"migrate_named", {"fix", "--migrate", "s.vemo"}, {}, "", "s.vemo: " + kWhy + "\n", 1},
      {"migrate_walk", {"fix", "--migrate", "."}, {{"a.vemo", "const a = 1\n"}},
       "Migrated ./a.vemo.\n1 file(s) migrated.\n", "./s.vemo: " + kWhy + "\n", 1},
      {"doc", {"doc", "s.vemo"}, {}, "", "s.vemo: can't read s.vemo: " + kWhy + "\n", 1},
      {"explain", {"explain", "s.vemo"}, {}, "", "Couldn't read 's.vemo': " + kWhy + "\n", 1},
      {"test", {"test", "s.vemo"}, {},
       "s.vemo\n  FAIL s.vemo - Couldn't read file 's.vemo': " + kWhy + "\n1 file(s), 0 case(s): 0 passed, 1 failed (",
       "", 1, true},
      {"pack", {"pack"}, {{"vemo.json", "{\"name\": \"x\"}\n"}, {"main.vemo", "print(1)\n"}}, "",
       "Couldn't pack the project: pack: " + kWhy + "\n", 1},
      {"import", {"run", "main.vemo"}, {{"main.vemo", imports}}, "",
       "error: Can't read module '{s}': " + kWhy + "\n--> 1:1\n  |\n1 | import \"./s\"\n  | ^\n\n", 1},
      {"check_of_an_import", {"check", "main.vemo"}, {{"main.vemo", imports}},
       "main.vemo:1: unresolved-import: import './s' does not resolve\n"
       "main.vemo:1: unused-import: import './s' is never used\n",
       "", 1},
  };
}

class SpecialSources : public ::testing::TestWithParam<std::tuple<SpecialRead, Special>> {};

TEST_P(SpecialSources, RefusedAtOnce) {
  const auto& [c, special] = GetParam();
  TempDir dir;
  for (const auto& [rel, content] : c.files) dir.write(rel, content);
  std::string named;
  if (special == Special::DeviceLink) {
    dir.symlink("/dev/zero", "s.vemo");
    named = "/dev/zero";
  } else {
    ASSERT_EQ(::mkfifo(dir.path("s.vemo").c_str(), 0644), 0);
    named = dir.path("s.vemo");
  }
  std::string err = c.err;
  if (const auto at = err.find("{s}"); at != std::string::npos) err.replace(at, 3, named);
  // A command that waited on the pipe or read the device without end is stopped here.
  BinaryRun run = run_vemo_within(60, dir.path(), c.args);
  if (c.out_is_prefix) {
    EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
  } else {
    EXPECT_EQ(run.out, c.out);
  }
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.status, c.status);
  if (c.name == std::string("migrate_walk")) EXPECT_EQ(dir.read("a.vemo"), "let a = 1\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, SpecialSources,
                         ::testing::Combine(::testing::ValuesIn(special_reads()),
                                            ::testing::Values(Special::DeviceLink, Special::Pipe)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Special::Pipe ? "_pipe" : "_device");
                         });

}  // namespace
}  // namespace vemo::test
