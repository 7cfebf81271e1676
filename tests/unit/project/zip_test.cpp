// The archive writer and reader: reproducible bytes, fixed attributes, and a reader that
// refuses damaged entries and names that leave the archive.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/zip_format.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"
#include "support/fd_io.h"
#include "unit/project/temp_dir.h"

namespace vemo {
namespace {

using zip_format::get16;
using zip_format::get32;

std::string must_build(const std::vector<ZipEntry>& entries) {
  auto zip = build_zip(entries);
  EXPECT_TRUE(zip.ok()) << zip.error();
  return zip.ok() ? *zip : std::string();
}

// The offset of the central directory, read from the end record.
size_t central_directory(const std::string& zip) { return get32(zip, zip.size() - 22 + 16); }

TEST(ZipWriter, SameEntriesGiveSameBytesAndReadBackInOrder) {
  const std::vector<ZipEntry> entries = {
      {"vendor/h/o/r/vemo.json", "{}"}, {"main.vemo", std::string(5000, 'x') + "print(1)\n"}, {"empty.vemo", ""}};
  const std::string first = must_build(entries);
  EXPECT_EQ(first, must_build(entries));
  auto reader = ZipReader::open(first);
  ASSERT_TRUE(reader.ok()) << reader.error();
  ASSERT_EQ(reader->entries().size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntryInfo& info = reader->entries()[i];
    EXPECT_EQ(info.name, entries[i].name);
    EXPECT_EQ(info.method, zip_format::kMethodDeflate);
    auto data = reader->read(info);
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, entries[i].data);
  }
  // Deflate pays off on the long entry.
  EXPECT_LT(reader->entries()[1].compressed_size, 200u);
}

TEST(ZipWriter, EveryEntryIsARegularFileOf1980) {
  const std::string zip = must_build({{"a.vemo", "1"}, {"lib/b.vemo", "2"}});
  size_t at = central_directory(zip);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(get32(zip, at), zip_format::kCentralSignature);
    EXPECT_EQ(get16(zip, at + 4) >> 8, 3) << "made on Unix";
    EXPECT_EQ(get16(zip, at + 12), 0) << "time";
    EXPECT_EQ(get16(zip, at + 14), 0x0021) << "date";
    EXPECT_EQ(get32(zip, at + 38), 0100644u << 16) << "mode";
    at += 46 + get16(zip, at + 28);
  }
}

// A link is stored as Unix tools store one: mode 0120777 in the external attributes of an
// entry made on Unix, its target as its data; the reader tells it from a file by them.
TEST(ZipWriter, LinksCarryTheirModeAndTarget) {
  const std::string zip = must_build({{"sub/a.vemo", "1"}, {"l.vemo", "sub/a.vemo", true}});
  const size_t at = central_directory(zip) + 46 + 10;  // the second entry's header
  ASSERT_EQ(get32(zip, at), zip_format::kCentralSignature);
  EXPECT_EQ(get32(zip, at + 38), 0120777u << 16) << "mode";
  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_FALSE(zip_entry_is_link(reader->entries()[0]));
  ASSERT_TRUE(zip_entry_is_link(reader->entries()[1]));
  EXPECT_EQ(reader->read(reader->entries()[1]).value(), "sub/a.vemo");
  // The same mode from another system is no link.
  std::string other = zip;
  other[at + 5] = 0;  // made on MS-DOS
  auto from_dos = ZipReader::open(other);
  ASSERT_TRUE(from_dos.ok()) << from_dos.error();
  EXPECT_FALSE(zip_entry_is_link(from_dos->entries()[1]));
}

TEST(ZipWriter, NonAsciiNamesAreFlaggedUtf8) {
  const std::string zip = must_build({{"caf\xc3\xa9.vemo", ""}, {"plain.vemo", ""}});
  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->entries()[0].flags & zip_format::kFlagUtf8, zip_format::kFlagUtf8);
  EXPECT_EQ(reader->entries()[1].flags & zip_format::kFlagUtf8, 0);
}

TEST(ZipWriter, EmptyListIsJustTheEndRecord) {
  const std::string zip = must_build({});
  EXPECT_EQ(zip.size(), 22u);
  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(reader->entries().empty());
}

TEST(ZipWriter, RepeatedNameIsRefused) {
  auto zip = build_zip({{"a.vemo", "1"}, {"b.vemo", ""}, {"a.vemo", "2"}});
  ASSERT_FALSE(zip.ok());
  EXPECT_EQ(zip.error(), "zip: invalid Zip archive: Duplicate filename: a.vemo");
}

TEST(ZipReader, DamageIsReported) {
  const std::string good = must_build({{"a.vemo", "print(\"hello\")\n"}});
  const size_t cd = central_directory(good);
  struct Case {
    const char* name;
    size_t offset;  // byte of the central header to change
    uint8_t value;
    const char* error;
  };
  const Case cases[] = {
      {"checksum", 16, 0xAA, "Invalid checksum"},
      {"method", 10, 12, "unsupported Zip archive: compression method 12 is not supported"},
      {"encrypted", 8, 1, "unsupported Zip archive: Password required to decrypt file"},
      {"local_header_offset", 42, 0x10, "invalid Zip archive: damaged local file header"},
      {"declared_size_too_small", 24, 1, "corrupt deflate stream"},
      {"declared_size_too_large", 24, 0xFF, "corrupt deflate stream"},
  };
  for (const Case& c : cases) {
    std::string zip = good;
    zip[cd + c.offset] = static_cast<char>(c.value);
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader.ok()) << c.name;
    auto data = reader->read(reader->entries()[0]);
    ASSERT_FALSE(data.ok()) << c.name;
    EXPECT_EQ(data.error(), c.error) << c.name;
  }
}

// A small declared size in front of a large stream: the reader hands on no more than
// it was told and stops there, whatever the stream would inflate to.
TEST(ZipReader, StreamedReadStopsAtTheDeclaredSize) {
  std::string zip = must_build({{"bomb", std::string(4 << 20, '\0')}});
  const size_t cd = central_directory(zip);
  zip[cd + 24] = static_cast<char>(0xE8);  // 1000 bytes
  zip[cd + 25] = 0x03;
  zip[cd + 26] = 0;
  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader.ok());
  size_t passed = 0;
  auto done = reader->read_to(reader->entries()[0], [&](std::string_view piece) -> Expected<bool> {
    passed += piece.size();
    return true;
  });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "corrupt deflate stream");
  EXPECT_LE(passed, 1000u);
}

TEST(ZipReader, StreamedReadComesInPiecesAndStopsWhenTheSinkFails) {
  const std::string data(20000, 'q');
  const std::string zip = must_build({{"a", data}});
  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader.ok());
  std::string got;
  size_t pieces = 0;
  auto done = reader->read_to(reader->entries()[0], [&](std::string_view piece) -> Expected<bool> {
    EXPECT_LE(piece.size(), 8192u);
    got += piece;
    ++pieces;
    return true;
  });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(got, data);
  EXPECT_GE(pieces, 3u);
  auto refused = reader->read_to(reader->entries()[0],
                                 [](std::string_view) -> Expected<bool> { return error_text("disk full"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "disk full");
}

TEST(ZipReader, NotAnArchive) {
  for (std::string bytes : {std::string(), std::string("PK"), std::string(100, 'z')}) {
    auto reader = ZipReader::open(bytes);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error(), "invalid Zip archive: Could not find EOCD");
  }
  std::string truncated = must_build({{"a.vemo", "1"}});
  truncated.erase(0, 10);  // the central directory now points past its real place
  EXPECT_FALSE(ZipReader::open(truncated).ok());
}

// A file read through its descriptor reads as the same archive, and a file cut short
// after the directory was read fails on the entries past the cut with a reason.
TEST(ZipReader, AFileCutAfterOpeningFailsTheEntriesPastTheCut) {
  const std::string data(20000, 'q');
  const std::string zip = must_build({{"first", "one"}, {"second", data}});
  test::TempDir dir;
  dir.write("a.zip", zip);
  UniqueFd fd(::open(dir.path("a.zip").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.ok());
  auto whole = ZipReader::open_file(fd.get());
  ASSERT_TRUE(whole.ok()) << whole.error();
  ASSERT_EQ(whole->entries().size(), 2u);
  EXPECT_EQ(*whole->read(whole->entries()[1]), data);

  struct Cut {
    const char* where;
    size_t keep;  // bytes left of the file
    const char* first;
    const char* second;
  };
  const size_t second_header = whole->entries()[1].local_offset;
  const Cut cuts[] = {
      {"nothing", 0, "i/o error: unexpected end of file", "i/o error: unexpected end of file"},
      {"inside the second header", second_header + 10, "one", "i/o error: unexpected end of file"},
      {"inside the second entry's data", second_header + 40, "one", "i/o error: unexpected end of file"},
  };
  for (const Cut& c : cuts) {
    dir.write("cut.zip", zip);
    UniqueFd cut_fd(::open(dir.path("cut.zip").c_str(), O_RDONLY | O_CLOEXEC));
    auto reader = ZipReader::open_file(cut_fd.get());
    ASSERT_TRUE(reader.ok()) << c.where;
    ASSERT_EQ(::truncate(dir.path("cut.zip").c_str(), static_cast<off_t>(c.keep)), 0);
    for (auto [entry, expected] : {std::pair{&reader->entries()[0], c.first}, {&reader->entries()[1], c.second}}) {
      auto got = reader->read(*entry);
      EXPECT_EQ(got.ok() ? *got : got.error(), expected) << c.where;
    }
  }
}

TEST(ZipEnclosedName, KeepsNamesInsideTheArchive) {
  struct Case {
    std::string name;
    std::optional<std::string> enclosed;
  };
  const Case cases[] = {
      {"main.vemo", "main.vemo"},
      {"./main.vemo", "main.vemo"},
      {"lib/../util.vemo", "util.vemo"},
      {"dir\\sub\\file.vemo", "dir/sub/file.vemo"},
      {"lib/", "lib"},
      {"../x.vemo", std::nullopt},
      {"a/../../x.vemo", std::nullopt},
      {"/etc/x.vemo", std::nullopt},
      {"\\etc\\x.vemo", std::nullopt},
      {"C:\\x.vemo", std::nullopt},
      {"c:x.vemo", std::nullopt},
      {"\\\\server\\share\\x.vemo", std::nullopt},
      {std::string("a\0b.vemo", 8), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(zip_enclosed_name(c.name), c.enclosed) << c.name;
}

}  // namespace
}  // namespace vemo
