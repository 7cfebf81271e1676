// std.image where a script can't look: the resampler's exact samples, crops to the byte,
// decoders facing damaged and oversized input, the hook that hands images to providers,
// and Pillow and a provider on the loopback as peers through the real binary.
#include "image/image_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ai_provider/fake_provider.h"
#include "harness/python_peer.h"
#include "harness/std_module.h"
#include "image/codec.h"
#include "image/image_table.h"
#include "image/png_data_hook.h"
#include "image/resample.h"
#include "runtime/caps.h"
#include "tree/evaluator.h"
#include "runtime/value_text.h"
#include "support/base64.h"
#include "support/deflate_codec.h"
#include "support/json_tree.h"
#include "unit/cli/run_binary.h"
#include "unit/project/temp_dir.h"
#include "unit/support/child_process.h"

namespace vemo {
namespace {

using ::testing::StartsWith;

const std::string kFixtures = std::string(VEMO_STDLIB_SOURCE_DIR) + "/image/fixtures/";

StoredImage image_of(Layout layout, uint32_t width, uint32_t height, const std::vector<uint32_t>& samples) {
  StoredImage image = StoredImage::make(layout, width, height);
  EXPECT_EQ(samples.size(), size_t{width} * height * image.channels());
  for (size_t i = 0; i < samples.size(); ++i) {
    if (image.sample_bytes() == 2) {
      const auto sample = static_cast<uint16_t>(samples[i]);
      std::memcpy(image.pixels.get() + 2 * i, &sample, 2);
    } else {
      image.pixels[i] = static_cast<uint8_t>(samples[i]);
    }
  }
  return image;
}

std::string read_fixture(const std::string& name) {
  std::ifstream in(kFixtures + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint32_t> samples_of(const StoredImage& image) {
  std::vector<uint32_t> out(size_t{image.width} * image.height * image.channels());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = image.sample_bytes() == 2 ? load16(image.pixels.get() + 2 * i) : image.pixels[i];
  return out;
}

// Only load and save touch files: inside a package they need "fs:read" and "fs:write" on
// their paths, and everything else works without a grant.
TEST(StdImage, PackagesNeedFileGrantsToLoadAndSaveOnly) {
  ValueMap image = test::std_module("std.image");
  auto call = [&](std::string_view name, std::vector<Value> args) {
    auto r = image.find(name)->as_native().func(args.data(), args.size(), nullptr);
    return r ? debug_value(*r) : "error: " + r.error();
  };
  const std::string png = read_fixture("grey2x1.png");
  PackageContextGuard guard(std::make_shared<const PackageContext>(
      PackageContext{"pkg", {{"fs:read", normalize_scope_arg("/vemo-image-test/in")}}}));
  EXPECT_EQ(call("load", {Value::string(kFixtures + "grey2x1.png")}),
            "error: package 'pkg' attempted image.load on '" + kFixtures +
                "grey2x1.png' outside its granted scope (fs:read:/vemo-image-test/in)");
  EXPECT_EQ(call("load", {Value::string("/vemo-image-test/in/none.png")}),
            "error: image.load: can't open '/vemo-image-test/in/none.png': No such file or directory (os error 2)");
  auto handle = image.find("decode")->as_native().func(std::vector<Value>{Value::bytes(png)}.data(), 1, nullptr);
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(call("dimensions", {*handle}), "List([Int(2), Int(1)])");
  EXPECT_EQ(call("save", {*handle, Value::string("/vemo-image-test/in/out.png")}),
            "error: package 'pkg' attempted image.save without the 'fs:write' capability");
  EXPECT_EQ(call("free", {*handle}), "Null");
}

struct ResizeCase {
  const char* name;
  Layout layout;
  uint32_t width, height;
  std::vector<uint32_t> samples;
  uint32_t to_width, to_height;
  std::vector<uint32_t> want;
};

// Worked by hand from the triangle filter: weights 1 - |t| over the source indices around
// each output centre, divided by their sum, summed in 32-bit floats, rounded half away
// from zero only at the end.
const ResizeCase kResizes[] = {
    {"EnlargeInterpolates", Layout::Gray8, 2, 1, {0, 255}, 4, 1, {0, 64, 191, 255}},
    {"HalvesRoundAwayFromZero", Layout::Gray8, 2, 1, {0, 2}, 4, 1, {0, 1, 2, 2}},
    {"ShrinkWidensTheFilter", Layout::Gray8, 4, 1, {0, 100, 200, 40}, 2, 1, {71, 117}},
    {"ShrinkVertically", Layout::Gray8, 1, 4, {0, 100, 200, 40}, 1, 2, {71, 117}},
    {"SixteenBits", Layout::Gray16, 2, 1, {0, 65535}, 4, 1, {0, 16384, 49151, 65535}},
    // Vertical first, unrounded: the middle rows are 63.75 and 191.25 before the
    // horizontal pass mixes them.
    {"BothPasses", Layout::Gray8, 2, 2, {0, 255, 255, 0}, 4, 4,
     {0, 64, 191, 255, 64, 96, 159, 191, 191, 159, 96, 64, 255, 191, 64, 0}},
    {"AlphaOnItsOwn", Layout::Rgba8, 2, 1, {255, 0, 0, 0, 0, 0, 255, 255}, 4, 1,
     {255, 0, 0, 0, 191, 0, 64, 64, 64, 0, 191, 191, 0, 0, 255, 255}},
    {"GreyAlpha16", Layout::GrayAlpha16, 1, 2, {65535, 0, 0, 65535}, 1, 4,
     {65535, 0, 49151, 16384, 16384, 49151, 0, 65535}},
    {"SameSizeIsACopy", Layout::Rgb8, 2, 1, {1, 2, 3, 4, 5, 6}, 2, 1, {1, 2, 3, 4, 5, 6}},
    {"NoPixelsGiveZeros", Layout::Rgb8, 0, 3, {}, 2, 1, {0, 0, 0, 0, 0, 0}},
    {"ToOnePixel", Layout::Gray8, 3, 1, {30, 60, 90}, 1, 1, {60}},
};

class Resizes : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(Resizes, GiveTheFiltersExactSamples) {
  const ResizeCase& c = GetParam();
  StoredImage source = image_of(c.layout, c.width, c.height, c.samples);
  StoredImage out = resize_image(source, c.to_width, c.to_height);
  EXPECT_EQ(out.layout, c.layout);
  EXPECT_EQ(out.width, c.to_width);
  EXPECT_EQ(out.height, c.to_height);
  EXPECT_EQ(samples_of(out), c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, Resizes, ::testing::ValuesIn(kResizes),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

TEST(StdImage, CropCopiesTheRegionRowByRow) {
  StoredImage source = image_of(Layout::Rgb16, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  EXPECT_EQ(samples_of(crop_image(source, 1, 0, 2, 2)), (std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(samples_of(crop_image(source, 0, 1, 1, 1)), (std::vector<uint32_t>{10, 11, 12}));
  StoredImage empty = crop_image(source, 3, 2, 0, 0);
  EXPECT_EQ(empty.width, 0u);
  EXPECT_EQ(empty.layout, Layout::Rgb16);
}

TEST(StdImage, CodecsKeepEveryLayoutThroughPng) {
  for (unsigned layout = 0; layout < 8; ++layout) {
    const Layout l = static_cast<Layout>(layout);
    std::vector<uint32_t> samples;
    for (uint32_t i = 0; i < 5 * 3 * layout_channels(l); ++i) samples.push_back(l >= Layout::Gray16 ? i * 4099 % 65536 : i * 37 % 256);
    StoredImage image = image_of(l, 5, 3, samples);
    auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error();
    auto back = decode_png(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->layout, l);
    EXPECT_EQ(samples_of(*back), samples) << layout;
  }
}

// Every prefix of a valid file fails with the decoder's own reason, until the prefix
// holds all of the image data.
TEST(StdImage, TruncatedFilesFailWithTheFormatsReason) {
  StoredImage image = image_of(Layout::Rgb8, 16, 16, std::vector<uint32_t>(16 * 16 * 3, 99));
  struct Codec {
    const char* prefix;
    Expected<std::string> bytes;
    Expected<StoredImage> (*decode)(std::string_view, uint64_t);
    size_t complete;  // bytes past the image data: IEND, or the EOI marker
  } codecs[] = {{"Format error decoding Png: ", encode_png(image), decode_png, 12},
                {"Format error decoding Jpeg: ", encode_jpeg(image), decode_jpeg, 2}};
  for (const Codec& c : codecs) {
    ASSERT_TRUE(c.bytes);
    const std::string& whole = *c.bytes;
    for (size_t n = 0; n < whole.size() - c.complete; ++n) {
      auto got = c.decode(std::string_view(whole).substr(0, n), kDecodeLimit);
      ASSERT_FALSE(got) << c.prefix << n;
      EXPECT_THAT(got.error(), StartsWith(c.prefix)) << n;
    }
    EXPECT_TRUE(c.decode(whole, kDecodeLimit)) << c.prefix;
  }
}

// The header's size is judged before anything is allocated: far more than the limit is
// refused at once, and the limit itself is exact.
TEST(StdImage, OversizedHeadersMeetTheMemoryLimit) {
  StoredImage small = image_of(Layout::Rgb8, 8, 8, std::vector<uint32_t>(8 * 8 * 3, 7));
  auto jpeg = encode_jpeg(small);
  ASSERT_TRUE(jpeg);
  std::string huge = *jpeg;
  // The baseline frame header: marker, length, precision, then height and width.
  const size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  huge[sof + 5] = huge[sof + 7] = '\xFF';
  huge[sof + 6] = huge[sof + 8] = '\xDC';
  auto refused = decode_jpeg(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Memory limit exceeded");

  const std::string png = read_fixture("huge.png");
  EXPECT_EQ(decode_png(png).error(), "Memory limit exceeded");
  auto exact = encode_png(small);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(decode_png(*exact, 8 * 8 * 3));
  EXPECT_EQ(decode_png(*exact, 8 * 8 * 3 - 1).error(), "Memory limit exceeded");
  EXPECT_TRUE(decode_jpeg(*jpeg, 8 * 8 * 3));
  EXPECT_EQ(decode_jpeg(*jpeg, 8 * 8 * 3 - 1).error(), "Memory limit exceeded");
}

// A PNG of every colour type and bit depth whose header alone passes the limit, in a
// hundred bytes or so: the IHDR with the given size, the PLTE and tRNS chunks it asks
// for, and an IDAT of a few zero bytes.
std::string png_bomb(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, bool transparent) {
  auto be32 = [](std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto add = [&](std::string& png, std::string_view type, const std::string& data) {
    be32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type) + data;
    png += body;
    be32(png, crc32_of(body));
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  be32(header, width);
  be32(header, height);
  header += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, 0};
  add(png, "IHDR", header);
  if (colour == 3) add(png, "PLTE", std::string(3, '\x10'));
  if (transparent) add(png, "tRNS", std::string(colour == 0 ? 2 : colour == 2 ? 6 : 1, '\0'));
  add(png, "IDAT", *deflate_zlib(std::string(16, '\0'), 6));
  add(png, "IEND", "");
  return png;
}

// The limit is judged from the header before libpng sizes its own rows, whatever the
// colour type and depth: each of these would have libpng allocate and clear rows of 256
// MiB first (4 GiB for a width of 2^30), and under an address-space limit the reason
// would turn into libpng's running out of memory.
TEST(StdImage, PngHeadersPastTheLimitAllocateNothing) {
  struct Bomb {
    uint8_t colour, depth;
    bool transparent;
    unsigned out_bytes;  // bytes a decoded pixel takes
  };
  const Bomb bombs[] = {
      {0, 1, false, 1}, {0, 2, false, 1}, {0, 4, false, 1}, {0, 8, false, 1}, {0, 16, false, 2},
      {0, 8, true, 2},  {0, 16, true, 4}, {2, 8, false, 3}, {2, 16, false, 6}, {2, 8, true, 4},
      {2, 16, true, 8}, {3, 1, false, 3}, {3, 2, false, 3}, {3, 4, false, 3}, {3, 8, false, 3},
      {3, 8, true, 4},  {4, 8, false, 2}, {4, 16, false, 4}, {6, 8, false, 4}, {6, 16, false, 8},
  };
  test::TempDir dir;
  std::string script = "import std.image\nfor f in [";
  for (const Bomb& b : bombs) {
    const std::string name = "c" + std::to_string(b.colour) + "d" + std::to_string(b.depth) + (b.transparent ? "t" : "") + ".png";
    // Rows of 256 MiB once decoded, three of them: past the limit only as a whole.
    dir.write(name, png_bomb((uint32_t{1} << 28) / b.out_bytes, 3, b.depth, b.colour, b.transparent));
    script += "\"" + dir.path(name) + "\", ";
  }
  script += "] { print(try { image.load(f) } catch (e) { e }) }\n";
  const auto baseline = testing::run_vemo_source("import std.image\nprint(1)\n");
  const auto run = testing::run_vemo_source(script);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  size_t refused = 0;
  for (std::string line; std::getline(lines, line); ++refused)
    EXPECT_THAT(line, ::testing::EndsWith(".png': Memory limit exceeded")) << line;
  EXPECT_EQ(refused, std::size(bombs));
  EXPECT_LT(run.peak_kb - baseline.peak_kb, 32 * 1024) << "peak " << run.peak_kb << " KB";
}

// A frame header may claim far more than its data holds: the first missing block is a
// format error, found before the claimed image is decoded. Whatever the decoder keeps of
// the whole image besides the pixels (a progressive file's coefficients, twice the
// pixels' size at 4:2:0) counts against the limit too.
TEST(StdImage, JpegFramesClaimingMoreThanTheirDataFail) {
  auto made = test::run_python({"-c",
                                "import io\n"
                                "from PIL import Image\n"
                                "for mode, progressive in [('RGB', False), ('RGB', True), ('L', True)]:\n"
                                "    b = io.BytesIO()\n"
                                "    Image.new(mode, (16, 16), 'white').save(b, 'JPEG', progressive=progressive)\n"
                                "    print(b.getvalue().hex())\n"});
  ASSERT_EQ(made.code, 0);
  std::vector<std::string> files;
  std::istringstream lines(made.out);
  for (std::string hex; std::getline(lines, hex);) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    files.push_back(bytes);
  }
  ASSERT_EQ(files.size(), 3u);
  const auto claiming = [](std::string jpeg, uint16_t width, uint16_t height) {
    size_t sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos) sof = jpeg.find("\xFF\xC2");
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
  };
  const std::string missing = "Format error decoding Jpeg: Corrupt JPEG data: premature end of data segment";
  const std::string over = std::string(kMemoryLimitText);
  struct Case {
    const char* what;
    const std::string& file;
    uint16_t side;
    uint64_t limit;
    std::string reason;
  } cases[] = {
      {"baseline", files[0], 4000, kDecodeLimit, missing},
      {"progressive grey", files[2], 4096, kDecodeLimit, missing},
      // 48 MiB of pixels fit in 64 MiB, but not with another 48 MiB of coefficients.
      {"progressive", files[1], 4096, 64 << 20, over},
      {"progressive", files[1], 4096, 128 << 20, missing},
  };
  for (const Case& c : cases) {
    auto got = decode_jpeg(claiming(c.file, c.side, c.side), c.limit);
    ASSERT_FALSE(got) << c.what << " " << c.side;
    EXPECT_EQ(got.error(), c.reason) << c.what << " " << c.side;
  }
  for (const std::string& file : files) EXPECT_TRUE(decode_jpeg(file));
}

// A progressive file may repeat scans without end; each costs a pass over the image.
TEST(StdImage, EndlessScansAreCutShort) {
  auto made = test::run_python({"-c",
                                "import io, sys\n"
                                "from PIL import Image\n"
                                "b = io.BytesIO()\n"
                                "Image.new('L', (8, 8), 50).save(b, 'JPEG', progressive=True)\n"
                                "d = b.getvalue()\n"
                                "sos = d.index(b'\\xff\\xda')\n"
                                "scans = d[sos:-2]\n"
                                "sys.stdout.buffer.write((d[:sos] + scans * 600 + b'\\xff\\xd9').hex().encode())\n"});
  ASSERT_EQ(made.code, 0);
  std::string bytes;
  for (size_t i = 0; i + 1 < made.out.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(made.out.substr(i, 2), nullptr, 16)));
  auto got = decode_jpeg(bytes);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Format error decoding Jpeg: more than 500 scans");
}

TEST(StdImage, HookSendsTheLiveImageAsBase64Png) {
  register_std_modules();
  ASSERT_EQ(ai_image_hook(), &image_png_data_hook);
  StoredImage rgba = image_of(Layout::Rgba8, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  const int64_t handle = store_image(image_of(Layout::Rgba8, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
  auto sent = image_png_data_hook(handle);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->mime, "image/png");
  EXPECT_EQ(sent->width, 2u);
  EXPECT_EQ(sent->height, 1u);
  EXPECT_EQ(sent->data.find_first_of("\r\n"), std::string::npos);
  auto png = decode_base64(sent->data);
  ASSERT_TRUE(png);
  auto back = decode_png(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->layout, Layout::Rgba8);
  EXPECT_EQ(samples_of(*back), samples_of(rgba));

  // An image decoded from a JPEG goes as PNG too.
  auto jpeg = encode_jpeg(rgba);
  ASSERT_TRUE(jpeg);
  auto decoded = decode_jpeg(*jpeg);
  ASSERT_TRUE(decoded);
  auto from_jpeg = image_png_data_hook(store_image(std::move(*decoded)));
  ASSERT_TRUE(from_jpeg);
  EXPECT_EQ(from_jpeg->mime, "image/png");
  EXPECT_THAT(*decode_base64(from_jpeg->data), StartsWith("\x89PNG"));

  image_table().remove(handle);
  EXPECT_FALSE(image_png_data_hook(handle));
  EXPECT_FALSE(image_png_data_hook(0));
  EXPECT_FALSE(image_png_data_hook(-1));
  EXPECT_FALSE(image_png_data_hook(store_image(image_of(Layout::Gray8, 0, 4, {}))));
}

// A free while another thread encodes the same image leaves the encoder its own reference.
TEST(StdImage, FreeingDuringAnEncodeIsSafe) {
  for (int round = 0; round < 20; ++round) {
    const int64_t handle = store_image(image_of(Layout::Gray8, 64, 64, std::vector<uint32_t>(64 * 64, 200)));
    std::optional<AiImage> sent;
    std::thread encoder([&] { sent = image_png_data_hook(handle); });
    image_table().remove(handle);
    encoder.join();
    // Either the lookup came first and the whole image went out, or the free did.
    if (sent) {
      auto png = decode_png(*decode_base64(sent->data));
      ASSERT_TRUE(png);
      EXPECT_EQ(samples_of(*png), std::vector<uint32_t>(64 * 64, 200));
    }
    EXPECT_FALSE(image_table().contains(handle));
  }
}

// Pillow writes an image of every kind the module reads; the module saves each as PNG and
// as JPEG; Pillow (and a reader of the PNG bytes by hand, for 16 bits) checks the pixels.
TEST(ImagePeers, PillowAndTheModuleReadEachOthersImages) {
  test::TempDir dir;
  const std::string peer = std::string(VEMO_STDLIB_SOURCE_DIR) + "/image/pillow_peer.py";
  auto made = test::run_python({peer, "make", dir.path()});
  ASSERT_EQ(made.code, 0) << made.out;
  std::string names;
  size_t count = 0;
  for (size_t start = 0; start < made.out.size();) {
    size_t end = made.out.find('\n', start);
    if (end == std::string::npos) end = made.out.size();
    names += (names.empty() ? "\"" : ", \"") + made.out.substr(start, end - start) + "\"";
    ++count;
    start = end + 1;
  }
  ASSERT_GE(count, 18u);
  dir.write("convert.vemo", "import std.image\nfor name in [" + names +
                                "] {\n  let h = image.load(name)\n  image.save(h, name + \".png\")\n"
                                "  image.save(h, name + \".jpg\")\n}\nprint(\"done\")\n");
  auto run = test::run_vemo_in(dir.path(), {"run", "convert.vemo"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "done\n");
  auto checked = test::run_python({peer, "check", dir.path()});
  EXPECT_EQ(checked.out, "\n");
  EXPECT_EQ(checked.code, 0);
}

// `ai ... on` through the real binary against a provider on the loopback: the request
// carries each image as a Base64 PNG of its pixels, in operand order; a freed handle is
// refused before anything is sent.
TEST(ImagePeers, ProvidersReceiveTheImagesAsPng) {
  test::FakeProvider provider;
  test::TempDir dir;
  dir.write("rgba.png", read_fixture("rgba3x2.png"));
  dir.write("ask.vemo",
            "import std.image\n"
            "let a = image.load(\"rgba.png\")\n"
            "let j = image.decode(image.encode(image.resize(a, 6, 4), \"jpeg\"))\n"
            "print(ai \"What is in them?\" on [a, j])\n"
            "image.free(a)\n"
            "print(try { ai \"again\" on a } catch (e) { e })\n");
  struct Row {
    const char* provider;
    const char* path;
  } rows[] = {{"openai", "/say~seen/chat/completions"}, {"anthropic", "/say~seen/v1/messages"}};
  const auto source = decode_png(read_fixture("rgba3x2.png"));
  ASSERT_TRUE(source);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.provider);
    provider.clear();
    auto run = test::run_vemo_in(dir.path(), {"run", "ask.vemo"},
                                 {"no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost",
                                  std::string("VEMO_AI_PROVIDER=") + row.provider, "VEMO_API_KEY=test-key",
                                  "VEMO_AI_BASE_URL=" + provider.base("say~seen")});
    EXPECT_EQ(run.out, "seen\nai ... on: 1 is not a live image (did you image.load / image.decode it?)\n");
    EXPECT_EQ(run.status, 0) << run.err;
    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, row.path);
    auto body = parse_json_tree(requests[0].body);
    ASSERT_TRUE(body) << requests[0].body;
    const JsonValue::Array& content = *body->find("messages")->as_array()->at(0).find("content")->as_array();
    std::vector<std::string> images;
    for (const JsonValue& part : content) {
      if (const JsonValue* url = part.find("image_url")) {
        const std::string& text = *url->find("url")->as_string();
        ASSERT_THAT(text, StartsWith("data:image/png;base64,"));
        images.push_back(text.substr(std::strlen("data:image/png;base64,")));
      } else if (const JsonValue* src = part.find("source")) {
        EXPECT_EQ(*src->find("media_type")->as_string(), "image/png");
        images.push_back(*src->find("data")->as_string());
      } else {
        EXPECT_EQ(*part.find("text")->as_string(), "What is in them?");
      }
    }
    ASSERT_EQ(images.size(), 2u);
    auto first = decode_png(*decode_base64(images[0]));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->layout, Layout::Rgba8);
    EXPECT_EQ(samples_of(*first), samples_of(*source));
    auto second = decode_png(*decode_base64(images[1]));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->layout, Layout::Rgb8);
    EXPECT_EQ(second->width, 6u);
    EXPECT_EQ(second->height, 4u);
  }
}

}  // namespace
}  // namespace vemo
