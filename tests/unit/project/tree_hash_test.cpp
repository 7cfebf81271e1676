/*
 * Pins the digest of a package tree by building small trees in temporary directories and comparing
 * results. The walk gives one line for each regular file, the SHA-256 of its contents in hex, two
 * spaces, its path and a newline, and the tree's hash is the SHA-256 of those lines put in order.
 * Some cases look at the lines, where a wrong name shows directly, and others only at the final
 * digest. The failure cases expect the system's error text and number instead of a digest of
 * whatever could be read.
 */
#include "project/tree_hash.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "temp_dir.h"

namespace vemo {
namespace {

using test::TempDir;

// SHA-256 of zero bytes, so it is both the digest of an empty file and the hash of a tree that
// yields no lines.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A failed hash is recorded as a test failure and comes back as an empty string, so the calling
// test goes on. Without `rel` the temporary directory itself is hashed.
std::string hash_of(const TempDir& dir, std::string_view rel = {}) {
  auto hash = package_tree_hash(dir.path(rel));
  EXPECT_TRUE(hash.ok()) << hash.error();
  return hash.ok() ? *hash : std::string();
}

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), kEmptyDigest);
  EXPECT_EQ(sha256_hex("abc"), kAbcDigest);
  // 56 bytes: with the padding byte and the 8-byte length that makes 65, one more than a block
  // holds, so the padding spills into a second block.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Exactly 15625 blocks of 64 bytes, so the padding gets a block of its own.
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Digest bytes below 16 keep their leading zero.
  EXPECT_EQ(sha256_hex(std::string("\0", 1)), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(TreeHash, EmptyTreeHashesNothing) {
  TempDir dir;
  EXPECT_EQ(hash_of(dir), kEmptyDigest);
  // Directories give no line of their own, so empty ones leave the hash unchanged.
  dir.mkdir("a/b/c");
  dir.mkdir("d");
  EXPECT_EQ(hash_of(dir), kEmptyDigest);
}

TEST(TreeHash, OneFile) {
  TempDir dir;
  dir.write("main.vemo", "abc");
  std::vector<std::string> lines;
  // The first path is the root that names are made relative to, the second the directory to walk.
  ASSERT_TRUE(hash_tree_lines(dir.path(), dir.path(), lines).ok());
  EXPECT_EQ(lines, std::vector<std::string>{std::string(kAbcDigest) + "  main.vemo\n"});
  // Not kAbcDigest: the tree hash covers the line's text, name included, not the file's bytes.
  EXPECT_EQ(hash_of(dir), "d18303d2cb683743f2744fe971293f17807447300f7a0a66c8d63dd78107f39f");
}

TEST(TreeHash, LinesNameFilesRelativeToTheRoot) {
  TempDir dir;
  dir.write("pkg/src/util.vemo", "abc");
  dir.write("pkg/.hidden/x", "");
  dir.write("pkg/vendor/h/o/r/vemo.json", "{}");
  std::vector<std::string> lines;
  ASSERT_TRUE(hash_tree_lines(dir.path("pkg"), dir.path("pkg"), lines).ok());
  // Sorting makes the comparison independent of the walk's order. Whole lines are compared, so the
  // digests decide: 44..., ba..., e3....
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a  vendor/h/o/r/vemo.json\n",
                       std::string(kAbcDigest) + "  src/util.vemo\n",
                       std::string(kEmptyDigest) + "  .hidden/x\n",
                   }));

  // A subdirectory walked with the package as root; a root written differently still
  // names the same components.
  lines.clear();
  ASSERT_TRUE(hash_tree_lines(dir.path("pkg") + "/", dir.path("pkg/./src"), lines).ok());
  EXPECT_EQ(lines, std::vector<std::string>{std::string(kAbcDigest) + "  src/util.vemo\n"});
  // A directory outside the root keeps its whole path.
  lines.clear();
  // "other" is never created, so the root need not exist for the walk to succeed.
  ASSERT_TRUE(hash_tree_lines(dir.path("other"), dir.path("pkg/src"), lines).ok());
  EXPECT_EQ(lines, std::vector<std::string>{std::string(kAbcDigest) + "  " + dir.path("pkg/src") + "/util.vemo\n"});
}

TEST(TreeHash, SameContentsOrderedByPath) {
  TempDir dir;
  dir.write("b.vemo", "abc");
  dir.write("a.vemo", "abc");
  // Both digests are equal, so only the path can decide the order, and b.vemo is written first so
  // that creation order would give the wrong one.
  std::string text = std::string(kAbcDigest) + "  a.vemo\n" + kAbcDigest + "  b.vemo\n";
  EXPECT_EQ(hash_of(dir), sha256_hex(text));
}

TEST(TreeHash, NamesAndContentsCountButTimesAndModesDoNot) {
  TempDir dir;
  dir.write("main.vemo", "abc");
  dir.write("lib/x.vemo", "x");
  const std::string before = hash_of(dir);

  // 0400 still lets the owner read the file, which the hash needs.
  ASSERT_EQ(::chmod(dir.path("main.vemo").c_str(), 0400), 0);
  struct timespec times[2] = {{1, 0}, {2, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("lib/x.vemo").c_str(), times, 0), 0);
  EXPECT_EQ(hash_of(dir), before);

  ASSERT_EQ(::rename(dir.path("lib/x.vemo").c_str(), dir.path("lib/y.vemo").c_str()), 0);
  const std::string renamed = hash_of(dir);
  EXPECT_NE(renamed, before);

  // Same name and same length as before, so only the changed byte can alter the hash.
  dir.write("lib/y.vemo", "y");
  EXPECT_NE(hash_of(dir), renamed);
}

TEST(TreeHash, NamesAreTextWithForwardSlashes) {
  TempDir dir;
  dir.write("a\\b", "abc");
  // The byte 0xff never occurs in valid UTF-8, so the line carries U+FFFD in its place.
  dir.write("bad\xff.vemo", "abc");
  std::vector<std::string> lines;
  ASSERT_TRUE(hash_tree_lines(dir.path(), dir.path(), lines).ok());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(kAbcDigest) + "  a/b\n",
                                             std::string(kAbcDigest) + "  bad\uFFFD.vemo\n"}));
}

// Links are neither hashed nor followed, wherever they point: the walk stays inside the
// package.
TEST(TreeHash, SymbolicLinksAreNotFollowed) {
  TempDir outside;
  outside.write("secret/key", "do not hash");
  TempDir dir;
  dir.write("main.vemo", "abc");
  const std::string before = hash_of(dir);

  dir.symlink(outside.path("secret"), "linked_dir");
  dir.symlink(outside.path("secret/key"), "linked_file");
  dir.symlink("main.vemo", "alias.vemo");
  dir.symlink("missing", "dangling");
  // This link and sub/up below lead back to the root, so a walk that followed them would go round
  // in circles.
  dir.symlink(".", "loop");
  dir.mkdir("sub");
  dir.symlink("..", "sub/up");
  EXPECT_EQ(hash_of(dir), before);

  std::vector<std::string> lines;
  ASSERT_TRUE(hash_tree_lines(dir.path(), dir.path(), lines).ok());
  EXPECT_EQ(lines, std::vector<std::string>{std::string(kAbcDigest) + "  main.vemo\n"});
}

TEST(TreeHash, PipesAndSocketsArePassedOver) {
  TempDir dir;
  dir.write("main.vemo", "abc");
  const std::string before = hash_of(dir);
  // Opening a pipe for reading normally blocks until a writer comes, so a walk that tried to read
  // this one would hang.
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(hash_of(dir), before);
}

TEST(TreeHash, Failures) {
  TempDir dir;
  dir.write("file", "abc");
  auto missing = package_tree_hash(dir.path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "tree_hash: No such file or directory (os error 2)");
  auto not_dir = package_tree_hash(dir.path("file"));
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error(), "tree_hash: Not a directory (os error 20)");
}

// Lets the process open only `spare` more descriptors than it holds now, until restored
// (or the end of the test).
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    // dup returns the lowest free descriptor number, which shows where new ones will start.
    int probe = ::dup(0);
    EXPECT_GE(probe, 0);
    ::close(probe);
    struct rlimit tight = saved_;
    // The limit is one above the highest number allowed: with probe 3 and spare 8 it is 11,
    // leaving 3 to 10. Only the soft limit changes, so restoring it needs no privilege.
    tight.rlim_cur = static_cast<rlim_t>(probe) + static_cast<rlim_t>(spare);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  }
  ~DescriptorLimit() { restore(); }
  // May run twice, once from the test and again from the destructor, as it just sets the saved
  // limit again.
  void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  struct rlimit saved_;
};

// A subdirectory that cannot be opened fails the whole hash, here for want of file
// descriptors, which binds the superuser too.
TEST(TreeHash, DirectoryThatCannotBeOpenedFails) {
  TempDir dir;
  std::string deep = "d";
  for (int i = 0; i < 40; ++i) deep += "/d";
  dir.write(deep + "/main.vemo", "abc");
  // The same tree hashes well without the limit, so the failure below comes from the descriptors
  // and not from the depth.
  EXPECT_EQ(hash_of(dir).size(), 64u);

  DescriptorLimit limit(8);  // room for the first few levels only
  auto hash = package_tree_hash(dir.path());
  limit.restore();
  ASSERT_FALSE(hash.ok());
  EXPECT_EQ(hash.error(), "tree_hash: Too many open files (os error 24)");
}

// A file that cannot be opened fails the hash rather than dropping out of it; shown with
// the package directory holding the last free descriptor, which binds the superuser too.
TEST(TreeHash, FileThatCannotBeOpenedFails) {
  TempDir dir;
  dir.write("pkg/main.vemo", "abc");
  dir.mkdir("empty");
  const std::string before = hash_of(dir, "pkg");
  DescriptorLimit limit(1);
  // The control: one descriptor is enough for a directory with no files, so the failure of pkg
  // comes from opening main.vemo.
  auto empty = package_tree_hash(dir.path("empty"));  // the directory itself still opens
  auto hash = package_tree_hash(dir.path("pkg"));
  limit.restore();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, kEmptyDigest);
  ASSERT_FALSE(hash.ok());
  EXPECT_EQ(hash.error(), "tree_hash: Too many open files (os error 24)");
  EXPECT_EQ(hash_of(dir, "pkg"), before);
}

TEST(TreeHash, UnreadableFileOrDirectoryFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop the superuser";
  TempDir dir;
  dir.write("pkg/main.vemo", "abc");
  dir.write("pkg/locked/x", "x");
  ASSERT_EQ(::chmod(dir.path("pkg/main.vemo").c_str(), 0), 0);
  auto file = package_tree_hash(dir.path("pkg"));
  // Made readable again before the checks, so that in the second half only the locked directory
  // can cause the error.
  ASSERT_EQ(::chmod(dir.path("pkg/main.vemo").c_str(), 0600), 0);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "tree_hash: Permission denied (os error 13)");

  ASSERT_EQ(::chmod(dir.path("pkg/locked").c_str(), 0), 0);
  auto listing = package_tree_hash(dir.path("pkg"));
  ASSERT_EQ(::chmod(dir.path("pkg/locked").c_str(), 0700), 0);
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error(), "tree_hash: Permission denied (os error 13)");
}

}  // namespace
}  // namespace vemo
