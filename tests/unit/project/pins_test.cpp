#include "project/pins.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace vemo {
namespace {

using test::TempDir;

const std::string kPinA = "h1:" + std::string(64, 'a');
const std::string kPinB = "h1:" + std::string(64, 'b');

TEST(SumFile, Lines) {
  SumFile table = parse_sum_text(
      "z/o/r v1 " + kPinA + "\n" +
      "a/o/r\tv2  " + kPinB + "\r\n" +              // a tab, two spaces and CRLF
      "  a/o/r v1 " + kPinA + " trailing\n" +      // four fields: ignored
      "a/o/r v3\n" +                                // two fields: ignored
      "\n" +
      "z/o/r v1 h1:later\n" +                       // the later pin wins
      "m\u00a0v\u3000pin\u2028\n" +                // Unicode white space separates fields
      "last/line v9 " + kPinA);                     // no final line feed
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(lookup_pin(table, "a/o/r", "v2"), kPinB);
  EXPECT_EQ(lookup_pin(table, "z/o/r", "v1"), "h1:later");
  EXPECT_EQ(lookup_pin(table, "m", "v"), "pin");
  EXPECT_EQ(lookup_pin(table, "last/line", "v9"), kPinA);
  EXPECT_EQ(lookup_pin(table, "a/o/r", "v1"), std::nullopt);
  EXPECT_EQ(lookup_pin(table, "a/o/r", "v3"), std::nullopt);
  // Exact bytes: no trimming and no case folding.
  EXPECT_EQ(lookup_pin(table, "A/o/r", "v2"), std::nullopt);
  EXPECT_EQ(lookup_pin(table, "a/o/r ", "v2"), std::nullopt);

  // Written in key order with single spaces.
  EXPECT_EQ(sum_file_text(table), "a/o/r v2 " + kPinB + "\n" +
                                      "last/line v9 " + kPinA + "\n" +
                                      "m v pin\n" +
                                      "z/o/r v1 h1:later\n");
}

TEST(SumFile, KeyOrderIsByteWise) {
  SumFile table;
  insert_pin(table, "b", "v1", "p1");
  insert_pin(table, "ab", "v1", "p2");
  insert_pin(table, "a", "v2", "p3");
  insert_pin(table, "a", "v10", "p4");
  insert_pin(table, "B", "v1", "p5");
  insert_pin(table, "b", "v1", "p6");  // replaces
  insert_pin(table, "\u00e9", "v1", "p7");  // bytes above 0x7f come last
  insert_pin(table, "b", "\u00e9", "p8");
  EXPECT_EQ(sum_file_text(table), "B v1 p5\na v10 p4\na v2 p3\nab v1 p2\nb v1 p6\nb \u00e9 p8\n\u00e9 v1 p7\n");
  EXPECT_EQ(sum_file_text(SumFile{}), "");
}

TEST(SumFile, Files) {
  TempDir dir;
  EXPECT_TRUE(read_sum_file(dir.path("vemo.sum")).empty());

  // An empty table makes a zero-byte file.
  ASSERT_TRUE(write_sum_file(SumFile{}, dir.path("vemo.sum")).ok());
  EXPECT_EQ(dir.read("vemo.sum"), "");

  dir.write("vemo.sum", "b v1 " + kPinB + "\r\na v1 " + kPinA + "\nb v1 " + kPinA + "\n");
  SumFile table = read_sum_file(dir.path("vemo.sum"));
  EXPECT_EQ(table.size(), 2u);
  insert_pin(table, "c", "v1", kPinB);
  ASSERT_TRUE(write_sum_file(table, dir.path("vemo.sum")).ok());
  EXPECT_EQ(dir.read("vemo.sum"), "a v1 " + kPinA + "\nb v1 " + kPinA + "\nc v1 " + kPinB + "\n");
  EXPECT_EQ(read_sum_file(dir.path("vemo.sum")), table);

  // Not UTF-8, or not a file: an empty table.
  dir.write("bad.sum", "a v1 " + kPinA + "\n\xff\n");
  EXPECT_TRUE(read_sum_file(dir.path("bad.sum")).empty());
  dir.mkdir("dir.sum");
  EXPECT_TRUE(read_sum_file(dir.path("dir.sum")).empty());

  auto written = write_sum_file(table, dir.path("dir.sum"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "vemo.sum: can't write: Is a directory (os error 21)");
}

// A file in the written form reads and writes back byte for byte.
TEST(SumFile, CanonicalFileRoundTrips) {
  // Versions compare as bytes: v1.10.0 before v1.2.0.
  const std::string text = "github.com/acme/json v1.10.0 " + kPinA + "\n"
                           "github.com/acme/json v1.2.0 h1:d18303d2cb683743f2744fe971293f17807447300f7a0a66c8d63dd78107f39f\n"
                           "github.com/acme/store v0.1.0-rc.1 " + kPinB + "\n"
                           "github.com/zed/x v2 " + kPinA + "\n";
  TempDir dir;
  dir.write("vemo.sum", text);
  SumFile table = read_sum_file(dir.path("vemo.sum"));
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(lookup_pin(table, "github.com/acme/json", "v1.2.0"),
            "h1:d18303d2cb683743f2744fe971293f17807447300f7a0a66c8d63dd78107f39f");
  ASSERT_TRUE(write_sum_file(table, dir.path("out.sum")).ok());
  EXPECT_EQ(dir.read("out.sum"), text);
}

TEST(SumFile, PackageOpenError) {
  EXPECT_EQ(package_open_error("json", "vendor/h/o/json/main.vemo", "No such file or directory (os error 2)"),
            "package 'json': can't open vendor/h/o/json/main.vemo: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vemo
