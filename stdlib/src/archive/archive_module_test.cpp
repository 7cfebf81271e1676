// std.archive against the reference tools, Python's zipfile, tarfile and gzip (the
// distribution's python3), through the real binary: archives each side writes read on the
// other, the bytes fixed where the format leaves no choice, and hostile archives made by
// Python that must not write outside their destination.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_rules.h"
#include "harness/python_peer.h"
#include "native/child_process.h"
#include "project/tree_hash.h"
#include "support/fd_io.h"
#include "unit/cli/run_binary.h"
#include "unit/project/temp_dir.h"
#include "harness/granted_package.h"

namespace vemo {
namespace {

// Gives each test a scratch directory shared by the two sides: vemo runs a script in it, python
// runs the reference tools in it, and each finds the other's files by relative name. Both helpers
// check the exit status with EXPECT, so a failed run is reported and the test goes on with
// whatever was printed.
class ArchivePeers : public ::testing::Test {
 protected:
  // What the script printed, the scratch root shown as "R".
  std::string vemo(const std::string& code, const std::vector<std::string>& env = {}) {
    // Each call overwrites main.vemo with this prelude and the given code. check turns a caught
    // error into its message, so a script about failures still ends with status 0 and an empty
    // error stream, as demanded below.
    dir_.write("main.vemo", "import std.archive\nimport std.fs\n"
                            "fn check(f) = try { f() } catch (e) { e.message }\n" + code);
    test::BinaryRun r = test::run_vemo_in(dir_.path(), {"run", "main.vemo"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The scratch path differs from run to run, so every occurrence becomes "R" and expected texts
    // can be literals. The loop ends because each round removes one occurrence.
    for (size_t i; (i = r.out.find(dir_.path())) != std::string::npos;) r.out.replace(i, dir_.path().size(), "R");
    return r.out;
  }
  // Python run in the scratch root, which it gets as sys.argv[1].
  std::string python(const std::string& code) {
    // With "-c" as argv[0], the directory passed last is sys.argv[1]. A failing assert in the
    // Python code exits with a non-zero status, so the asserts in these scripts are checks of the
    // test itself.
    auto r = test::run_python({"-c", "import os, sys\nos.chdir(sys.argv[1])\n" + code, dir_.path()});
    EXPECT_EQ(r.code, 0) << r.out;
    return r.out;
  }
  // lstat looks at the name itself, so a link whose target is missing still counts as existing. An
  // extraction that left such a link behind would show here.
  bool exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(dir_.path(rel).c_str(), &st) == 0;
  }

  // gtest builds the fixture anew for each test, so no test sees another's files.
  test::TempDir dir_;
};

// --- zip -------------------------------------------------------------------------------

TEST_F(ArchivePeers, OurZipIsTheBytesPythonWritesWithTheSameSettings) {
  // Each file brings something that could show in the bytes: a.txt a mode other than 0644 (set
  // below), big.txt 100004 bytes that compress well, empty no data at all, and the last a name
  // outside ASCII.
  dir_.write("in/src/a.txt", "alpha\n");
  dir_.write("in/src/sub/big.txt", std::string(100000, 'z') + "tail");
  dir_.write("in/src/empty", "");
  dir_.write("in/src/caf\xc3\xa9.txt", "caf\xc3\xa9");
  ::chmod(dir_.path("in/src/a.txt").c_str(), 0755);
  // The count is of files: src/sub is walked but gets neither an entry nor a place in the 4.
  EXPECT_EQ(vemo("print(archive.zip_create(\"ours.zip\", \"in/src\"))\n"), "4\n");
  // The first half pins what the format leaves open: the 1980 date, mode 0644 although a.txt is
  // 0755, Unix as the creating system, and no extra fields or comments. The second half writes the
  // same entries in the same order with Python at compression level 6 and compares whole files, so
  // a change of level, order or header field on our side turns the True into False.
  const std::string out = python(
      "import zipfile\n"
      "z = zipfile.ZipFile('ours.zip')\n"
      "names = [i.filename for i in z.infolist()]\n"
      "print(names)\n"
      "for i in z.infolist():\n"
      "    assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time\n"
      "    assert i.external_attr >> 16 == 0o100644 and i.create_system == 3, i\n"
      "    assert i.compress_type == zipfile.ZIP_DEFLATED and not i.extra and not i.comment, i\n"
      "    assert z.read(i) == open('in/' + i.filename, 'rb').read(), i\n"
      "with zipfile.ZipFile('theirs.zip', 'w') as w:\n"
      "    for name in names:\n"
      "        info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))\n"
      "        info.compress_type = zipfile.ZIP_DEFLATED\n"
      "        info.external_attr = 0o100644 << 16\n"
      "        info.create_system = 3\n"
      "        w.writestr(info, open('in/' + name, 'rb').read(), compresslevel=6)\n"
      "print(open('ours.zip', 'rb').read() == open('theirs.zip', 'rb').read())\n");
  EXPECT_EQ(out, "['src/a.txt', 'src/caf\xc3\xa9.txt', 'src/empty', 'src/sub/big.txt']\nTrue\n");
}

TEST_F(ArchivePeers, WeReadWhatPythonsZipfileWrites) {
  // The name cafX.txt is written in plain ASCII and then changed in the finished file, in the
  // local and the central header alike. The replacement has the same length, so no offset moves.
  // Byte 0x82 is é in code page 437, which is how a name without the UTF-8 flag has to be read.
  python(
      "import zipfile\n"
      "with zipfile.ZipFile('p.zip', 'w') as z:\n"
      "    z.writestr('dir/', '')\n"
      "    z.writestr(zipfile.ZipInfo('stored.txt'), 'kept as is')\n"
      "    z.writestr('dir/deflated.txt', 'squeezed ' * 1000, compress_type=zipfile.ZIP_DEFLATED)\n"
      "    z.writestr('cafX.txt', 'code page 437')\n"
      "    z.writestr('na\\u00efve.txt', 'utf-8 flagged')\n"
      "    z.writestr('win\\\\dir\\\\', '')\n"
      "    link = zipfile.ZipInfo('link')\n"
      "    link.external_attr = 0o120777 << 16\n"
      "    z.writestr(link, '/etc/passwd')\n"
      "data = open('p.zip', 'rb').read().replace(b'cafX', b'caf\\x82')\n"
      "open('p.zip', 'wb').write(data)\n");
  EXPECT_EQ(vemo("for e in archive.zip_list(\"p.zip\") { print(e) }\n"
                 "print(archive.zip_extract(\"p.zip\", \"out\"))\n"
                 "print([fs.read(\"out/dir/deflated.txt\") == \"squeezed \" * 1000, fs.read(\"out/stored.txt\"),"
                 " fs.read(\"out/café.txt\"), fs.read(\"out/naïve.txt\"), fs.read(\"out/link\"),"
                 " fs.is_dir(\"out/win\\\\dir\\\\\")])\n"),
            "{dir: true, name: dir/, size: 0}\n"
            "{dir: false, name: stored.txt, size: 10}\n"
            "{dir: false, name: dir/deflated.txt, size: 9000}\n"
            "{dir: false, name: café.txt, size: 13}\n"
            "{dir: false, name: naïve.txt, size: 13}\n"
            "{dir: true, name: win\\dir\\, size: 0}\n"
            "{dir: false, name: link, size: 11}\n"
            "5\n"
            "[true, kept as is, code page 437, utf-8 flagged, /etc/passwd, true]\n");
  // stat would not do here: it would follow a link to its target, which is a regular file too.
  struct stat st;
  ASSERT_EQ(::lstat(dir_.path("out/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "a link entry is written as a file holding its target";
}

// Python's large-file form: a directory found through the large-file end record (which
// Python writes past 65535 entries; its limit is lowered here to keep the archive small),
// and an entry whose sizes and offset sit in its extra field.
TEST_F(ArchivePeers, WeReadPythonsLargeFileZips) {
  // The plain end record is the last 22 bytes and the large-file locator the 20 before it, hence
  // the signature at -42. Saturating the plain record leaves the large one as the sole source of
  // the count and offset. In wide.zip the sizes and offset of "big" move into an extra field of 4
  // + 24 = 28 bytes, with 0xFFFFFFFF left in their old places, and the directory size grows by the
  // same 28. Python reading both files back proves the edits sound.
  EXPECT_EQ(python(
      "import struct, zipfile\n"
      "zipfile.ZIP_FILECOUNT_LIMIT = 2\n"
      "with zipfile.ZipFile('many.zip', 'w') as z:\n"
      "    for i in range(3): z.writestr('e%d' % i, '')\n"
      "    z.writestr('last', 'the end')\n"
      "assert open('many.zip', 'rb').read()[-42:-38] == b'PK\\x06\\x07'\n"
      // The plain end record as an archive past its limits has it: every field saturated.
      "data = bytearray(open('many.zip', 'rb').read())\n"
      "struct.pack_into('<HHII', data, len(data) - 22 + 8, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)\n"
      "open('many.zip', 'wb').write(bytes(data))\n"
      "assert len(zipfile.ZipFile('many.zip').namelist()) == 4\n"
      "with zipfile.ZipFile('wide.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('pad', 'x' * 10)\n"
      "    with z.open('big', 'w', force_zip64=True) as f: f.write(b'y' * 5000)\n"
      "data = bytearray(open('wide.zip', 'rb').read())\n"
      "cd = struct.unpack('<I', data[-6:-2])[0]\n"
      "at = data.index(b'PK\\x01\\x02', cd + 46)\n"  // the second central header
      "csize, usize = struct.unpack('<II', data[at + 20:at + 28])\n"
      "offset = struct.unpack('<I', data[at + 42:at + 46])[0]\n"
      "name_len, extra_len = struct.unpack('<HH', data[at + 28:at + 32])\n"
      "assert extra_len == 0\n"
      "extra = struct.pack('<HHQQQ', 1, 24, usize, csize, offset)\n"
      "struct.pack_into('<IIH', data, at + 20, 0xFFFFFFFF, 0xFFFFFFFF, name_len)\n"
      "struct.pack_into('<H', data, at + 30, len(extra))\n"
      "struct.pack_into('<I', data, at + 42, 0xFFFFFFFF)\n"
      "end = at + 46 + name_len\n"
      "data[end:end] = extra\n"
      "struct.pack_into('<I', data, len(data) - 22 + 12, struct.unpack('<I', data[-10:-6])[0] + len(extra))\n"
      "open('wide.zip', 'wb').write(bytes(data))\n"
      "print(zipfile.ZipFile('wide.zip').read('big') == b'y' * 5000)\n"),
            "True\n");
  // many[3] is the entry past the lowered limit; its 7 bytes are "the end". For wide.zip,
  // extraction has to use the offset from the extra field to reach the 5000 bytes.
  EXPECT_EQ(vemo("let many = archive.zip_list(\"many.zip\")\n"
                 "print([len(many), many[3]])\n"
                 "print(archive.zip_list(\"wide.zip\"))\n"
                 "print(archive.zip_extract(\"wide.zip\", \"out\"))\n"
                 "print(fs.read(\"out/big\") == \"y\" * 5000)\n"),
            "[4, {dir: false, name: last, size: 7}]\n"
            "[{dir: false, name: pad, size: 10}, {dir: false, name: big, size: 5000}]\n"
            "2\n"
            "true\n");
}

// No file holds 2^63 bytes or more; an entry whose large-file field says so is damage,
// never a negative size.
TEST_F(ArchivePeers, AnEntrySizeOf2To63OrMoreIsDamage) {
  // Only the uncompressed size is saturated, so the extra field holds one value: id 1, length 8,
  // then the size, 12 bytes in all. The three sizes sit around the signed limit: 2^63 - 1 is the
  // largest that fits, 2^63 is the first that would turn negative, and 2^64 - 1 would read as -1.
  // Python reports each number as stored, which shows that the field was placed correctly.
  python(
      "import struct, zipfile\n"
      "def wide(path, usize):\n"
      "    with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:\n"
      "        z.writestr('pad', 'x')\n"
      "        z.writestr('big', 'y')\n"
      "    data = bytearray(open(path, 'rb').read())\n"
      "    cd = struct.unpack('<I', data[-6:-2])[0]\n"
      "    at = data.index(b'PK\\x01\\x02', cd + 46)\n"
      "    name_len = struct.unpack('<H', data[at + 28:at + 30])[0]\n"
      "    extra = struct.pack('<HHQ', 1, 8, usize)\n"
      "    struct.pack_into('<I', data, at + 24, 0xFFFFFFFF)\n"
      "    struct.pack_into('<H', data, at + 30, len(extra))\n"
      "    end = at + 46 + name_len\n"
      "    data[end:end] = extra\n"
      "    struct.pack_into('<I', data, len(data) - 22 + 12, struct.unpack('<I', data[-10:-6])[0] + len(extra))\n"
      "    open(path, 'wb').write(bytes(data))\n"
      "for name, usize in [('most', 2**63 - 1), ('half', 2**63), ('all', 2**64 - 1)]:\n"
      "    wide(name + '.zip', usize)\n"
      "    assert zipfile.ZipFile(name + '.zip').getinfo('big').file_size == usize\n");
  // Listing goes by the directory and does not compare the size with the single byte stored, so
  // the largest size is printed in full. The other two refuse the whole archive, not just the
  // entry.
  EXPECT_EQ(vemo("for k in [\"most\", \"half\", \"all\"] { print(check(fn() archive.zip_list(k + \".zip\")[1].size)) }\n"),
            "9223372036854775807\n"
            "archive: 'half.zip' is not a valid zip: invalid Zip archive: damaged large-file extra field\n"
            "archive: 'all.zip' is not a valid zip: invalid Zip archive: damaged large-file extra field\n");
}

// Another process empties the archive while it is being extracted. The reads past its new
// end fail the call with an error the script catches; the process lives on.
TEST_F(ArchivePeers, AnArchiveCutShortWhileItIsReadFailsTheCallNotTheProcess) {
  // Stored without compression, 5000 entries of 1 KiB make a file of over 5 MB. That leaves plenty
  // still to be read when the cutter notices the first extracted file.
  python(
      "import zipfile\n"
      "with zipfile.ZipFile('big.zip', 'w', zipfile.ZIP_STORED) as z:\n"
      "    for i in range(5000): z.writestr('e%04d' % i, bytes([i % 256]) * 1024)\n");
  // The cutter waits for the first extracted file, then truncates the archive under the
  // reader's feet. It gives up by itself should the extraction never start.
  auto cutter = start_child("/usr/bin/python3",
                            {"-c",
                             "import os, sys, time\n"
                             "os.chdir(sys.argv[1])\n"
                             "deadline = time.time() + 20\n"
                             "while not os.path.exists('out/e0000'):\n"
                             "    if time.time() > deadline: sys.exit(1)\n"
                             "os.truncate('big.zip', 0)\n",
                             dir_.path()},
                            {});
  // Without the cutter nothing would shorten the archive, and the rest of the test would have no
  // meaning.
  ASSERT_TRUE(cutter) << cutter.error();
  // The error value itself is caught here, not just its message: it has two keys, kind and
  // message. The existence checks show that the call ended midway, with the first file written and
  // the last one not.
  const std::string out = vemo(
      "let e = try { archive.zip_extract(\"big.zip\", \"out\") } catch (e) { e }\n"
      "print([e.kind, e.message, len(keys(e))])\n"
      "print([fs.exists(\"out/e0000\"), fs.exists(\"out/e4999\")])\n");
  // waitpid reaps the child, and its exit code tells a cut that happened (0) from the cutter
  // giving up after 20 seconds (1). The pipes and the pid descriptor that came with the child are
  // closed here, by the caller.
  int status = 0;
  ::waitpid(cutter->pid, &status, 0);
  close_fd(cutter->out_fd);
  close_fd(cutter->err_fd);
  close_fd(cutter->pidfd);
  EXPECT_EQ(exit_code_of(status), 0) << "the archive was not cut";
  // The cut lands in an entry's local header or in its data.
  EXPECT_THAT(out, ::testing::AnyOf(
                       "[archive, archive: zip: i/o error: unexpected end of file, 2]\n[true, false]\n",
                       "[archive, archive: extract: i/o error: unexpected end of file, 2]\n[true, false]\n"));
}

// --- tar -------------------------------------------------------------------------------

TEST_F(ArchivePeers, PythonReadsOurTarAndOurGzipIsItsGzip) {
  // With its ending the second name is 124 bytes, longer than the 100-byte name field of a tar
  // header, so it needs one of the format's ways to store long names. The mode 0750, set below,
  // must survive as well.
  dir_.write("in/t/a.txt", "alpha");
  dir_.write("in/t/" + std::string(120, 'n') + ".txt", "long name");
  dir_.write("in/t/sub/b.bin", std::string(3000, '\x01'));
  ::chmod(dir_.path("in/t/a.txt").c_str(), 0750);
  // The same tree is stored twice, and the ending of the output name selects gzip for the second.
  EXPECT_EQ(vemo("print(archive.tar_create(\"ours.tar\", \"in/t\"))\n"
                 "print(archive.tar_create(\"ours.tgz\", \"in/t\"))\n"),
            "3\n3\n");
  // Unlike the zip entries, tar entries carry the file's own time, mode, uid and gid, each
  // compared with stat. The length must be a multiple of 512 and the last 1024 bytes zero, the two
  // blocks that end an archive. The gzip body and trailer must equal Python's at level 6; the ten
  // header bytes are pinned separately, with a zero time and 255 for an unknown system.
  const std::string out = python(
      "import gzip, tarfile\n"
      "for path in ['ours.tar', 'ours.tgz']:\n"
      "    with tarfile.open(path) as t:\n"
      "        for m in t.getmembers():\n"
      "            st = os.stat('in/' + m.name)\n"
      "            assert m.isreg() and m.size == st.st_size and m.mtime == int(st.st_mtime), m\n"
      "            assert m.mode == st.st_mode & 0o7777 and m.uid == st.st_uid and m.gid == st.st_gid, m\n"
      "            assert t.extractfile(m).read() == open('in/' + m.name, 'rb').read(), m\n"
      "        print([m.name[:12] for m in t.getmembers()])\n"
      "plain = open('ours.tar', 'rb').read()\n"
      "print(len(plain) % 512, plain[-1024:] == bytes(1024))\n"
      "ours, theirs = open('ours.tgz', 'rb').read(), gzip.compress(plain, compresslevel=6, mtime=0)\n"
      "print(ours[:10].hex(), ours[10:] == theirs[10:])\n");
  EXPECT_EQ(out,
            "['t/a.txt', 't/nnnnnnnnnn', 't/sub/b.bin']\n"
            "['t/a.txt', 't/nnnnnnnnnn', 't/sub/b.bin']\n"
            "0 True\n"
            "1f8b08000000000000ff True\n");
}

// The gzip stream under a tar is checked as far as the archive goes, with gunzip's own
// reasons: damage there fails tar_list and tar_extract, whose error is the message alone
// though it extracted before it knew. What follows the archive's end blocks, the member's
// trailer among it, is never read, so damage there goes unseen, where gunzip, which reads
// it all, refuses the stream.
TEST_F(ArchivePeers, AGzipStreamIsCheckedAsFarAsTheArchiveGoes) {
  // Each case damages one place. "block" flips a bit of the stored block's length, so that it
  // disagrees with its complement; "header" names method 7 in place of 8; "short" ends two bytes
  // into the file's data; "crc", "length" and "cut" touch the 8-byte trailer alone. Python reads
  // every stream to its end and refuses all but the first, which is the contrast to the script
  // below.
  EXPECT_EQ(python("import gzip, io, struct, tarfile, zlib\n"
                   "blob = io.BytesIO()\n"
                   "with tarfile.open(fileobj=blob, mode='w', format=tarfile.USTAR_FORMAT) as t:\n"
                   "    i = tarfile.TarInfo('a.txt')\n"
                   "    i.size = 5\n"
                   "    t.addfile(i, io.BytesIO(b'hello'))\n"
                   "plain = blob.getvalue()\n"
                   // Stored blocks: a changed byte of the data is no damage to DEFLATE itself.
                   "good = gzip.compress(plain, compresslevel=0, mtime=0)\n"
                   "at = good.index(b'hello')\n"
                   // A stored block's length and its complement, which must agree.
                   "block = good[:10] + bytes([good[10]]) + bytes([good[11] ^ 1]) + good[12:]\n"
                   "cases = {'good': good, 'block': block, 'header': b'\\x1f\\x8b\\x07' + good[3:],\n"
                   "         'short': good[:at + 2],\n"
                   "         'crc': good[:-8] + bytes([good[-8] ^ 1]) + good[-7:],\n"
                   "         'length': good[:-4] + struct.pack('<I', len(plain) + 1), 'cut': good[:-4]}\n"
                   "for name, data in cases.items():\n"
                   "    open(name + '.tgz', 'wb').write(data)\n"
                   "    try:\n"
                   "        gzip.decompress(data)\n"
                   "        print(name, 'ok')\n"
                   "    except Exception as e:\n"
                   "        print(name, type(e).__name__)\n"),
            "good ok\nblock error\nheader BadGzipFile\nshort EOFError\ncrc BadGzipFile\nlength BadGzipFile\n"
            "cut EOFError\n");
  // For "short" the two calls word the error differently: the entry's header is intact, so
  // extraction fails while copying its data, and listing fails while moving past it. The three
  // trailer cases give 1 from both calls, since the archive has ended before the trailer is
  // reached. Each case extracts into its own directory.
  EXPECT_EQ(vemo("import std.zlib\n"
                 "fn extracted(k) = try { archive.tar_extract(k + \".tgz\", \"d/\" + k) } catch (e) { e.message }\n"
                 "for k in [\"good\", \"block\", \"header\", \"short\", \"crc\", \"length\", \"cut\"] {\n"
                 "  print([k, extracted(k), check(fn() len(archive.tar_list(k + \".tgz\")))])\n"
                 "}\n"),
            "[good, 1, 1]\n"
            "[block, archive: tar: corrupt deflate stream, archive: tar: corrupt deflate stream]\n"
            "[header, archive: tar: invalid gzip header, archive: tar: invalid gzip header]\n"
            "[short, archive: extract: unexpected end of file, archive: tar: unexpected end of file]\n"
            "[crc, 1, 1]\n[length, 1, 1]\n[cut, 1, 1]\n");
  // The file from the stream with the wrong checksum is complete, because its data was never at
  // fault.
  EXPECT_EQ(dir_.read("d/crc/a.txt"), "hello");
}

// However much follows the blocks that end the archive, none of it is read: the archive
// comes through a pipe, and its writer counts what was taken before the reader went.
TEST_F(ArchivePeers, ReadingStopsAtTheBlocksThatEndTheArchive) {
  // 8 MiB of zeros follow a small archive. Window bits of 31 ask zlib for a gzip wrapper, and
  // level 0 stores the data, so reading on would show in the number of bytes taken from the
  // compressed file as well.
  python("import io, tarfile, zlib\n"
         "blob = io.BytesIO()\n"
         "with tarfile.open(fileobj=blob, mode='w', format=tarfile.USTAR_FORMAT) as t:\n"
         "    i = tarfile.TarInfo('a.txt')\n"
         "    i.size = 5\n"
         "    t.addfile(i, io.BytesIO(b'hello'))\n"
         "data = blob.getvalue() + bytes(8 << 20)\n"
         "open('long.tar', 'wb').write(data)\n"
         // Stored blocks, so that what follows is as long in the file as inflated.
         "c = zlib.compressobj(0, zlib.DEFLATED, 31)\n"
         "open('long.tgz', 'wb').write(c.compress(data) + c.flush())\n");
  // file is what the writer pours into the pipe, call is the script's expression reading from it,
  // and out is what the script must print.
  struct Row {
    const char* file;
    const char* call;
    const char* out;
  };
  const Row rows[] = {
      {"long.tgz", "archive.tar_list(\"pipe.tgz\")", "[{dir: false, name: a.txt, size: 5}]\n"},
      {"long.tgz", "archive.tar_extract(\"pipe.tgz\", \"out\")", "1\n"},
      {"long.tar", "archive.tar_list(\"pipe.tar\")", "[{dir: false, name: a.txt, size: 5}]\n"},
      {"long.tar", "archive.tar_extract(\"pipe.tar\", \"out\")", "1\n"},
  };
  for (const Row& row : rows) {
    const std::string data = dir_.read(row.file);
    // The bound on bytes taken at the end of the loop, 1 MiB, says something only if far more was
    // on offer.
    ASSERT_GT(data.size(), 8u << 20);
    // The pipe takes the ending of the row's file, to match the name used in the script call. It
    // is made anew for each row.
    const std::string fifo = dir_.path(std::string("pipe") + (std::string(row.file).ends_with(".tgz") ? ".tgz" : ".tar"));
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Written by the writer thread and read here only after join, so it needs no lock or atomic.
    size_t taken = 0;
    std::thread writer([&] {
      // The reader's going shows as EPIPE here, not as a signal to the whole test.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      // Opening a pipe for writing blocks until someone opens it for reading, which is the
      // script's call.
      int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      while (taken < data.size()) {
        ssize_t n = ::write(fd, data.data() + taken, std::min<size_t>(data.size() - taken, 65536));
        if (n < 0 && errno == EINTR) continue;
        // Once the reader has closed its end, write fails with EPIPE and the loop stops; taken
        // then holds what the pipe had accepted, whether or not the reader got to it.
        if (n <= 0) break;
        taken += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    const std::string out = vemo("print(" + std::string(row.call) + ")\n");
    // Should the script not have opened the pipe, this lets the writer go.
    int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // A non-blocking open for reading succeeds at once even without a writer, and it releases a
    // writer still waiting in open. After the close its writes fail, so the join below cannot
    // hang.
    if (unblock >= 0) ::close(unblock);
    writer.join();
    EXPECT_EQ(out, row.out) << row.call;
    // The decoder's buffer and the pipe's hold a little more than the archive, no more.
    EXPECT_LT(taken, 1u << 20) << row.call << " took " << taken << " bytes of " << data.size();
  }
  // Both extractions write to the same directory, so this is the file as the last row left it.
  EXPECT_EQ(dir_.read("out/a.txt"), "hello");
}

TEST_F(ArchivePeers, WeReadWhatPythonsTarfileWritesInEveryFormat) {
  // The nested name is 129 characters, too long for the plain name field, and the three formats
  // store it in three ways: a pax record, a GNU long-name entry, and the split into prefix and
  // name of ustar. Files over 100 bytes also get a size record of their own, which the pax archive
  // carries. Link and pipe entries are there to be listed but not made.
  python(
      "import io, tarfile\n"
      "def add(t, name, data=None, kind=tarfile.REGTYPE, link=''):\n"
      "    i = tarfile.TarInfo(name)\n"
      "    if data is not None and len(data) > 100: i.pax_headers = {'size': str(len(data))}\n"
      "    i.type = kind\n"
      "    i.linkname = link\n"
      "    if data is not None: i.size = len(data)\n"
      "    t.addfile(i, io.BytesIO(data) if data is not None else None)\n"
      "for fmt, path in [(tarfile.PAX_FORMAT, 'pax.tar.gz'), (tarfile.GNU_FORMAT, 'gnu.tar'),"
      "                  (tarfile.USTAR_FORMAT, 'ustar.tar')]:\n"
      "    with tarfile.open(path, 'w:gz' if path.endswith('gz') else 'w', format=fmt) as t:\n"
      "        add(t, 'top', kind=tarfile.DIRTYPE)\n"
      "        add(t, 'top/' + 'p' * 80 + '/' + 'q' * 40 + '.txt', b'deep')\n"
      "        add(t, 'top/file.txt', b'x' * 700)\n"
      "        add(t, 'top/sym', kind=tarfile.SYMTYPE, link='/etc/passwd')\n"
      "        add(t, 'top/hard', kind=tarfile.LNKTYPE, link='top/file.txt')\n"
      "        add(t, 'top/fifo', kind=tarfile.FIFOTYPE)\n");
  // One expected text serves all three formats. Names are cut to 14 characters, so the long one
  // shows as "top/" and ten of its p's. Six entries are listed and 2 extracted: the directory is
  // not counted, and the last line shows that neither link nor the pipe was created in top.
  const std::string listing =
      "[top/, 0, true]\n"
      "[top/pppppppppp, 4, false]\n"
      "[top/file.txt, 700, false]\n"
      "[top/sym, 0, false]\n"
      "[top/hard, 0, false]\n"
      "[top/fifo, 0, false]\n"
      "2\n"
      "[deep, 700, [file.txt, pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp]]\n";
  // Each archive gets its own destination, so files from one format cannot stand in for those
  // missing from another.
  for (const char* path : {"pax.tar.gz", "gnu.tar", "ustar.tar"}) {
    const std::string p = path;
    EXPECT_EQ(vemo("for e in archive.tar_list(\"" + p + "\") { print([e.name[..14], e.size, e.dir]) }\n"
                   "print(archive.tar_extract(\"" + p + "\", \"out-" + p + "\"))\n"
                   "let top = \"out-" + p + "/top\"\n"
                   "print([fs.read(fs.join(top, \"" + std::string(80, 'p') + "/" + std::string(40, 'q') +
                   ".txt\")), len(fs.read(fs.join(top, \"file.txt\"))), sort(fs.list_dir(top))])\n"),
              listing)
        << p;
  }
}

TEST_F(ArchivePeers, AFileWithHolesIsAGnuSparseEntry) {
  // Six regions of 8 bytes, 1 MiB apart, in a file of 8 MiB that ends in a hole too. The header's
  // own map has room for four regions, so the rest must go into an extension block.
  python(
      "with open('holes.bin', 'wb') as f:\n"
      "    for k in range(1, 7):\n"  // more regions than the header's map holds
      "        f.seek(k << 20)\n"
      "        f.write(b'region %d' % k)\n"
      "    f.truncate(8 << 20)\n");
  struct stat st;
  ASSERT_EQ(::stat(dir_.path("holes.bin").c_str(), &st), 0);
  // st_blocks counts units of 512 bytes. If the space allocated reaches the file's length, nothing
  // was left out as a hole and the test has no subject.
  if (st.st_blocks * 512 >= st.st_size) GTEST_SKIP() << "this file system stores no holes";
  // The listing gives the full length of 8 MiB, not the few bytes stored. Our own extraction
  // passes a sparse entry over: it counts 0 and creates no file.
  EXPECT_EQ(vemo("print(archive.tar_create(\"s.tar\", \"holes.bin\"))\n"
                 "print(archive.tar_list(\"s.tar\"))\n"
                 "print(archive.tar_extract(\"s.tar\", \"out\"))\n"
                 "print(fs.exists(\"out/holes.bin\"))\n"),
            "1\n[{dir: false, name: holes.bin, size: 8388608}]\n0\nfalse\n");
  // Under 256 KiB for a file of 8 MiB: the holes were not written out as zeros.
  EXPECT_LT(::stat(dir_.path("s.tar").c_str(), &st) == 0 ? st.st_size : 0, 1 << 18);
  // Since our extraction skips such entries, Python is the one to prove that the stored map and
  // data rebuild the file byte for byte.
  EXPECT_EQ(python("import tarfile\n"
                   "with tarfile.open('s.tar') as t:\n"
                   "    m = t.getmember('holes.bin')\n"
                   "    print(m.issparse(), m.size, t.extractfile(m).read() == open('holes.bin', 'rb').read())\n"),
            "True 8388608 True\n");
}

// --- hostile archives ---------------------------------------------------------------------

TEST_F(ArchivePeers, NamesThatLeaveTheDestinationAreRefusedAfterTheEntriesBefore) {
  // In each archive an acceptable file comes first and the bad name second, so the tests can tell
  // a refusal at the bad entry from one before any work. The link entry at the end of each tar is
  // not reached.
  python(
      "import io, tarfile, zipfile\n"
      "cases = {'up': '../evil.txt', 'abs': '/tmp/evil.txt', 'mid': 'a/../../evil.txt', 'rootup': '/../evil.txt'}\n"
      "for key, bad in cases.items():\n"
      "    with zipfile.ZipFile(key + '.zip', 'w') as z:\n"
      "        z.writestr('fine.txt', 'fine')\n"
      "        z.writestr(bad, 'evil')\n"
      "    with tarfile.open(key + '.tar', 'w') as t:\n"
      "        for name, data in [('fine.txt', b'fine'), (bad, b'evil')]:\n"
      "            i = tarfile.TarInfo(name)\n"
      "            i.size = len(data)\n"
      "            t.addfile(i, io.BytesIO(data))\n"
      "        i = tarfile.TarInfo('x/../link')\n"
      "        i.type = tarfile.SYMTYPE\n"
      "        i.linkname = 'anything'\n"
      "        t.addfile(i)\n");
  // Destinations lie one level down, in d, so a name climbing one step out would land in
  // d/evil.txt, which is looked for below along with the scratch root.
  dir_.mkdir("d");
  // Zip and tar word the refusal alike. '/../evil.txt' breaks both rules and is reported as
  // absolute, so that test comes first. The last line prints a whole error value: kind and message
  // and nothing about what was already extracted.
  EXPECT_EQ(vemo("for k in [\"up\", \"abs\", \"mid\", \"rootup\"] {\n"
                 "  print(check(fn() archive.zip_extract(k + \".zip\", \"d/z\" + k)))\n"
                 "  print(check(fn() archive.tar_extract(k + \".tar\", \"d/t\" + k)))\n"
                 "}\n"
                 "print(try { archive.zip_extract(\"up.zip\", \"d/again\") } catch (e) { e })\n"),
            "archive: entry '../evil.txt' escapes the destination with '..'\n"
            "archive: entry '../evil.txt' escapes the destination with '..'\n"
            "archive: entry '/tmp/evil.txt' is an absolute path\n"
            "archive: entry '/tmp/evil.txt' is an absolute path\n"
            "archive: entry 'a/../../evil.txt' escapes the destination with '..'\n"
            "archive: entry 'a/../../evil.txt' escapes the destination with '..'\n"
            "archive: entry '/../evil.txt' is an absolute path\n"
            "archive: entry '/../evil.txt' is an absolute path\n"
            "{kind: archive, message: archive: entry '../evil.txt' escapes the destination with '..'}\n");
  // A refusal does not undo earlier work: files from before the bad entry stay in place.
  EXPECT_EQ(dir_.read("d/again/fine.txt"), "fine");
  EXPECT_FALSE(exists("evil.txt"));
  EXPECT_FALSE(exists("d/evil.txt"));
  EXPECT_EQ(dir_.read("d/zup/fine.txt"), "fine");
  EXPECT_EQ(dir_.read("d/tmid/fine.txt"), "fine");
}

// The program's own links under the destination are its choice: an extraction follows
// them as any write of the program does, a link to a directory on the way and a link at
// an entry's name alike; an entry stored as a link still makes none.
TEST_F(ArchivePeers, LinksAlreadyInTheDestinationAreFollowed) {
  // The target directory lies outside both destinations, so whatever arrives there has gone
  // through a link. Zip and tar get a destination each, with a link to the directory and one to
  // the file.
  dir_.mkdir("elsewhere");
  dir_.write("elsewhere/leaf.txt", "before");
  for (const char* d : {"dz", "dt"}) {
    dir_.mkdir(d);
    dir_.symlink(dir_.path("elsewhere"), std::string(d) + "/into");
    dir_.symlink(dir_.path("elsewhere/leaf.txt"), std::string(d) + "/leaf");
  }
  python(
      "import io, tarfile, zipfile\n"
      "with zipfile.ZipFile('a.zip', 'w') as z:\n"
      "    z.writestr('into/z.txt', 'zip through a directory link')\n"
      "    z.writestr('into/zdir/', '')\n"
      "    z.writestr('leaf', 'zip through a file link')\n"
      "with tarfile.open('a.tar', 'w') as t:\n"
      "    for name, data in [('into/t.txt', b'tar through a directory link'), ('leaf', b'tar')]:\n"
      "        i = tarfile.TarInfo(name)\n"
      "        i.size = len(data)\n"
      "        t.addfile(i, io.BytesIO(data))\n"
      "    i = tarfile.TarInfo('into/tdir')\n"
      "    i.type = tarfile.DIRTYPE\n"
      "    t.addfile(i)\n"
      "    i = tarfile.TarInfo('made')\n"
      "    i.type, i.linkname = tarfile.SYMTYPE, 'leaf'\n"
      "    t.addfile(i)\n");
  // Both leaf links point at the same file, so it is read after each extraction: "before" becomes
  // the zip's text and then the tar's. The counts are 2 each, as directory entries and the stored
  // link are not counted.
  EXPECT_EQ(vemo("print(archive.zip_extract(\"a.zip\", \"dz\"))\n"
                 "print(fs.read(\"elsewhere/leaf.txt\"))\n"
                 "print(archive.tar_extract(\"a.tar\", \"dt\"))\n"
                 "print(fs.read(\"elsewhere/leaf.txt\"))\n"),
            "2\nzip through a file link\n2\ntar\n");
  EXPECT_EQ(dir_.read("elsewhere/z.txt"), "zip through a directory link");
  EXPECT_EQ(dir_.read("elsewhere/t.txt"), "tar through a directory link");
  struct stat st;
  // Directory entries are made through the link as well, not just files.
  for (const char* made : {"elsewhere/zdir", "elsewhere/tdir"}) {
    ASSERT_EQ(::lstat(dir_.path(made).c_str(), &st), 0) << made;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
  }
  // All four links must still be links: the extraction wrote through them and did not put a file
  // or directory of its own in their place.
  for (const char* link : {"dz/into", "dz/leaf", "dt/into", "dt/leaf"}) {
    ASSERT_EQ(::lstat(dir_.path(link).c_str(), &st), 0) << link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_FALSE(exists("dt/made"));
}

TEST_F(ArchivePeers, LyingSizesBadChecksumsAndBombsFailWithoutWritingMore) {
  // Among the archives made here, crc.zip has one checksum byte of its last directory entry
  // inverted while the data stays intact, and quiet.zip holds 64 MiB of zeros declared as 1000
  // bytes. cut.tar keeps the 512-byte header and 1000 of the 5000 data bytes, and sum.tar changes
  // the first byte of the name without renewing the header checksum.
  python(
      "import io, struct, tarfile, zipfile, zlib\n"
      "def patch_sizes(path, name, size):\n"
      "    data = bytearray(open(path, 'rb').read())\n"
      "    cd = struct.unpack('<I', data[-6:-2])[0]\n"
      "    at = data.index(b'PK\\x01\\x02', cd)\n"
      "    struct.pack_into('<I', data, at + 24, size)\n"
      "    local = data.index(b'PK\\x03\\x04')\n"
      "    struct.pack_into('<I', data, local + 22, size)\n"
      "    open(path, 'wb').write(bytes(data))\n"
      "for key, size in [('short', 10), ('long', 100000)]:\n"
      "    with zipfile.ZipFile(key + '.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "        z.writestr('first.txt', 'first')\n"
      "        z.writestr('lie.txt', 'L' * 5000)\n"
      "    patch_sizes(key + '.zip', 'lie.txt', size)\n"
      "with zipfile.ZipFile('crc.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('first.txt', 'first')\n"
      "    z.writestr('bad.txt', 'payload')\n"
      "data = bytearray(open('crc.zip', 'rb').read())\n"
      "at = data.rindex(b'PK\\x01\\x02')\n"
      "data[at + 16] ^= 0xFF\n"
      "open('crc.zip', 'wb').write(bytes(data))\n"
      "with zipfile.ZipFile('bomb.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('zeros', bytes(64 << 20))\n"
      "import shutil\n"
      "shutil.copy('bomb.zip', 'quiet.zip')\n"
      "patch_sizes('quiet.zip', 'zeros', 1000)\n"
      "blob = io.BytesIO()\n"
      "with tarfile.open(fileobj=blob, mode='w') as t:\n"
      "    i = tarfile.TarInfo('cut.txt')\n"
      "    i.size = 5000\n"
      "    t.addfile(i, io.BytesIO(b'c' * 5000))\n"
      "open('cut.tar', 'wb').write(blob.getvalue()[:512 + 1000])\n"
      "head = bytearray(blob.getvalue()[:512])\n"
      "head[0] ^= 1\n"
      "open('sum.tar', 'wb').write(bytes(head) + bytes(1024))\n");
  // The limit is lowered to 1 MiB for this run. bomb.zip declares 64 MiB and is refused for that;
  // quiet.zip declares 1000 bytes, within the limit, and fails because its data goes on past them.
  // For the cut tar, extraction fails in the data and listing fails on its way past it, hence
  // "extract:" and "tar:".
  EXPECT_EQ(vemo("for k in [\"short\", \"long\", \"crc\", \"quiet\"] { print(check(fn() archive.zip_extract(k + \".zip\", "
                 "\"d/\" + k))) }\n"
                 "print(check(fn() archive.zip_extract(\"bomb.zip\", \"d/bomb\")))\n"
                 "print(check(fn() archive.tar_extract(\"cut.tar\", \"d/cut\")))\n"
                 "print(check(fn() archive.tar_list(\"cut.tar\")))\n"
                 "print(check(fn() archive.tar_list(\"sum.tar\")))\n",
                 {"VEMO_ARCHIVE_MAX_UNPACKED=1048576"}),
            "archive: extract: corrupt deflate stream\n"
            "archive: extract: corrupt deflate stream\n"
            "archive: extract: Invalid checksum\n"
            "archive: extract: corrupt deflate stream\n"
            "archive: expands past the 1048576 byte limit (VEMO_ARCHIVE_MAX_UNPACKED)\n"
            "archive: extract: unexpected end of archive\n"
            "archive: tar: unexpected end of archive\n"
            "archive: tar: archive header checksum mismatch\n");
  // What was declared is all that was written; the damaged file stays as far as it got.
  EXPECT_EQ(dir_.read("d/short/first.txt"), "first");
  EXPECT_LE(dir_.read("d/short/lie.txt").size(), 10u);
  // The checksum can be judged only once all the data has gone through, so the file is complete
  // although the call failed.
  EXPECT_EQ(dir_.read("d/crc/bad.txt"), "payload");
  // The declared size bounds the output even though the data would inflate to 64 MiB.
  EXPECT_LE(dir_.read("d/quiet/zeros").size(), 1000u);
  // Nothing was created for the entry over the limit, not even an empty file.
  EXPECT_FALSE(exists("d/bomb/zeros"));
  // Exactly the bytes present after the header: 1512 - 512 = 1000.
  EXPECT_EQ(dir_.read("d/cut/cut.txt"), std::string(1000, 'c'));
}

// Every numeric field of a header must hold an octal or base-256 number, or the archive is
// refused: a size read as 0 would have the entry's data taken for headers of entries of
// the outer archive. What writers put there stays readable: blanks before the digits, a
// space or NUL after them, empty fields, base-256, a time before 1970.
TEST_F(ArchivePeers, AHeaderFieldThatHoldsNoNumberRefusesTheArchive) {
  // patch writes a value at a header offset and then renews the checksum, summing the 512 bytes
  // with the checksum field taken as blanks. Without that, each bad archive would be refused for
  // its checksum and not for the field. The row at offset 148 is the checksum field itself, so it
  // is not renewed. Twelve 0xFF bytes form a negative base-256 number, which is no size either. In
  // smuggle.tar a "z" follows the digits of the outer entry's size, and its data is a complete
  // tar.
  EXPECT_EQ(python(
                "import io, tarfile\n"
                "def tar(name, data, fmt=tarfile.USTAR_FORMAT, mtime=0):\n"
                "    blob = io.BytesIO()\n"
                "    with tarfile.open(fileobj=blob, mode='w', format=fmt) as t:\n"
                "        i = tarfile.TarInfo(name)\n"
                "        i.size, i.mtime = len(data), mtime\n"
                "        t.addfile(i, io.BytesIO(data))\n"
                "    return bytearray(blob.getvalue())\n"
                "def patch(data, at, value, seal=True):\n"
                "    data[at:at + len(value)] = value\n"
                "    if seal:\n"
                "        data[148:156] = b' ' * 8\n"
                "        data[148:156] = b'%06o\\0 ' % sum(data[:512])\n"
                "    return data\n"
                "bad = [(100, b'0000x44\\0'), (108, b'00001-0\\0'), (116, b'0000 12\\0'), (124, b'00000000005z'),\n"
                "       (124, b'\\xff' * 12), (136, b'0000000001a\\0'), (148, b'0123x5\\0 '), (329, b'0000008\\0'),\n"
                "       (337, b'abcdefg\\0')]\n"
                "for n, (at, value) in enumerate(bad):\n"
                "    open('bad%d.tar' % n, 'wb').write(patch(tar('a.txt', b'hello'), at, value, at != 148))\n"
                // An old header: no magic, blanks around the digits, an empty time.
                "old = tar('a.txt', b'hello')\n"
                "old[257:265] = bytes(8)\n"
                "for at, value in [(100, b'   644 \\0'), (108, b'     0 \\0'), (124, b' ' * 9 + b'5 \\0'),\n"
                "                  (136, bytes(12))]:\n"
                "    patch(old, at, value)\n"
                "open('old.tar', 'wb').write(old)\n"
                "open('wide.tar', 'wb').write(patch(tar('a.txt', b'hello'), 124, b'\\x80' + bytes(10) + b'\\x05'))\n"
                "open('early.tar', 'wb').write(tar('a.txt', b'hello', tarfile.GNU_FORMAT, mtime=-86400))\n"
                "inner = tar('smuggled.txt', b'smuggled')[:2048]\n"
                "outer = patch(tar('inner.tar', bytes(inner)), 124, b'%010oz\\0' % len(inner))\n"
                "open('smuggle.tar', 'wb').write(outer)\n"
                "try:\n"
                "    tarfile.open('smuggle.tar', 'r:').getnames()\n"
                "except tarfile.ReadError as e:\n"
                "    print(e)\n"),
            "invalid header\n");
  // The first loop covers bad0 to bad8 in the order of the list above, so each message names the
  // field at that row's offset; size appears twice, for the stray letter and for the negative
  // number. The three readable archives must list a size of 5 and also give the content back,
  // which proves that the size was read and not guessed from the blocks.
  EXPECT_EQ(vemo("for n in 0..9 { print(check(fn() archive.tar_list(\"bad{n}.tar\"))) }\n"
                 "for k in [\"old\", \"wide\", \"early\"] {\n"
                 "  print(archive.tar_list(k + \".tar\"))\n"
                 "  print([archive.tar_extract(k + \".tar\", k), fs.read(k + \"/a.txt\")])\n"
                 "}\n"
                 "print(check(fn() archive.tar_list(\"smuggle.tar\")))\n"
                 "print(try { archive.tar_extract(\"smuggle.tar\", \"out\") } catch (e) { e })\n"),
            "archive: tar: invalid mode field\n"
            "archive: tar: invalid uid field\n"
            "archive: tar: invalid gid field\n"
            "archive: tar: invalid size field\n"
            "archive: tar: invalid size field\n"
            "archive: tar: invalid mtime field\n"
            "archive: tar: invalid checksum field\n"
            "archive: tar: invalid devmajor field\n"
            "archive: tar: invalid devminor field\n"
            "[{dir: false, name: a.txt, size: 5}]\n[1, hello]\n"
            "[{dir: false, name: a.txt, size: 5}]\n[1, hello]\n"
            "[{dir: false, name: a.txt, size: 5}]\n[1, hello]\n"
            "archive: tar: invalid size field\n"
            "{kind: archive, message: archive: tar: invalid size field}\n");
  // Had the outer size been read as 0, the inner header would have been the next one and this file
  // would exist.
  EXPECT_FALSE(exists("out/smuggled.txt"));
}

// The unpacked limit counts the files an extraction writes and nothing else: not what a
// gzip stream holds after the archive's end blocks (never inflated: the member's trailer,
// wrong in the bomb on purpose, is not reached), nor the data of an entry that is passed
// over. Listing counts nothing.
TEST_F(ArchivePeers, OnlyTheFilesWrittenCountAgainstTheLimit) {
  // gzip here builds the stream by hand from raw DEFLATE, so the trailer's checksum can be set
  // wrong. The small tar is 10240 bytes because tarfile pads to 20 blocks of 512. bomb.tgz adds 64
  // MiB of zeros after it, tail.tgz 4096 bytes and over.tgz a single one. carried.tgz has a link
  // entry with 2 MiB of data, twice the limit used below, ahead of a file of 5 bytes.
  python(
      "import io, struct, tarfile, zlib\n"
      "def tar(files):\n"
      "    blob = io.BytesIO()\n"
      "    with tarfile.open(fileobj=blob, mode='w', format=tarfile.USTAR_FORMAT) as t:\n"
      "        for name, data in files:\n"
      "            i = tarfile.TarInfo(name)\n"
      "            i.size = len(data)\n"
      "            t.addfile(i, io.BytesIO(data))\n"
      "    return blob.getvalue()\n"
      "def gzip(pieces, crc=None):\n"
      "    c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
      "    body, size, check = b'', 0, 0\n"
      "    for p in pieces:\n"
      "        body += c.compress(p)\n"
      "        size, check = size + len(p), zlib.crc32(p, check)\n"
      "    trailer = struct.pack('<II', check if crc is None else crc, size & 0xFFFFFFFF)\n"
      "    return b'\\x1f\\x8b\\x08\\0\\0\\0\\0\\0\\0\\xff' + body + c.flush() + trailer\n"
      "plain = tar([('a.txt', b'hello'), ('empty', b'')])\n"
      "assert len(plain) == 10240\n"
      "open('bomb.tgz', 'wb').write(gzip([plain] + [bytes(1 << 20)] * 64, crc=0))\n"
      "open('tail.tgz', 'wb').write(gzip([plain, bytes(4096)]))\n"
      "open('empty.tgz', 'wb').write(gzip([tar([('empty', b'')])]))\n"
      "open('over.tgz', 'wb').write(gzip([tar([('empty', b'')]), b'\\0']))\n"
      "blob = io.BytesIO()\n"
      "with tarfile.open(fileobj=blob, mode='w', format=tarfile.USTAR_FORMAT) as t:\n"
      "    i = tarfile.TarInfo('link')\n"
      "    i.type, i.linkname, i.size = tarfile.SYMTYPE, 'a.txt', 2 << 20\n"
      "    t.addfile(i, io.BytesIO(bytes(2 << 20)))\n"
      "    i = tarfile.TarInfo('a.txt')\n"
      "    i.size = 5\n"
      "    t.addfile(i, io.BytesIO(b'hello'))\n"
      "open('carried.tgz', 'wb').write(gzip([blob.getvalue()]))\n");
  // With a limit of 1 MiB, counting what follows the end blocks would fail the first two calls,
  // and counting the link's data would fail the fourth. The listing shows the link with its
  // 2097152 bytes, although extraction passes it over and counts 1.
  EXPECT_EQ(vemo("print(check(fn() len(archive.tar_list(\"bomb.tgz\"))))\n"
                 "print(check(fn() archive.tar_extract(\"bomb.tgz\", \"bomb\")))\n"
                 "print([len(archive.tar_list(\"tail.tgz\")), archive.tar_extract(\"tail.tgz\", \"tail\")])\n"
                 "print(archive.tar_extract(\"carried.tgz\", \"carried\"))\n"
                 "print(archive.tar_list(\"carried.tgz\"))\n",
                 {"VEMO_ARCHIVE_MAX_UNPACKED=1048576"}),
            "2\n2\n[2, 2]\n1\n"
            "[{dir: false, name: link, size: 2097152}, {dir: false, name: a.txt, size: 5}]\n");
  EXPECT_EQ(dir_.read("bomb/a.txt"), "hello");
  EXPECT_EQ(dir_.read("carried/a.txt"), "hello");
  EXPECT_FALSE(exists("carried/link"));
  // Even with a limit of 0 an empty file can be extracted, since it adds no bytes, and the extra
  // byte in over.tgz lies past the archive's end.
  EXPECT_EQ(vemo("print(archive.tar_extract(\"empty.tgz\", \"none\"))\n"
                 "print(archive.tar_extract(\"over.tgz\", \"over\"))\n",
                 {"VEMO_ARCHIVE_MAX_UNPACKED=0"}),
            "1\n1\n");
}

// Readers that walk the central directory find every entry in it, whatever the end
// record counts (Python's zipfile among them): a count that disagrees would show this
// reader other entries than theirs, so the directory is damaged.
TEST_F(ArchivePeers, AnEntryCountThatDisagreesWithTheDirectoryIsDamage) {
  // The two counts at offset 8 of the plain end record are overwritten, too low or too high.
  // Lowering Python's limit to 1 makes it add the large-file record for two entries; its position
  // is read from the locator and its counts sit at offset 24. "large1" falsifies that record,
  // "plain0" the plain one while the large one is right, and "saturated" puts 0xFFFF in the plain
  // one, which means that the large one holds the count. Python lists both names every time.
  EXPECT_EQ(python(
                "import struct, zipfile\n"
                "def two(path):\n"
                "    with zipfile.ZipFile(path, 'w') as z:\n"
                "        z.writestr('a.txt', 'alpha')\n"
                "        z.writestr('b.txt', 'beta')\n"
                "    return bytearray(open(path, 'rb').read())\n"
                "for name, n in [('none', 0), ('one', 1), ('three', 3)]:\n"
                "    data = two(name + '.zip')\n"
                "    struct.pack_into('<HH', data, len(data) - 22 + 8, n, n)\n"
                "    open(name + '.zip', 'wb').write(data)\n"
                "zipfile.ZIP_FILECOUNT_LIMIT = 1\n"
                "for name, large, plain in [('large1', 1, 2), ('plain0', 2, 0), ('saturated', 2, 0xFFFF)]:\n"
                "    data = two(name + '.zip')\n"
                "    at = struct.unpack('<Q', data[-42 + 8:-42 + 16])[0]\n"
                "    assert data[at:at + 4] == b'PK\\x06\\x06'\n"
                "    struct.pack_into('<QQ', data, at + 24, large, large)\n"
                "    struct.pack_into('<HH', data, len(data) - 22 + 8, plain, plain)\n"
                "    open(name + '.zip', 'wb').write(data)\n"
                "for name in ['none', 'one', 'three', 'large1', 'plain0', 'saturated']:\n"
                "    print(name, zipfile.ZipFile(name + '.zip').namelist())\n"),
            "none ['a.txt', 'b.txt']\n"
            "one ['a.txt', 'b.txt']\n"
            "three ['a.txt', 'b.txt']\n"
            "large1 ['a.txt', 'b.txt']\n"
            "plain0 ['a.txt', 'b.txt']\n"
            "saturated ['a.txt', 'b.txt']\n");
  const std::string damaged = " is not a valid zip: invalid Zip archive: damaged central directory";
  // Listing and extraction must refuse alike, so neither shows a part of the entries. "plain0" is
  // refused although its large-file record is right: a plain count counts unless it is saturated,
  // as in the last archive, which reads normally.
  EXPECT_EQ(vemo("for k in [\"none\", \"one\", \"three\", \"large1\", \"plain0\"] {\n"
                 "  print(check(fn() archive.zip_list(k + \".zip\")))\n"
                 "  print(check(fn() archive.zip_extract(k + \".zip\", \"out\")))\n"
                 "}\n"
                 "print([len(archive.zip_list(\"saturated.zip\")), archive.zip_extract(\"saturated.zip\", \"ok\")])\n"),
            "archive: 'none.zip'" + damaged + "\narchive: 'none.zip'" + damaged + "\n"
            "archive: 'one.zip'" + damaged + "\narchive: 'one.zip'" + damaged + "\n"
            "archive: 'three.zip'" + damaged + "\narchive: 'three.zip'" + damaged + "\n"
            "archive: 'large1.zip'" + damaged + "\narchive: 'large1.zip'" + damaged + "\n"
            "archive: 'plain0.zip'" + damaged + "\narchive: 'plain0.zip'" + damaged + "\n"
            "[2, 2]\n");
  // The directory is judged before anything is written, so five refused extractions leave no file.
  EXPECT_FALSE(exists("out/a.txt"));
}

// A pipe is no archive and no input file: each call says so at once, without waiting for
// a writer that never comes.
TEST_F(ArchivePeers, APipeWithoutAWriterIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(dir_.path("p").c_str(), 0600), 0);
  // The script is run through run_vemo_within and not the fixture's helper, so that a call stuck
  // waiting for a writer ends the run with a failure and does not hang the suite.
  dir_.write("main.vemo", "import std.archive\n"
                          "fn check(f) = try { f() } catch (e) { e.message }\n"
                          "print(check(fn() archive.zip_list(\"p\")))\n"
                          "print(check(fn() archive.zip_extract(\"p\", \"out\")))\n"
                          "print(check(fn() archive.zip_create(\"p.zip\", \"p\")))\n"
                          "print(check(fn() archive.tar_create(\"p.tar\", \"p\")))\n");
  test::BinaryRun r = test::run_vemo_within(20, dir_.path(), {"run", "main.vemo"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The two sides see the pipe differently: reading finds no end record in it, as in an empty
  // file, while creating reports that an input which is no regular file is no directory either.
  EXPECT_EQ(r.out,
            "archive: 'p' is not a valid zip: invalid Zip archive: Could not find EOCD\n"
            "archive: 'p' is not a valid zip: invalid Zip archive: Could not find EOCD\n"
            "archive: can't read 'p': Not a directory (os error 20)\n"
            "archive: can't read 'p': Not a directory (os error 20)\n");
}

// A file the walk found may be exchanged for a pipe before it is opened: each create call
// still ends at once, the pipe stored empty.
TEST_F(ArchivePeers, AFileSwappedForAPipeAfterTheWalkDoesNotHoldACreateUp) {
  // a.txt is left alone and b.txt is the one exchanged, so every round also has an ordinary file
  // to store.
  dir_.write("src/a.txt", "a");
  dir_.write("src/b.txt", "b");
  std::atomic<bool> stop{false};
  // rename replaces the target in one step, so src/b.txt exists at every moment, now as a pipe and
  // now as a file, and a create call cannot fail because the name is missing. Each rename also
  // frees the temporary name for the next turn of the loop.
  std::thread swapper([&] {
    const std::string target = dir_.path("src/b.txt"), pipe = dir_.path("p.tmp"), file = dir_.path("f.tmp");
    while (!stop) {
      if (::mkfifo(pipe.c_str(), 0600) == 0) ::rename(pipe.c_str(), target.c_str());
      dir_.write("f.tmp", "b");
      ::rename(file.c_str(), target.c_str());
    }
  });
  // Whether the swap falls between the walk and the open is chance, so both calls are repeated 300
  // times.
  dir_.write("main.vemo", "import std.archive\n"
                          "for i in 0..300 {\n"
                          "  archive.zip_create(\"z.zip\", \"src\")\n"
                          "  archive.tar_create(\"t.tar\", \"src\")\n"
                          "}\n"
                          "print(\"done\")\n");
  test::BinaryRun r = test::run_vemo_within(60, dir_.path(), {"run", "main.vemo"});
  // The thread works on dir_ and reads stop by reference, so it is ended and joined before the
  // checks and before either goes out of scope.
  stop = true;
  swapper.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
}

// --- the entry-name check -------------------------------------------------------------

TEST(ArchiveEntryNames, CheckedByTheirComponentsAlone) {
  using namespace std::string_literals;
  // Empty components and "." vanish, so "a//b/./c/" gives three parts and "" gives none without
  // being refused. ".." is refused wherever it stands, even in "a/../b", which would stay inside.
  // "..b" is an ordinary name, and a backslash is an ordinary character.
  struct Case {
    std::string name;
    std::string parts;  // joined by "|", or the refusal
  };
  // The last row needs the s suffix: a plain literal would end at the NUL and the name would be
  // just "a". In the message the NUL is shown as a backslash and a zero.
  const Case cases[] = {
      {"./a/b.txt", "a|b.txt"},
      {"a//b/./c/", "a|b|c"},
      {"..\\x", "..\\x"},
      {"a/..b", "a|..b"},
      {"", ""},
      {"/etc/passwd", "archive: entry '/etc/passwd' is an absolute path"},
      {"/../x", "archive: entry '/../x' is an absolute path"},
      {"..", "archive: entry '..' escapes the destination with '..'"},
      {"a/../b", "archive: entry 'a/../b' escapes the destination with '..'"},
      {"a/b/..", "archive: entry 'a/b/..' escapes the destination with '..'"},
      {"a\0b"s, "archive: entry 'a\\0b' holds a NUL byte"},
  };
  for (const Case& c : cases) {
    // Either the list of components or the text of the refusal comes back; both are folded into
    // one string so that a single comparison covers the two outcomes.
    auto parts = archive::check_entry_path(c.name);
    std::string got;
    if (parts) {
      for (const std::string& p : *parts) got += (got.empty() ? "" : "|") + p;
    } else {
      got = parts.error();
    }
    EXPECT_EQ(got, c.parts) << c.name;
  }
}

// --- capabilities -----------------------------------------------------------------------

// A package's zip and tar creations, each answering its count or its error.
constexpr const char* kCreatingLib =
    "import std.archive\n"
    "fn attempt(f) = try { f() } catch (e) { e.kind + \": \" + e.message }\n"
    "export fn zip(dest, inputs) = attempt(fn() archive.zip_create(dest, inputs))\n"
    "export fn tar(dest, inputs) = attempt(fn() archive.tar_create(dest, inputs))\n";

TEST(StdArchiveGrants, AnInputOutsideThePackagesReadScopeStopsCreationBeforeItBegins) {
  // The package may read and write below data and nowhere else; secret.txt lies beside that
  // directory, in the same project.
  test::GrantedPackage p({"fs:read:./data", "fs:write:./data"}, kCreatingLib);
  p.write("data/in.txt", "in");
  p.write("secret.txt", "secret");
  // The first call shows that the grant suffices for an input within it. The second puts an
  // allowed input before the forbidden one, so a check made file by file while writing would
  // already have begun the archive.
  const std::string out = p.run("import mylib\n"
                                "print(mylib.zip(\"data/ok.zip\", [\"data/in.txt\"]))\n"
                                "print(mylib.zip(\"data/no.zip\", [\"data/in.txt\", \"secret.txt\"]))\n"
                                "print(mylib.tar(\"data/no.tar\", [\"secret.txt\"]))\n");
  EXPECT_EQ(out.substr(0, 2), "1\n");
  // The message names the package, the function and the input that was refused, not the archive
  // being made.
  EXPECT_NE(out.find("capability: package 'mylib' attempted archive.zip_create on 'secret.txt'"), std::string::npos)
      << out;
  EXPECT_NE(out.find("capability: package 'mylib' attempted archive.tar_create on 'secret.txt'"), std::string::npos)
      << out;
  EXPECT_TRUE(p.exists("data/ok.zip"));
  // Not even an empty archive may be left, which shows that the inputs are judged before the
  // output is created.
  EXPECT_FALSE(p.exists("data/no.zip"));
  EXPECT_FALSE(p.exists("data/no.tar"));
}

// Links inside an input directory are followed, but never out of the read scope: the
// input was judged as a whole, each file and directory of it is judged as it is opened.
TEST(StdArchiveGrants, ALinkInAnInputDirectoryLeadsNowhereOutsideTheScope) {
  test::GrantedPackage p({"fs:read:./data", "fs:write:./data"}, kCreatingLib);
  p.write("data/tree/in.txt", "in");
  p.write("secret/key.txt", "secret");
  // One link leads to a file and the other to a directory; the first is met when a file is opened,
  // the second when the walk goes down. The link is removed at the end of each round because both
  // use the same name.
  for (const char* kind : {"file", "dir"}) {
    SCOPED_TRACE(kind);
    // The target is relative to the directory that holds the link, data/tree, so two steps up
    // reach the project's root, where secret lies.
    p.link(kind == std::string("file") ? "../../secret/key.txt" : "../../secret", "data/tree/out");
    const std::string out = p.run("import mylib\n"
                                  "print(mylib.zip(\"data/t.zip\", \"data/tree\"))\n"
                                  "print(mylib.tar(\"data/t.tar\", \"data/tree\"))\n");
    const std::string refused = "capability: package 'mylib' attempted archive.";
    // The expected text stops before the closing quote, so it also matches a path that goes on
    // below the link. Position 0 ties the first message to the zip call; the newline in the next
    // check ties the second to the tar call.
    EXPECT_EQ(out.find(refused + "zip_create on 'data/tree/out"), 0u) << out;
    EXPECT_NE(out.find("\n" + refused + "tar_create on 'data/tree/out"), std::string::npos) << out;
    // A plain tar stores data uncompressed, so the file's content would be found here as it is.
    EXPECT_EQ(p.read("data/t.tar").find("secret"), std::string::npos);
    ::unlink(p.root().path("proj/data/tree/out").c_str());
  }
}


// A package under a scoped write grant extracts along the links it finds where they lead
// within the scope, wherever the link itself lies, and is refused the others; the file at
// an entry's name is replaced, so a hard link to a file outside is not written through.
TEST(StdArchiveGrants, AnExtractionFollowsLinksOnlyWhereTheyLeadWithinTheScope) {
  // Reading is granted everywhere and writing only below data, so a refusal here is about where
  // the files would go and not about the archives, which lie outside data.
  test::GrantedPackage p({"fs:read", "fs:write:./data"},
                         "import std.archive\n"
                         "fn attempt(f) = try { f() } catch (e) { e.kind + \": \" + e.message }\n"
                         "export fn zip(a, d) = attempt(fn() archive.zip_extract(a, d))\n"
                         "export fn tar(a, d) = attempt(fn() archive.tar_extract(a, d))\n");
  p.write("secret/keep.txt", "untouched");
  p.write("data/in/.keep", "");
  p.write("data/d/.keep", "");
  // Each link tests one case: "inside" leads from the destination to another directory in the
  // scope, "out" and "leaf" lead out of it to a directory and to a file, and "via" lies outside
  // the scope but leads into it.
  p.link("../in", "data/d/inside");
  p.link("../../secret", "data/d/out");
  p.link("../../secret/keep.txt", "data/d/leaf");
  p.link("data/in", "via");
  // A hard link is a second name for the same file, so no path shows that it belongs outside the
  // scope. Opening it for writing would change secret/keep.txt.
  ASSERT_EQ(::link(p.root().path("proj/secret/keep.txt").c_str(), p.root().path("proj/data/d/hard").c_str()), 0);
  // One entry per archive keeps the outcomes apart, and each file's text names its archive, so the
  // checks below can tell who wrote what.
  auto r = test::run_python({"-c",
                             "import io, os, sys, tarfile, zipfile\n"
                             "os.chdir(sys.argv[1])\n"
                             "for key, name in [('inside', 'inside/a.txt'), ('out', 'out/b.txt'), ('leaf', 'leaf'),\n"
                             "                  ('hard', 'hard'), ('plain', 'c.txt')]:\n"
                             "    with zipfile.ZipFile(key + '.zip', 'w') as z:\n"
                             "        z.writestr(name, 'from ' + key)\n"
                             "    with tarfile.open(key + '.tar', 'w') as t:\n"
                             "        i = tarfile.TarInfo(name)\n"
                             "        i.size = len('from ' + key)\n"
                             "        t.addfile(i, io.BytesIO(('from ' + key).encode()))\n",
                             p.root().path("proj")});
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* kind : {"zip", "tar"}) {
    SCOPED_TRACE(kind);
    const std::string k(kind);
    const std::string refused = "capability: package 'mylib' attempted archive." + k + "_extract on ";
    // The expected lines follow the loop: "inside" counts 1, "out" and "leaf" are refused with the
    // link's own path and the granted scope, "hard" counts 1, and "plain" counts 1 through "via".
    // Where a link leads decides, not where it lies.
    EXPECT_EQ(p.run("import mylib\n"
                    "for key in [\"inside\", \"out\", \"leaf\", \"hard\"] { print(mylib." + k + "(key + \"." + k +
                    "\", \"data/d\")) }\n"
                    "print(mylib." + k + "(\"plain." + k + "\", \"via\"))\n"),
              "1\n" + refused + "'data/d/out' outside its granted scope (fs:write:R/proj/data)\n" + refused +
                  "'data/d/leaf' outside its granted scope (fs:write:R/proj/data)\n1\n1\n");
    EXPECT_EQ(p.read("data/in/a.txt"), "from inside");
    EXPECT_EQ(p.read("data/in/c.txt"), "from plain");
    // The name now holds the entry's text while secret/keep.txt keeps its own, so the name was
    // given a new file and the shared one was not written.
    EXPECT_EQ(p.read("data/d/hard"), "from hard");
    EXPECT_EQ(p.read("secret/keep.txt"), "untouched");
    EXPECT_FALSE(p.exists("secret/b.txt"));
    ::unlink(p.root().path("proj/data/in/a.txt").c_str());
    ::unlink(p.root().path("proj/data/in/c.txt").c_str());
  }
}

// A tree 2000 levels deep, a file on each level, stored by a package and by the program:
// each directory opens from the one above it, so the package's walk costs what the
// program's does and neither is held up by the length of the paths.
TEST(StdArchiveGrants, ADeepTreeIsWalkedOneLevelBelowTheOther) {
  // At two bytes a level the deepest name is about 4000 bytes long, close to the 4096 that Linux
  // allows for a path even before the scratch directory's own path is put in front.
  constexpr int kDepth = 2000;
  test::GrantedPackage p({"fs:read:./data", "fs:write:./data"}, kCreatingLib);
  p.write("data/t/f", "0");
  // The tree is built by descending one descriptor at a time, so every name handed to the kernel
  // is a single component and the full path is not needed.
  UniqueFd at(::open(p.root().path("proj/data/t").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 1; level < kDepth && at.ok(); ++level) {
    ASSERT_EQ(::mkdirat(at.get(), "d", 0755), 0);
    at = UniqueFd(::openat(at.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.ok());
    UniqueFd dir(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd f(::openat(dir.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // Each file holds its level's number, so the check below can tell that every name was stored
    // with its own data and not with that of another level.
    ASSERT_EQ(write_all(f.get(), std::to_string(level)), 0);
  }
  // Both formats are created twice, by the package under its scoped grant and by the program
  // itself, so the two walks are compared on the same tree.
  const std::string out = p.run("import std.archive\n"
                                "import mylib\n"
                                "print(mylib.zip(\"data/t.zip\", \"data/t\"))\n"
                                "print(mylib.tar(\"data/t.tar\", \"data/t\"))\n"
                                "print(archive.zip_create(\"p.zip\", \"data/t\"))\n"
                                "print(archive.tar_create(\"p.tar\", \"data/t\"))\n");
  // Levels 0 to 1999 hold one file each, and directories are not counted.
  EXPECT_EQ(out, "2000\n2000\n2000\n2000\n");
  // Names sort deepest first: "t/d/" comes before "t/f".
  auto r = test::run_python({"-c",
                             "import os, sys, tarfile, zipfile\n"
                             "os.chdir(sys.argv[1])\n"
                             "want = [('t/' + 'd/' * i + 'f', str(i).encode()) for i in reversed(range(2000))]\n"
                             "for path in ['data/t.zip', 'p.zip']:\n"
                             "    with zipfile.ZipFile(path) as z:\n"
                             "        assert [(n, z.read(n)) for n in z.namelist()] == want, path\n"
                             "for path in ['data/t.tar', 'p.tar']:\n"
                             "    with tarfile.open(path) as t:\n"
                             "        got = [(m.name, t.extractfile(m).read()) for m in t.getmembers()]\n"
                             "        assert got == want, path\n"
                             "print('ok')\n",
                             p.root().path("proj")});
  // The Python script compares complete lists of names and contents, so a missing level, a wrong
  // order or mixed-up data in any of the four archives fails an assert and gives a non-zero code.
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "ok\n");
}

}  // namespace
}  // namespace vemo
