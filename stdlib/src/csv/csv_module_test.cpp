// std.csv against the reference tool, Python's csv module (the distribution's python3):
// text our writer makes reads there as the rows it was made from, and text Python's
// writer makes reads here as the rows Python wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "csv/csv_reader.h"
#include "csv/csv_writer.h"
#include "harness/python_peer.h"
#include "runtime/builtins/json_codec.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

// Fields that need quoting, line ends of every kind inside a field, blanks kept at
// either end, empty fields, and text beyond ASCII.
constexpr const char* kRows = R"([
  {"city": "Zürich", "name": "plain", "note": ""},
  {"city": "a,b", "name": "say \"hi\"", "note": "two\nlines"},
  {"city": " lead", "name": "trail ", "note": "crlf\r\ninside"},
  {"city": "\"", "name": ",", "note": "cr\ronly"},
  {"city": "✓ é 中", "name": "", "note": "#not a comment"}
])";

class PythonCsv : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vemo-csv-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PythonCsv, PythonReadsOurRowsAsTheyWere) {
  auto rows = parse_json_value(kRows);
  ASSERT_TRUE(rows) << rows.error();
  const std::vector<Value>& list = rows->as_list();
  auto header = csv_header(list);
  ASSERT_TRUE(header);
  std::string text;
  ASSERT_TRUE(write_csv_text(list, *header, [&](std::string_view piece) {
    text += piece;
    return true;
  }));
  const fs::path file = dir_ / "ours.csv";
  std::ofstream(file, std::ios::binary) << text;
  auto python = test::run_python(
      {"-c",
       "import csv, json, sys\n"
       "with open(sys.argv[1], encoding='utf-8', newline='') as f:\n"
       "    print(json.dumps(list(csv.DictReader(f)), sort_keys=True, ensure_ascii=False, separators=(',', ':')))\n",
       file.string()});
  ASSERT_EQ(python.code, 0) << python.out;
  EXPECT_EQ(python.out, value_to_json_text(*rows) + "\n") << text;
}

TEST_F(PythonCsv, OurReaderReadsPythonsRowsAsTheyWere) {
  const fs::path file = dir_ / "python.csv";
  auto python = test::run_python(
      {"-c",
       "import csv, json, sys\n"
       "rows = json.loads(sys.argv[2])\n"
       "with open(sys.argv[1], 'w', encoding='utf-8', newline='') as f:\n"
       "    w = csv.DictWriter(f, fieldnames=sorted(rows[0]))\n"
       "    w.writeheader()\n"
       "    w.writerows(rows)\n",
       file.string(), kRows});
  ASSERT_EQ(python.code, 0) << python.out;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Python ends every record with CRLF, ours with LF: the reader takes both.
  ASSERT_NE(text.find("\r\n"), std::string::npos);
  auto ours = read_csv_rows(text);
  ASSERT_TRUE(ours) << ours.error();
  auto want = parse_json_value(kRows);
  ASSERT_TRUE(want);
  EXPECT_EQ(value_to_json_text(*ours), value_to_json_text(*want)) << text;
}

}  // namespace
}  // namespace vemo
