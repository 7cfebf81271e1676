/*
 * Finds a format in one of two independent ways, by a path's extension or by the leading bytes,
 * each a linear search of a table that returns the first matching row. A path is never opened, and
 * content is never weighed against a name except in the text for refused data, which runs the
 * signature search again to tell what the bytes are.
 */
#include "image/formats.h"

#include <array>
#include <cstdio>
#include <optional>

#include "support/ascii.h"

namespace vemo {
namespace {

struct ExtensionRow {
  std::string_view extension;
  FormatName name;
};

// The size must equal the number of rows. A spare row would hold an empty extension, which a path
// such as "foo." would match.
constexpr std::array<ExtensionRow, 23> kExtensions = {{
    {"png", kPng},       {"apng", kPng},     {"jpg", kJpeg},     {"jpeg", kJpeg},   {"jfif", kJpeg},
    {"gif", "Gif"},      {"webp", "WebP"},   {"tif", "Tiff"},    {"tiff", "Tiff"},  {"tga", "Tga"},
    {"dds", "Dds"},      {"bmp", "Bmp"},     {"ico", "Ico"},     {"hdr", "Hdr"},    {"exr", "OpenExr"},
    {"pbm", "Pnm"},      {"pam", "Pnm"},     {"ppm", "Pnm"},     {"pgm", "Pnm"},    {"pnm", "Pnm"},
    {"ff", "Farbfeld"},  {"avif", "Avif"},   {"qoi", "Qoi"},
}};

// A signature byte that is not compared.
constexpr int kAny = -1;

// `length` tells the compared bytes from the zeros that fill the array. The elements are ints so
// that -1 can mark a skipped position without clashing with a byte value.
struct SignatureRow {
  std::array<int, 12> bytes;
  size_t length;
  FormatName name;
};

// The text may have at most 12 characters, the size of the array.
constexpr SignatureRow sig(std::string_view text, FormatName name) {
  SignatureRow row{{}, text.size(), name};
  for (size_t i = 0; i < text.size(); ++i) row.bytes[i] = static_cast<unsigned char>(text[i]);
  return row;
}

// The first match wins, so order matters where patterns overlap: 00 00 01 00 followed by
// "ftypavif" fits both the Ico and the Avif row and is named Ico. The size must equal the number
// of rows here too, since a spare row of length 0 would match any content.
const std::array<SignatureRow, 22> kSignatures = {{
    {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 8, kPng},
    {{0xFF, 0xD8, 0xFF}, 3, kJpeg},
    sig("GIF89a", "Gif"),
    sig("GIF87a", "Gif"),
    {{'R', 'I', 'F', 'F', kAny, kAny, kAny, kAny, 'W', 'E', 'B', 'P'}, 12, "WebP"},
    {{'M', 'M', 0x00, 0x2A}, 4, "Tiff"},
    {{'I', 'I', 0x2A, 0x00}, 4, "Tiff"},
    sig("DDS ", "Dds"),
    sig("BM", "Bmp"),
    {{0x00, 0x00, 0x01, 0x00}, 4, "Ico"},
    sig("#?RADIANCE", "Hdr"),
    {{0x00, 0x00, kAny, kAny, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, 12, "Avif"},
    {{0x76, 0x2F, 0x31, 0x01}, 4, "OpenExr"},
    sig("qoif", "Qoi"),
    sig("P1", "Pnm"),
    sig("P2", "Pnm"),
    sig("P3", "Pnm"),
    sig("P4", "Pnm"),
    sig("P5", "Pnm"),
    sig("P6", "Pnm"),
    sig("P7", "Pnm"),
    sig("farbfeld", "Farbfeld"),
}};

bool matches(const SignatureRow& row, std::string_view bytes) {
  if (bytes.size() < row.length) return false;
  for (size_t i = 0; i < row.length; ++i)
    if (row.bytes[i] != kAny && row.bytes[i] != static_cast<unsigned char>(bytes[i])) return false;
  return true;
}

// The extension between double quotes, with quotes, backslashes and control characters
// escaped so that the reason shows exactly what the path held.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and fall under the control test
    // below; as unsigned it is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::optional<std::string> path_extension(std::string_view path) {
  // The final component: trailing "/" and "/." are passed over, as a directory's own "."
  // names the directory itself.
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Removing "/." can bare another slash, so the loop starts over: "a/b.png/./" shrinks to
    // "a/b.png/.", then to "a/b.png".
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Without this check ".." would pass the dot test below, its last dot being at index 1, and
  // yield an empty extension.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  // A leading dot marks no extension, so ".png" has none, while "foo." yields an empty one and
  // gets the not-recognized reason instead of the undetermined one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

}  // namespace

Expected<FormatName> format_of_path(std::string_view path) {
  auto ext = path_extension(path);
  if (!ext) return error_text(std::string(kUndeterminedText));
  for (const ExtensionRow& row : kExtensions)
    if (equals_ignoring_ascii_case(row.extension, *ext)) return row.name;
  // The dot stands outside the quotes: "photo.xyz" is reported as `."xyz"`.
  return error_text("The file extension `." + quoted(*ext) + "` was not recognized as an image format");
}

Expected<FormatName> format_of_content(std::string_view bytes) {
  for (const SignatureRow& row : kSignatures)
    if (matches(row, bytes)) return row.name;
  return error_text(std::string(kUndeterminedText));
}

std::string foreign_content_text(FormatName expected, std::string_view bytes) {
  if (bytes.empty()) return "the content is empty, not a " + std::string(expected) + " image";
  // Another format is named only when a signature matches and differs from the expected one;
  // otherwise the text falls through to the bytes.
  if (auto actual = format_of_content(bytes); actual.ok() && *actual != expected)
    return "the content is a " + std::string(*actual) + " image, not " + std::string(expected) +
           " - the file's extension names another format than its content";
  std::string shown;
  // Shows at most the first 8 bytes. Each piece needs up to a space, two hex digits and the
  // terminator, which fill `hex` exactly.
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02x", i == 0 ? "" : " ", static_cast<unsigned char>(bytes[i]));
    shown += hex;
  }
  return "the content is not a " + std::string(expected) + " image (it starts with the bytes " + shown + ")";
}

std::string unsupported_format_text(FormatName name, bool writing) {
  std::string shown = writing ? "`" + std::string(name) + "`" : std::string(name);
  return "The image format " + shown + " is not supported";
}

}  // namespace vemo
