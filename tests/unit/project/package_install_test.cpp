// Package archives unpacked into vendor/: a shared top directory stripped, hostile entry
// names, links and sizes refused or tamed, and the earlier copy replaced in one swap or
// kept when the staged package is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/python_peer.h"
#include "project/package_install.h"
#include "project/tree_hash.h"
#include "project/zip_writer.h"
#include "support/env.h"
#include "temp_dir.h"

namespace vemo {
namespace {
using test::TempDir;

// Builds zip archives in memory and checks how they are unpacked and installed, comparing exact
// error texts and the files left on disk. Well-formed archives come from the project's own writer
// through zip_of; those with links, duplicates, false sizes or NUL names come from python_zip,
// which patches the bytes afterwards. The extract tests unpack straight into a scratch directory.
// The install tests go through a vendor directory, where a successful result is settled by keep()
// or reversed by undo(). This manifest's module, github.com/acme/lib, decides the path under
// vendor that those tests inspect.
constexpr const char* kManifest = R"({"module": "github.com/acme/lib", "version": "1.0.0", "entrypoint": "main.vemo"})";

// A zip written by python's zipfile from a JSON list of entries: {"name", "data"}, with
// "link": true for an entry that stores a symbolic link, "declare": a size to write into
// both headers in place of the real one, "method": "stored" for no compression.
std::string python_zip(const TempDir& dir, const std::string& entries_json) {
  // Sizes are patched after writing because zipfile computes them itself. The script finds the
  // local and central headers by signature, matches the entry name, and overwrites only the
  // uncompressed size. NUL names go in as the five-character mark #NUL#, since zipfile cuts a name
  // at a NUL; five zero bytes then replace it, so name lengths and later offsets stay right. A
  // link is an entry whose Unix mode, in the high 16 bits of external_attr, is 0o120777.
  static const char* kScript = R"PY(
import json, struct, sys, zipfile
out, entries = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(out, "w") as z:
    for e in entries:
        info = zipfile.ZipInfo(e["name"].replace("\\0", "#NUL#"))
        info.compress_type = zipfile.ZIP_STORED if e.get("method") == "stored" else zipfile.ZIP_DEFLATED
        if e.get("link"):
            info.create_system = 3
            info.external_attr = 0o120777 << 16
        z.writestr(info, e.get("data", "") * e.get("repeat", 1))
data = bytearray(open(out, "rb").read())
for e in entries:
    name = e["name"].replace("\\0", "#NUL#").encode()
    for sig, size_at, name_at in ((b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)):
        pos = 0
        while True:
            pos = data.find(sig, pos)
            if pos < 0: break
            n = struct.unpack_from("<H", data, pos + (26 if sig == b"PK\x03\x04" else 28))[0]
            if bytes(data[pos + name_at:pos + name_at + n]) == name and "declare" in e:
                struct.pack_into("<I", data, pos + size_at, e["declare"])
            pos += 4
data = data.replace(b"#NUL#", b"\x00\x00\x00\x00\x00")
open(out, "wb").write(data)
)PY";
  const std::string out = dir.path("archive.zip");
  auto run = test::run_python({"-c", kScript, out, entries_json});
  EXPECT_EQ(run.code, 0);
  return dir.read("archive.zip");
}

std::string zip_of(const std::vector<ZipEntry>& entries) {
  auto zip = build_zip(entries);
  EXPECT_TRUE(zip.ok()) << zip.error();
  return *zip;
}

// Escapes only quotes and backslashes, so the text must hold no control characters such as line
// feeds, which JSON forbids inside a string.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class ScopedUnpackLimit {
 public:
  explicit ScopedUnpackLimit(const char* value) { (void)env_set("VEMO_PKG_MAX_UNPACKED", value); }
  // Runs even when a failed ASSERT leaves the test early, so the small limit can't reach later
  // tests in the same process.
  ~ScopedUnpackLimit() { (void)env_unset("VEMO_PKG_MAX_UNPACKED"); }
};

// Backslashes count as separators, and drive or server-and-share prefixes are dropped: C:\pkg\x
// gives pkg/x, and //x/y/z loses x and y to give z. A ".." may cancel an earlier part but not
// climb above the start, so a/../x gives x while a/../../x gives no path. An empty result, as for
// "./", is distinct from a refusal. The NUL row passes its length because a plain literal would
// end at the NUL.
TEST(PackageEntryPath, SafeRelativeNames) {
  struct Row {
    std::string name;
    std::optional<std::string> want;
  } rows[] = {
      {"a/../x", "x"},          {"/abs/x", "abs/x"},           {"dir\\sub\\file", "dir/sub/file"},
      {"C:\\pkg\\x", "pkg/x"},  {"\\\\server\\share\\x", "x"}, {"\\\\.\\dev\\x", "x"},
      {"\\\\?\\C:\\x", "x"},    {"./a/./b", "a/b"},            {"./", ""},
      {"../x", std::nullopt},   {"a/../../x", std::nullopt},   {std::string("a\0b", 3), std::nullopt},
      {"//x/y/z", "z"},         {"a//b", "a/b"},
  };
  for (const Row& r : rows) EXPECT_EQ(package_entry_path(r.name), r.want) << r.name;
}

// The __MACOSX and .DS_Store entries lie outside pkg-1.2.0, yet must not stop it from counting as
// the shared top directory. They are still unpacked, under their own unstripped names.
TEST(ExtractPackage, StripsTheSharedTopDirectoryButNotLitter) {
  TempDir dir;
  std::string zip = zip_of({{"pkg-1.2.0/vemo.json", kManifest},
                            {"pkg-1.2.0/main.vemo", "print(1)\n"},
                            {"__MACOSX/pkg-1.2.0/._vemo.json", "junk"},
                            {".DS_Store", "junk"}});
  auto m = extract_package_zip(zip, dir.path("out"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m->module, "github.com/acme/lib");
  EXPECT_EQ(dir.read("out/main.vemo"), "print(1)\n");
  EXPECT_EQ(dir.read("out/__MACOSX/pkg-1.2.0/._vemo.json"), "junk");
  EXPECT_EQ(dir.read("out/.DS_Store"), "junk");
}

// The two size rows fail at different stages. The first holds one byte but declares 209715201, one
// more than 200 MiB, so the declared figure alone gets it refused. The second declares 10, which
// passes the limit, and fails only when its data inflates beyond that.
TEST(ExtractPackage, RefusalsAndTheirTexts) {
  struct Row {
    const char* what;
    std::string entries;  // JSON for python_zip
    std::string error;
  } rows[] = {
      {"climbs out", R"([{"name": "../x", "data": "x"}])", "zip: unsafe path '../x'"},
      {"climbs out deeper", R"([{"name": "pkg/vemo.json", "data": "{}"}, {"name": "a/../../x", "data": "x"}])",
       "zip: unsafe path 'a/../../x'"},
      {"no top vemo.json", R"([{"name": "a/x", "data": "x"}, {"name": "b/y", "data": "y"}])",
       "package has no vemo.json at its root: No such file or directory (os error 2)"},
      {"no entries", "[]", "package has no vemo.json at its root: No such file or directory (os error 2)"},
      {"declares more than the limit", R"([{"name": "big", "data": "x", "declare": 209715201}])",
       "package exceeds uncompressed size limit"},
      {"inflates past what it declares", R"([{"name": "bomb", "data": "0", "repeat": 1000000, "declare": 10}])",
       "extract: corrupt deflate stream"},
  };
  for (const Row& r : rows) {
    // A fresh directory for each row keeps files left by one refused archive from affecting the
    // next.
    TempDir dir;
    auto m = extract_package_zip(python_zip(dir, r.entries), dir.path("out"));
    ASSERT_FALSE(m) << r.what;
    EXPECT_EQ(m.error(), r.error) << r.what;
  }
}

TEST(ExtractPackage, LyingSizesNeverReachTheDisk) {
  TempDir dir;
  auto m = extract_package_zip(
      python_zip(dir, R"([{"name": "vemo.json", "data": "{}"}, {"name": "bomb", "data": "0", "repeat": 1000000, "declare": 10}])"),
      dir.path("out"));
  ASSERT_FALSE(m);
  struct stat st {};
  // The file has to exist: extraction stops partway and leaves it behind, holding at most the
  // declared 10 bytes of the 1000000 packed.
  ASSERT_EQ(::stat(dir.path("out/bomb").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 10);
}

TEST(ExtractPackage, LinksNulsAndDuplicatesBecomePlainFiles) {
  TempDir dir;
  std::string manifest = json_text(kManifest);
  auto m = extract_package_zip(python_zip(dir, "[{\"name\": \"vemo.json\", \"data\": " + manifest + "}," +
                                                   R"({"name": "evil", "data": "/etc/passwd", "link": true},)"
                                                   R"({"name": "dup", "data": "first"}, {"name": "dup", "data": "second"},)"
                                                   R"({"name": "/abs/x", "data": "abs"}])"),
                               dir.path("out"));
  ASSERT_TRUE(m) << m.error();
  struct stat st {};
  // lstat looks at the entry itself. With stat, a real link to /etc/passwd would be followed and
  // also report a regular file, so the check would pass wrongly.
  ASSERT_EQ(::lstat(dir.path("out/evil").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(dir.read("out/evil"), "/etc/passwd");
  // The later of two entries with the same name overwrites the earlier.
  EXPECT_EQ(dir.read("out/dup"), "second");
  EXPECT_EQ(dir.read("out/abs/x"), "abs");

  TempDir nul;
  auto refused = extract_package_zip(python_zip(nul, R"([{"name": "a\\0b", "data": "x"}])"), nul.path("out"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().substr(0, 18), "zip: unsafe path '");
}

// The limit applies to the running total and is inclusive: 60 + 40 = 100 passes, 60 + 41 = 101 is
// refused. No single entry here exceeds 100, so a check on each size alone would miss the second
// archive.
TEST(ExtractPackage, UnpackLimitCountsEveryEntry) {
  ScopedUnpackLimit limit("100");
  TempDir fits, over;
  // 60 and 40 pass the limit and fail only for want of a manifest.
  auto ok = extract_package_zip(zip_of({{"a", std::string(60, 'a')}, {"b", std::string(40, 'b')}}), fits.path("out"));
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().substr(0, 38), "package has no vemo.json at its root: ");
  auto bad = extract_package_zip(zip_of({{"a", std::string(60, 'a')}, {"b", std::string(41, 'b')}}), over.path("out"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "package exceeds uncompressed size limit");
  EXPECT_EQ(over.read("out/a"), std::string(60, 'a'));  // the entries before it stay written
  EXPECT_FALSE(std::filesystem::exists(over.path("out/b")));
}

TEST(InstallPackage, ReplacesTheEarlierCopyWhole) {
  TempDir dir;
  const std::string vendor = dir.path("vendor");
  auto v1 = install_package_archive(zip_of({{"vemo.json", kManifest}, {"old.vemo", "1"}}), vendor, std::string(64, 'a'));
  ASSERT_TRUE(v1) << v1.error();
  // Accepts the new copy, after which the next install treats it as the earlier one to replace.
  v1->keep();
  auto v2 = install_package_archive(zip_of({{"vemo.json", kManifest}, {"new.vemo", "2"}}), vendor, std::string(64, 'b'));
  ASSERT_TRUE(v2) << v2.error();
  v2->keep();
  EXPECT_FALSE(std::filesystem::exists(dir.path("vendor/github.com/acme/lib/old.vemo")));
  EXPECT_EQ(dir.read("vendor/github.com/acme/lib/new.vemo"), "2");
  // Anything else found here would be a staging or backup directory left in vendor.
  for (const auto& e : std::filesystem::directory_iterator(vendor)) EXPECT_EQ(e.path().filename(), "github.com");
}

TEST(InstallPackage, RefusedOrUndoneKeepsTheEarlierCopy) {
  TempDir dir;
  const std::string vendor = dir.path("vendor");
  // The result is dropped without keep() or undo(), and the steps below count on the package
  // staying in place.
  ASSERT_TRUE(install_package_archive(zip_of({{"vemo.json", kManifest}, {"a", "good"}}), vendor, std::string(64, 'a')));
  const std::string good = *package_tree_hash(dir.path("vendor/github.com/acme/lib"));
  const std::string evil = zip_of({{"vemo.json", kManifest}, {"a", "evil"}});

  // The callback can veto a package: its error becomes the install's error, and the hash below
  // shows that the installed tree is unchanged.
  auto refused = install_package_archive(evil, vendor, std::string(64, 'c'),
                                         [](const Manifest&, const std::string&) -> Expected<bool> { return error_text("no"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(*package_tree_hash(dir.path("vendor/github.com/acme/lib")), good);

  // The same archive and digest as the refused attempt, so this also shows that a refusal doesn't
  // block a later install.
  auto undone = install_package_archive(evil, vendor, std::string(64, 'c'));
  ASSERT_TRUE(undone);
  EXPECT_EQ(dir.read("vendor/github.com/acme/lib/a"), "evil");
  undone->undo();
  EXPECT_EQ(*package_tree_hash(dir.path("vendor/github.com/acme/lib")), good);
  for (const auto& e : std::filesystem::directory_iterator(vendor)) EXPECT_EQ(e.path().filename(), "github.com");

  // This module has no earlier copy, so undo() has nothing to restore and must remove the package
  // directory.
  auto fresh = install_package_archive(zip_of({{"vemo.json", R"({"module": "github.com/acme/new", "version": "1", "entrypoint": "m"})"}}),
                                       vendor, std::string(64, 'd'));
  ASSERT_TRUE(fresh);
  fresh->undo();
  EXPECT_FALSE(std::filesystem::exists(dir.path("vendor/github.com/acme/new")));
}

// Links are refused at two depths, first vendor itself and then the host directory inside it. The
// outside directory must stay empty, which shows that nothing was written through either link
// before the refusal.
TEST(InstallPackage, NeverFollowsLinksInVendor) {
  TempDir dir, outside;
  const std::string zip = zip_of({{"vemo.json", kManifest}});
  dir.symlink(outside.path(), "vendor");
  auto through_vendor = install_package_archive(zip, dir.path("vendor"), std::string(64, 'a'));
  ASSERT_FALSE(through_vendor);
  EXPECT_EQ(through_vendor.error(), "vendor: '" + dir.path("vendor") + "' is a symbolic link");
  ::unlink(dir.path("vendor").c_str());
  dir.mkdir("vendor");
  dir.symlink(outside.path(), "vendor/github.com");
  auto through_host = install_package_archive(zip, dir.path("vendor"), std::string(64, 'a'));
  ASSERT_FALSE(through_host);
  EXPECT_EQ(through_host.error(), "vendor: '" + dir.path("vendor/github.com") + "' is a symbolic link");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  // vendor/github.com is still a link here, so removal must not delete the directory it points to.
  remove_vendor_package(dir.path("vendor"), "github.com/acme/lib");
  EXPECT_TRUE(std::filesystem::exists(outside.path()));
}

TEST(InstallPackage, NoModuleAndStaleStaging) {
  TempDir dir;
  const std::string vendor = dir.path("vendor");
  // The staging directory is named after the first 16 characters of the digest, so the e's select
  // the leftover directory planted below and the f's play no part in the name. It must be gone
  // even though this install fails.
  const std::string digest = std::string(16, 'e') + std::string(48, 'f');
  dir.write("vendor/.staging-" + std::string(16, 'e') + "/leftover", "x");
  auto m = install_package_archive(zip_of({{"vemo.json", R"({"version": "1", "entrypoint": "m"})"}}), vendor, digest);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "fetched package has no `module` in its vemo.json");
  EXPECT_FALSE(std::filesystem::exists(vendor + "/.staging-" + std::string(16, 'e')));
}

}  // namespace
}  // namespace vemo
