// std.zlib where a script can't look: the members' table, the output budget that stops a
// decompression bomb, and Python's zlib and gzip reading what the real binary writes and
// writing what it reads, byte for byte where the gzip header is fixed.
#include "zlib/zlib_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "harness/python_peer.h"
#include "harness/std_module.h"
#include "support/deflate_codec.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

// 16 MiB of zeros squeezed into some 16 KiB: decoding stops at the budget instead of
// following the stream, for both decoders.
TEST(StdZlib, ABombStopsAtTheOutputBudget) {
  const std::string zeros(16 << 20, '\0');
  auto raw = deflate_raw(zeros, 9);
  auto member = gzip_member(zeros, 9);
  ASSERT_TRUE(raw && member);
  ASSERT_LT(raw->size(), 32u << 10);
  constexpr size_t kBudget = 1 << 20;
  EXPECT_THROW((void)inflate_raw(*raw, kBudget), std::bad_alloc);
  EXPECT_THROW((void)gunzip_member(*member, kBudget), std::bad_alloc);
  // An output of exactly the budget still fits.
  auto fits = inflate_raw(*deflate_raw(std::string_view(zeros).substr(0, kBudget), 6), kBudget);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->data.size(), kBudget);
  EXPECT_TRUE(fits->finished);
  EXPECT_GT(default_output_budget(), size_t{64} << 20);
}

// Where each decoder stops: the end of the final block, wherever that falls in the input.
TEST(StdZlib, InflateCountsTheInputUpToTheFinalBlock) {
  auto raw = deflate_raw("abcabcabc", 6);
  ASSERT_TRUE(raw);
  auto whole = inflate_raw(*raw + "trailing", 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data, "abcabcabc");
  EXPECT_EQ(whole->consumed, raw->size());
  EXPECT_TRUE(whole->finished);
  auto part = inflate_raw(std::string_view(*raw).substr(0, raw->size() - 1), 1 << 20);
  ASSERT_TRUE(part);
  EXPECT_FALSE(part->finished);
  EXPECT_EQ(part->consumed, raw->size() - 1);
}

class PythonZlib : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vemo-zlib-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Data of every kind: text, every byte value, and bytes no compressor can shrink.
constexpr const char* kPythonData =
    "import random\n"
    "data = b'The quick brown fox. ' * 3000 + bytes(range(256)) * 40 + random.Random(7).randbytes(60000)\n";

constexpr const char* kVemoWrites =
    "import std.fs\n"
    "import std.os\n"
    "import std.zlib\n"
    "let dir = os.args()[0]\n"
    "let data = fs.read_bytes(dir + \"/input.bin\")\n"
    "for level in range(0, 10) {\n"
    "  fs.write(dir + \"/deflate-{level}.bin\", zlib.deflate(data, level))\n"
    "  fs.write(dir + \"/gzip-{level}.bin\", zlib.gzip(data, level))\n"
    "}\n"
    "fs.write(dir + \"/default.gz\", zlib.gzip(data))\n"
    "fs.write(dir + \"/empty.gz\", zlib.gzip(b\"\"))\n";

TEST_F(PythonZlib, PythonReadsWhatWeWriteAndWritesTheSameBytes) {
  const fs::path script = dir_ / "write.vemo";
  std::ofstream(script) << kVemoWrites;
  auto python = test::run_python(
      {"-c",
       std::string(kPythonData) +
           "import gzip, zlib, subprocess, sys\n"
           "vemo, d = sys.argv[1], sys.argv[2]\n"
           "open(d + '/input.bin', 'wb').write(data)\n"
           "subprocess.run([vemo, d + '/write.vemo', d], check=True)\n"
           "bad = []\n"
           "for level in range(10):\n"
           "    raw = open(f'{d}/deflate-{level}.bin', 'rb').read()\n"
           "    gz = open(f'{d}/gzip-{level}.bin', 'rb').read()\n"
           "    if zlib.decompress(raw, wbits=-15) != data: bad.append(f'inflate {level}')\n"
           "    if gzip.decompress(gz) != data: bad.append(f'gunzip {level}')\n"
           // Stored blocks are cut where the output space runs out, which differs
           // between callers; compressed blocks are the same bytes.
           "    if level == 0 and raw[0] & 6 != 0: bad.append('stored')\n"
           "    if level == 0: continue\n"
           "    if raw != zlib.compress(data, level, wbits=-15): bad.append(f'deflate bytes {level}')\n"
           // With no time (0), Python leaves the header to zlib, which names the system.
           "    theirs = gzip.compress(data, level, mtime=1)\n"
           "    if gz != theirs[:4] + bytes(4) + theirs[8:]: bad.append(f'gzip bytes {level}')\n"
           "if open(d + '/default.gz', 'rb').read() != open(d + '/gzip-6.bin', 'rb').read(): bad.append('default')\n"
           "if gzip.decompress(open(d + '/empty.gz', 'rb').read()) != b'': bad.append('empty')\n"
           "print('ok' if not bad else bad)\n",
       VEMO_BINARY, dir_.string()});
  EXPECT_EQ(python.code, 0);
  EXPECT_EQ(python.out, "ok\n");
}

// Python's members carry what ours never write: a file name and a time (GzipFile), an
// extra field, a comment and a header checksum (built by hand), several members; and the
// damaged ones fail with their reasons.
constexpr const char* kPythonWrites =
    "import gzip, io, struct, zlib, subprocess, sys\n"
    "vemo, d = sys.argv[1], sys.argv[2]\n"
    "def put(name, b): open(f'{d}/{name}', 'wb').write(b)\n"
    "put('input.bin', data)\n"
    "for level in range(10):\n"
    "    c = zlib.compressobj(level, zlib.DEFLATED, -15)\n"
    "    put(f'raw-{level}.bin', c.compress(data) + c.flush())\n"
    "    put(f'gz-{level}.bin', gzip.compress(data, level, mtime=1234567890))\n"
    "buf = io.BytesIO()\n"
    "with gzip.GzipFile('named.txt', 'wb', 9, buf, mtime=99) as f: f.write(data)\n"
    "put('named.gz', buf.getvalue())\n"
    "def member(flags, fields, body=data, fix_hcrc=True):\n"
    "    h = struct.pack('<BBBBLBB', 0x1f, 0x8b, 8, flags, 7, 0, 3) + fields\n"
    "    if flags & 2: h += struct.pack('<H', (zlib.crc32(h) & 0xffff) if fix_hcrc else 0)\n"
    "    c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
    "    return h + c.compress(body) + c.flush() + struct.pack('<LL', zlib.crc32(body), len(body) & 0xffffffff)\n"
    "everything = struct.pack('<H', 5) + b'AB\\x02\\x00z' + b'name.bin\\x00' + b'a comment\\x00'\n"
    "put('all-fields.gz', member(4 | 8 | 16 | 2, everything))\n"
    "put('bad-hcrc.gz', member(2, b'', fix_hcrc=False))\n"
    "put('name-65535.gz', member(8, b'n' * 65535 + b'\\x00', b'x'))\n"
    "put('name-65536.gz', member(8, b'n' * 65536 + b'\\x00', b'x'))\n"
    "put('comment-unended.gz', member(16, b'no end', b'')[:16])\n"
    "put('extra-cut.gz', member(4, struct.pack('<H', 500) + b'short', b'')[:30])\n"
    "put('two.gz', gzip.compress(b'first', mtime=0) + gzip.compress(b'second', mtime=0))\n"
    "subprocess.run([vemo, d + '/read.vemo', d], check=True)\n";

constexpr const char* kVemoReads =
    "import std.fs\n"
    "import std.os\n"
    "import std.zlib\n"
    "let dir = os.args()[0]\n"
    "fn read(name) = fs.read_bytes(dir + \"/\" + name)\n"
    "let data = read(\"input.bin\")\n"
    "print(unique(map(range(0, 10), fn(level) [zlib.inflate(read(\"raw-{level}.bin\")) == data,\n"
    "                                       zlib.gunzip(read(\"gz-{level}.bin\")) == data])))\n"
    "print([zlib.gunzip(read(\"named.gz\")) == data, zlib.gunzip(read(\"all-fields.gz\")) == data])\n"
    "print([zlib.gunzip(read(\"name-65535.gz\")), zlib.gunzip(read(\"two.gz\"))])\n"
    "for name in [\"bad-hcrc.gz\", \"name-65536.gz\", \"comment-unended.gz\", \"extra-cut.gz\"] {\n"
    "  print(try { zlib.gunzip(read(name)) } catch (e) { e })\n"
    "}\n";

TEST_F(PythonZlib, WeReadWhatPythonWrites) {
  std::ofstream(dir_ / "read.vemo") << kVemoReads;
  auto python = test::run_python({"-c", std::string(kPythonData) + kPythonWrites, VEMO_BINARY, dir_.string()});
  EXPECT_EQ(python.code, 0);
  EXPECT_EQ(python.out,
            "[[true, true]]\n"
            "[true, true]\n"
            "[b\"x\", b\"first\"]\n"
            "zlib.gunzip: not a valid gzip stream: corrupt gzip stream does not have a matching checksum\n"
            "zlib.gunzip: not a valid gzip stream: gzip header field too long\n"
            "zlib.gunzip: not a valid gzip stream: unexpected end of file\n"
            "zlib.gunzip: not a valid gzip stream: unexpected end of file\n");
}

}  // namespace
}  // namespace vemo
