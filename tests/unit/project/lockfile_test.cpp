/*
 * Pins the text format of the lock file and its behaviour on disk. `parse_lockfile_text` and
 * `lockfile_text` are run against each other: canonical text must survive unchanged, while looser
 * JSON must come out in canonical form. Malformed text must give an exact message with its
 * position. `read_lockfile` and `write_lockfile` are then tried in temporary directories,
 * including unreadable files and writes that fail halfway.
 */
#include "project/lockfile.h"

#include <gtest/gtest.h>

#include "harness/file_size_limit.h"
#include "temp_dir.h"

namespace vemo {
namespace {

using test::TempDir;

// The canonical form of a lock without packages. It doubles as the text expected from a default
// `Lockfile`, so changing the default version or the layout means changing this too.
constexpr const char* kEmptyLock =
    "{\n"
    "  \"version\": 1,\n"
    "  \"packages\": {}\n"
    "}\n";

// Each text is already in canonical form, so reading and writing must give the same bytes. The
// rows include a version other than 1, the largest 32-bit version 4294967295, and empty strings
// for source, version and a dependency's value.
TEST(Lockfile, CanonicalTextsRoundTrip) {
  const char* texts[] = {
      kEmptyLock,

      "{\n"
      "  \"version\": 7,\n"
      "  \"packages\": {\n"
      "    \"github.com/acme/a\": {\n"
      "      \"source\": \"https://github.com/acme/a/archive/refs/tags/v1.0.0.zip\",\n"
      "      \"version\": \"v1.0.0\",\n"
      "      \"dependencies\": {}\n"
      "    },\n"
      "    \"github.com/acme/b\": {\n"
      "      \"source\": \"./pkgs/b.zip\",\n"
      "      \"version\": \"v2\",\n"
      "      \"dependencies\": {\n"
      "        \"x\": \"1\",\n"
      "        \"y\": \"\"\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}\n",

      "{\n"
      "  \"version\": 4294967295,\n"
      "  \"packages\": {\n"
      "    \"q\\\"b\\\\t\\tc\\u0000\\u001f\\b\\f\\n\\r/\x7f\u00e9\": {\n"
      "      \"source\": \"\",\n"
      "      \"version\": \"\",\n"
      "      \"dependencies\": {}\n"
      "    }\n"
      "  }\n"
      "}\n",
  };
  for (const char* text : texts) {
    auto lock = parse_lockfile_text(text);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(lockfile_text(*lock), text);
  }
}

// Starts from a record instead of a text, so a mistake that the reader and the writer share cannot
// hide: the escaped key is looked up in the output before it is read back.
TEST(Lockfile, Escapes) {
  Lockfile lock;
  // The length is given because the key holds a NUL byte, where a plain C string would end. The 17
  // bytes are 15 single ones plus two for the UTF-8 form of U+00E9.
  lock.packages[std::string("q\"b\\t\tc\0\x1f\b\f\n\r/\x7f\u00e9", 17)] = LockEntry{"", "", {}};
  auto text = lockfile_text(lock);
  EXPECT_NE(text.find("    \"q\\\"b\\\\t\\tc\\u0000\\u001f\\b\\f\\n\\r/\x7f\u00e9\": {\n"), std::string::npos) << text;
  auto back = parse_lockfile_text(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, lock);
}

// Input that is valid but not canonical is accepted and tidied by the next write. The top level
// may also be an array in field order, so `[1]` means version 1 with no packages, and `-0` is read
// as 0.
TEST(Lockfile, ReadingNormalises) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"{\"version\":1}", kEmptyLock},
      {"[1]", kEmptyLock},
      {"[1,{}]", kEmptyLock},
      {"{\"version\":-0}", "{\n  \"version\": 0,\n  \"packages\": {}\n}\n"},
      {"\n {\"packages\":{}, \"extra\":[1,{\"a\":null}], \"version\":1} \r\n\n", kEmptyLock},
      // Keys are sorted byte-wise; unknown keys disappear; a name given twice keeps the later value; an entry
      // without dependencies gets an empty map; an entry may be positional.
      {R"({"version":1,"packages":{
          "b/x": {"version":"v1","source":"s","note":"gone"},
          "B/x": ["s2","v2",{"z":"1","a":"2","z":"3"}],
          "b/x": {"source":"s3","version":"v3"},
          "a": ["s4","v4"]}})",
       "{\n"
       "  \"version\": 1,\n"
       "  \"packages\": {\n"
       "    \"B/x\": {\n"
       "      \"source\": \"s2\",\n"
       "      \"version\": \"v2\",\n"
       "      \"dependencies\": {\n"
       "        \"a\": \"2\",\n"
       "        \"z\": \"3\"\n"
       "      }\n"
       "    },\n"
       "    \"a\": {\n"
       "      \"source\": \"s4\",\n"
       "      \"version\": \"v4\",\n"
       "      \"dependencies\": {}\n"
       "    },\n"
       "    \"b/x\": {\n"
       "      \"source\": \"s3\",\n"
       "      \"version\": \"v3\",\n"
       "      \"dependencies\": {}\n"
       "    }\n"
       "  }\n"
       "}\n"},
      // Bytes above 0x7f sort after ASCII.
      {"{\"version\":1,\"packages\":{\"\u00e9\":[\"s\",\"v\"],\"ab\":[\"s\",\"v\"],\"a\":[\"s\",\"v\"]}}",
       "{\n"
       "  \"version\": 1,\n"
       "  \"packages\": {\n"
       "    \"a\": {\n"
       "      \"source\": \"s\",\n"
       "      \"version\": \"v\",\n"
       "      \"dependencies\": {}\n"
       "    },\n"
       "    \"ab\": {\n"
       "      \"source\": \"s\",\n"
       "      \"version\": \"v\",\n"
       "      \"dependencies\": {}\n"
       "    },\n"
       "    \"\u00e9\": {\n"
       "      \"source\": \"s\",\n"
       "      \"version\": \"v\",\n"
       "      \"dependencies\": {}\n"
       "    }\n"
       "  }\n"
       "}\n"},
  };
  for (const auto& c : cases) {
    auto lock = parse_lockfile_text(c.text);
    ASSERT_TRUE(lock.ok()) << c.text << ": " << lock.error();
    // Compares the written text instead of the record, which also pins key order and layout.
    EXPECT_EQ(lockfile_text(*lock), c.written) << c.text;
  }
}

// Positions follow the reader's progress. A missing field is reported at the closing brace:
// `{"packages":{}}` is 15 characters long, hence column 15. A duplicate is reported at the end of
// the second key, before its value: 13 characters up to the comma plus the 9 of `"version"` give
// column 22. The last row shows that the value of an unknown key is skipped but still has to be
// valid JSON.
TEST(Lockfile, Errors) {
  struct Case {
    // A row holds the message without its `vemo.lock: ` prefix, which the loop adds.
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"version\":1}", "expected value at line 1 column 1"},
      {"{\"version\":1} x", "trailing characters at line 1 column 15"},
      {"{\"version\":1}\n}", "trailing characters at line 2 column 1"},
      {"{\"packages\":{}}", "missing field `version` at line 1 column 15"},
      {"{\"version\":1,\"version\":1}", "duplicate field `version` at line 1 column 22"},
      {"{\"version\":1,\"packages\":{},\"packages\":{}}", "duplicate field `packages` at line 1 column 37"},
      {"\"1\"", "invalid type: string \"1\", expected struct Lockfile at line 1 column 3"},
      {"{\"version\":\"1\"}", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {"{\"version\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"{\"version\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"{\"version\":99999999999999999999999}",
       "invalid value: integer `99999999999999999999999`, expected u32 at line 1 column 34"},
      {"{\"version\":1.0}", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {"{\"version\":1e0}", "invalid type: floating point `1e0`, expected u32 at line 1 column 14"},
      {"{\"version\":null}", "invalid type: null, expected u32 at line 1 column 15"},
      {"{\"version\":1,\"packages\":[]}", "invalid type: sequence, expected a map at line 1 column 25"},
      {"{\"version\":1,\"packages\":{\"a\":\"s\"}}",
       "invalid type: string \"s\", expected struct LockEntry at line 1 column 32"},
      {"{\"version\":1,\"packages\":{\"a\":{\"version\":\"v\"}}}", "missing field `source` at line 1 column 44"},
      {"{\"version\":1,\"packages\":{\"a\":{}}}", "missing field `source` at line 1 column 31"},
      {"{\"version\":1,\"packages\":{\"a\":{\"source\":\"s\"}}}", "missing field `version` at line 1 column 43"},
      {"{\"version\":1,\"packages\":{\"a\":{\"source\":\"s\",\"source\":\"s\"}}}",
       "duplicate field `source` at line 1 column 51"},
      {"{\"version\":1,\"packages\":{\"a\":{\"source\":1}}}",
       "invalid type: integer `1`, expected a string at line 1 column 40"},
      {"{\"version\":1,\"packages\":{\"a\":{\"source\":\"s\",\"version\":\"v\",\"dependencies\":[]}}}",
       "invalid type: sequence, expected a map at line 1 column 73"},
      {"{\"version\":1,\"packages\":{\"a\":{\"source\":\"s\",\"version\":\"v\",\"dependencies\":{\"x\":1}}}}",
       "invalid type: integer `1`, expected a string at line 1 column 78"},
      {"[]", "invalid length 0, expected struct Lockfile with 2 elements at line 1 column 2"},
      {"[1,{},3]", "invalid length 3, expected struct Lockfile with 2 elements at line 1 column 8"},
      {"[1,{\"a\":[\"s\"]}]", "invalid length 1, expected struct LockEntry with 3 elements at line 1 column 13"},
      {"{\"version\":1,\"x\":{\"y\":}}", "expected value at line 1 column 23"},
  };
  for (const auto& c : cases) {
    auto lock = parse_lockfile_text(c.text);
    ASSERT_FALSE(lock.ok()) << c.text;
    EXPECT_EQ(lock.error(), "vemo.lock: " + c.message) << c.text;
  }
}

// The unknown key `x` is dropped from the result, yet its nesting counts towards the limit, so a
// deep value cannot get past it by being ignored.
TEST(Lockfile, NestingLimitCountsSkippedValues) {
  auto nested = [](int arrays) {
    // The object itself is one level, so `nested(126)` is 127 levels deep and `nested(127)` is
    // 128.
    return "{\"version\":1,\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(parse_lockfile_text(nested(126)).ok());
  auto lock = parse_lockfile_text(nested(127));
  ASSERT_FALSE(lock.ok());
  // The 17 characters up to the colon after `"x"` plus 127 opening brackets give column 144, so
  // reading stops at the innermost bracket.
  EXPECT_EQ(lock.error(), "vemo.lock: recursion limit exceeded at line 1 column 144");
}

// Three kinds of file that give no usable text are treated like a project without a lock. This
// differs from readable text that is broken JSON, which `FileRoundTrip` expects to be an error.
TEST(Lockfile, MissingUnreadableOrNonUtf8FileIsEmpty) {
  TempDir dir;
  // The byte 0xff is not valid UTF-8. Version 2 differs from the default, so a lock that was
  // parsed after all would not compare equal to `Lockfile{}`.
  dir.write("bad.lock", "{\"version\":2,\"packages\":{\"\xff\":[\"s\",\"v\"]}}");
  dir.mkdir("dir.lock");
  for (const char* name : {"missing.lock", "bad.lock", "dir.lock"}) {
    auto lock = read_lockfile(dir.path(name));
    ASSERT_TRUE(lock.ok()) << name << ": " << lock.error();
    EXPECT_EQ(*lock, Lockfile{}) << name;
  }
}

TEST(Lockfile, FileRoundTrip) {
  TempDir dir;
  const std::string path = dir.path("vemo.lock");
  // A default `Lockfile` must write exactly `kEmptyLock`, which fixes its version at 1.
  ASSERT_TRUE(write_lockfile(Lockfile{}, path).ok());
  EXPECT_EQ(dir.read("vemo.lock"), kEmptyLock);

  Lockfile lock;
  lock.version = 3;
  lock.packages["github.com/acme/a"] = LockEntry{"https://example.com/a.zip", "v1", {{"dep", "1"}}};
  // A longer old content is replaced whole.
  dir.write("vemo.lock", std::string(4096, ' '));
  ASSERT_TRUE(write_lockfile(lock, path).ok());
  auto back = read_lockfile(path);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, lock);
  EXPECT_EQ(dir.read("vemo.lock"), lockfile_text(lock));

  // Valid UTF-8 but invalid JSON, so the error must reach the caller and not turn into an empty
  // lock.
  dir.write("vemo.lock", "{\"version\":1,}");
  auto broken = read_lockfile(path);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "vemo.lock: trailing comma at line 1 column 14");
}

TEST(Lockfile, WriteFailure) {
  TempDir dir;
  // A directory already holds the target name, so the file cannot be put in place.
  dir.mkdir("vemo.lock");
  auto written = write_lockfile(Lockfile{}, dir.path("vemo.lock"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "vemo.lock: can't write: Is a directory (os error 21)");
  // The parent directories do not exist, and `write_lockfile` reports that instead of creating
  // them.
  written = write_lockfile(Lockfile{}, dir.path("no/such/vemo.lock"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "vemo.lock: can't write: No such file or directory (os error 2)");

  // A write the disk cuts short leaves the old lock file whole.
  Lockfile big;
  // The 200 entries take far more than the 1024 bytes allowed below, so the write is bound to stop
  // partway.
  for (int i = 0; i < 200; ++i) big.packages["github.com/acme/p" + std::to_string(i)] = LockEntry{"https://x", "v1", {}};
  dir.write("kept/vemo.lock", kEmptyLock);
  {
    // The limit object lives just for this block, so the checks after it run once its scope has
    // ended.
    test::FileSizeLimit limit(1024);
    written = write_lockfile(big, dir.path("kept/vemo.lock"));
  }
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "vemo.lock: can't write: File too large (os error 27)");
  EXPECT_EQ(dir.read("kept/vemo.lock"), kEmptyLock);
  // The directory must hold nothing but the old lock, so a failed write may not leave a partial
  // file beside it.
  EXPECT_EQ(dir.names("kept"), std::vector<std::string>{"vemo.lock"});
}

}  // namespace
}  // namespace vemo
