// An executable whose trailer was damaged after `vemo build` wrote it, judged by
// running it.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "run_binary.h"

namespace vemo::test {
namespace {

void patch_tail(const std::string& path, uint64_t from_end, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(-static_cast<std::streamoff>(from_end), std::ios::end);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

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
       return "its trailer claims a 9-byte entry name and a 9223372036854775808-byte archive, more than the file's " +
              std::to_string(room) + " bytes before it\n";
     }},
    {"archive_length_one_too_many", 16, [](uint64_t room) { return little_endian(room - 8, 8); },
     [](uint64_t room) {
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
  dir.write("script.vemo", "print(\"script ran\")\n");
  BinaryRun built = run_vemo_in(dir.path(), {"build", "main.vemo", "-o", "prog"});
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string exe = dir.path("prog");
  BinaryRun good = run_program_in(exe, dir.path(), {"script.vemo"});
  EXPECT_EQ(good.out, "program ran\n");
  const uint64_t room = std::filesystem::file_size(exe) - 20;
  patch_tail(exe, c.from_end, c.bytes(room));
  const std::string start =
      "error: damaged bundle in '" + std::filesystem::canonical(exe).string() + "': " + c.damage(room);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"script.vemo"}}) {
    BinaryRun run = run_program_in(exe, dir.path(), args, {}, "print(\"repl ran\")\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, start.size()), start);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
}  // namespace vemo::test
