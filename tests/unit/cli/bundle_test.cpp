// Bundles read back: the trailer at the end of an executable and the archive it points
// to, which must never place a file outside the bundle or unpack without bound.
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "build_command.h"
#include "bundle.h"
#include "project/zip_writer.h"

namespace vemo {
namespace {

// EXPECT_ is used because the function returns a value. If the archive can't be built, the test is
// already marked as failed and goes on with an empty string.
std::string zip_of(const std::vector<ZipEntry>& entries) {
  auto zip = build_zip(entries);
  EXPECT_TRUE(zip.ok()) << zip.error();
  return zip.ok() ? *zip : std::string();
}

TEST(BundleTrailer, ReadsWhatTheBuildAppends) {
  test::TempDir dir;
  const std::string archive = zip_of({{"main.vemo", "print(1)\n"}});
  // The trailer is found from the end of the file, so any bytes can stand in for the interpreter
  // in front of it.
  dir.write("app", "#!interpreter bytes#" + bundle_tail(archive, "src/main.vemo"));
  // The result has two layers: an error means a damaged trailer, while a success without a value
  // means a file that carries no program. Both have to be checked before `payload` is used.
  auto payload = read_bundle_trailer_of(dir.path("app"));
  ASSERT_TRUE(payload.ok()) << payload.error();
  ASSERT_TRUE(payload->has_value());
  EXPECT_EQ((*payload)->entry, "src/main.vemo");
  EXPECT_EQ((*payload)->archive, archive);
}

// Overwrites the two length fields of a finished tail and leaves the last 8 bytes, the magic, as
// they are. The name length occupies the bytes 20 to 17 from the end, the archive length those
// from 16 to 9. `tail` must be at least 20 bytes long.
std::string with_lengths(std::string tail, uint32_t name_len, uint64_t archive_len) {
  for (int i = 0; i < 4; ++i) tail[tail.size() - 20 + i] = static_cast<char>((name_len >> (8 * i)) & 0xFF);
  for (int i = 0; i < 8; ++i) tail[tail.size() - 16 + i] = static_cast<char>((archive_len >> (8 * i)) & 0xFF);
  return tail;
}

TEST(BundleTrailer, WithoutTheMagicAFileIsAPlainInterpreter) {
  const std::string tail = bundle_tail("ARCHIVE", "main.vemo");
  // The second case consists of the magic's 8 bytes alone, too few for a 20-byte trailer. The
  // third is a complete trailer with only its last byte changed, so everything but the magic is
  // right.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"shorter_than_a_trailer", "VEMOSFX1"},
      {"no_magic", "interpreter" + tail.substr(0, tail.size() - 1) + "2"},
  };
  test::TempDir dir;
  for (const auto& [name, bytes] : cases) {
    dir.write(name, bytes);
    auto read = read_bundle_trailer_of(dir.path(name));
    ASSERT_TRUE(read.ok()) << name << ": " << read.error();
    EXPECT_FALSE(read->has_value()) << name;
  }
  auto missing = read_bundle_trailer_of(dir.path("missing"));
  // A file that isn't there counts as one without a program, not as an error.
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  // The interpreter the tests run carries no program.
  auto own = read_bundle_trailer();
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_FALSE(own->has_value());
}

TEST(BundleTrailer, WithTheMagicATrailerThatDoesNotFitIsDamage) {
  const std::string tail = bundle_tail("ARCHIVE", "main.vemo");  // 11 bytes of interpreter: 27 before the trailer
  // The name and the archive must fit together: 9 + 19 = 28 is one more than 27. In the third row
  // the sum overflows: 18446744073709551610 + 9 wraps round to 3 in 64 bits, so a check that
  // merely added the two lengths would accept it.
  const std::pair<std::string, std::string> cases[] = {
      {with_lengths("interpreter" + tail, 1000, 7),
       "its trailer claims a 1000-byte entry name and a 7-byte archive, more than the file's 27 bytes before it"},
      {with_lengths("interpreter" + tail, 9, 19),
       "its trailer claims a 9-byte entry name and a 19-byte archive, more than the file's 27 bytes before it"},
      {with_lengths("interpreter" + tail, 9, UINT64_MAX - 5),
       "its trailer claims a 9-byte entry name and a 18446744073709551610-byte archive, more than the file's 27 bytes "
       "before it"},
      {"x" + bundle_tail("ARCHIVE", "m\xff.vemo"), "its entry name is not valid UTF-8 text"},
  };
  test::TempDir dir;
  for (const auto& [bytes, damage] : cases) {
    dir.write("app", bytes);
    auto read = read_bundle_trailer_of(dir.path("app"));
    ASSERT_FALSE(read.ok()) << damage;
    EXPECT_EQ(read.error(), damage);
  }
  // Lengths that take up the whole file still fit.
  dir.write("app", with_lengths("interpreter" + tail, 9, 18));
  auto whole = read_bundle_trailer_of(dir.path("app"));
  ASSERT_TRUE(whole.ok()) << whole.error();
  ASSERT_TRUE(whole->has_value());
  // 9 + 18 = 27 is the exact limit. The archive then starts at the first byte of the file and
  // takes in the 11 interpreter bytes, since the lengths alone decide where it begins.
  EXPECT_EQ((*whole)->archive, "interpreterARCHIVE");
}

TEST(BundleUnpack, ServesFilesByTheirSafeNames) {
  // "./main.vemo" and "main.vemo" are the same name once normalized, which makes them duplicates.
  auto files = unpack_bundle(zip_of({{"lib/", ""}, {"lib/util.vemo", "u"}, {"./main.vemo", "old"}, {"main.vemo", "new"}}),
                             1000);
  ASSERT_TRUE(files.ok()) << files.error();
  // The directory entry is skipped; the later of two equal names wins.
  std::vector<std::pair<std::string, std::string>> expected = {{"lib/util.vemo", "u"}, {"main.vemo", "new"}};
  EXPECT_EQ(files->files, expected);
  EXPECT_TRUE(files->links.empty());
}

// A link leads to the entry its target names from the link's own directory, a file or a
// directory; a later entry of the same name replaces a link as it replaces a file.
TEST(BundleUnpack, CarriesLinksThatStayInside) {
  // The third field marks an entry as a link whose data is its target. Targets are normalized from
  // the link's directory: "../a.vemo" in sub/ becomes "a.vemo", and "sub/." becomes "sub".
  // gone.vemo changes from link to file and b.vemo from file to link, so replacement is tested
  // both ways.
  auto contents = unpack_bundle(zip_of({{"sub/real.vemo", "r"},
                                        {"a.vemo", "sub/real.vemo", true},
                                        {"sub/up.vemo", "../a.vemo", true},
                                        {"lib", "sub/.", true},
                                        {"gone.vemo", "a.vemo", true},
                                        {"./gone.vemo", "now a file"},
                                        {"./b.vemo", "a file first"},
                                        {"b.vemo", "a.vemo", true}}),
                                1000);
  ASSERT_TRUE(contents.ok()) << contents.error();
  std::vector<std::pair<std::string, std::string>> files = {{"sub/real.vemo", "r"}, {"gone.vemo", "now a file"}};
  // Targets are not followed further: sub/up.vemo leads to a.vemo, itself a link, and stays
  // recorded that way.
  std::vector<std::pair<std::string, std::string>> links = {
      {"a.vemo", "sub/real.vemo"}, {"sub/up.vemo", "a.vemo"}, {"lib", "sub"}, {"b.vemo", "a.vemo"}};
  EXPECT_EQ(contents->files, files);
  EXPECT_EQ(contents->links, links);
}

// No link may lead the executable's loader out of the bundle to the disk.
TEST(BundleUnpack, RefusesLinksThatLeadOut) {
  // Seen from lib/, "../sub/../../x.vemo" goes up to the root, into sub, back, and then one level
  // above the root, so counting only the leading ".." would miss it. The last target needs its
  // explicit length of 3, because a string built from the bare literal would end at the NUL.
  for (std::string target : {std::string("../../x.vemo"), std::string("../sub/../../x.vemo"), std::string("/etc/passwd"),
                             std::string("\\etc\\passwd"), std::string("C:x.vemo"), std::string("a\0b", 3)}) {
    auto contents = unpack_bundle(zip_of({{"main.vemo", "ok"}, {"lib/l.vemo", target, true}}), 1000);
    ASSERT_FALSE(contents.ok()) << target;
    EXPECT_EQ(contents.error(), "bundle: link 'lib/l.vemo' leads outside the bundle") << target;
  }
}

TEST(BundleUnpack, RefusesUnsafeNames) {
  for (std::string name : {std::string("../x.vemo"), std::string("lib/../../x.vemo"), std::string("/etc/x.vemo"),
                           std::string("C:\\x.vemo"), std::string("a\0b.vemo", 8)}) {
    auto files = unpack_bundle(zip_of({{"main.vemo", "ok"}, {name, "evil"}}), 1000);
    ASSERT_FALSE(files.ok()) << name;
    std::string shown = name;
    // The message shows a NUL as the two characters "\0", so the expected name is changed to
    // match.
    if (auto nul = shown.find('\0'); nul != std::string::npos) shown.replace(nul, 1, "\\0");
    EXPECT_EQ(files.error(), "bundle: unsafe path '" + shown + "'");
  }
}

TEST(BundleUnpack, AppliesTheSizeLimitToDeclaredSizes) {
  // The entries hold 60 + 41 = 101 bytes. A limit of 101 is still enough and 100 is not, although
  // each entry alone is far below it: the limit applies to the sum and includes its own value.
  const std::string zip = zip_of({{"a.vemo", std::string(60, 'a')}, {"b.vemo", std::string(41, 'b')}});
  EXPECT_TRUE(unpack_bundle(zip, 101).ok());
  auto over = unpack_bundle(zip, 100);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "bundle: archive exceeds uncompressed size limit");
}

TEST(BundleUnpack, ReportsArchivesAndEntriesThatCannotBeRead) {
  auto not_zip = unpack_bundle("not an archive", 1000);
  ASSERT_FALSE(not_zip.ok());
  EXPECT_EQ(not_zip.error(),
            "bundle is not a valid archive: invalid Zip archive: Could not find EOCD");
  std::string zip = zip_of({{"main.vemo", "print(1)\n"}});
  // Counted back from the end: the end record takes 22 bytes, the single directory entry 46 plus
  // its 9-byte name, and the CRC lies 16 bytes into that entry. This holds only for one entry
  // without extra field or comment. XOR with a nonzero value is sure to change the byte.
  zip[zip.size() - 22 - 46 - 9 + 16] ^= 0x55;  // the entry's CRC-32 in the central directory
  auto damaged = unpack_bundle(zip, 1000);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error(), "bundle: Invalid checksum");
}

TEST(BuildOutputName, IsTheStemOfTheLastName) {
  // Only the last extension is removed, and a name that is nothing but a leading dot and letters
  // keeps it. Paths that leave no usable name, such as "/", "." or "x/..", give "app", and an
  // invalid byte becomes U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"main.vemo", "main"},   {"src/app.vemo", "app"}, {"tool.v2.vemo", "tool.v2"}, {"run", "run"},
      {".vemo", ".vemo"},      {"lib/", "lib"},         {"a/.", "a"},                {"./x.vemo", "x"},
      {"", "app"},             {"/", "app"},            {".", "app"},                {"x/..", "app"},
      {"m\xff.vemo", "m\uFFFD"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(default_output_name(path), name) << path;
}

}  // namespace
}  // namespace vemo
