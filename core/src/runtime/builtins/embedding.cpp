#include "runtime/builtins/embedding.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "support/utf8.h"

namespace vemo {
namespace {

// ICU takes lengths as 32-bit numbers, so longer texts are lower-cased in pieces cut
// after white space, where no case rule looks across.
constexpr size_t kPiece = size_t{1} << 26;

void append_lower(std::string_view text, std::u32string& out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &wide_len, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  std::u16string wide(static_cast<size_t>(wide_len), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), wide_len, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  std::u16string lower;
  if (U_SUCCESS(status)) {
    int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), wide_len, "", &status);
    lower.resize(static_cast<size_t>(lower_len));
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), lower_len, wide.data(), wide_len, "", &status);
  }
  if (U_FAILURE(status)) lower = wide;
  for (int32_t i = 0; i < static_cast<int32_t>(lower.size());) {
    UChar32 c;
    U16_NEXT(lower.data(), i, static_cast<int32_t>(lower.size()), c);
    out.push_back(static_cast<char32_t>(c));
  }
}

// The full lower-case mapping (a capital sigma ending a word becomes the final sigma),
// as code points. Malformed UTF-8 reads as U+FFFD.
std::u32string lower_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (text.size() > kPiece) {
    size_t cut = text.find_last_of(" \t\n\r", kPiece);
    if (cut == std::string_view::npos || cut == 0) cut = utf8_char_start(text, kPiece);
    if (cut == 0) cut = kPiece;
    append_lower(text.substr(0, cut), out);
    text.remove_prefix(cut);
  }
  append_lower(text, out);
  return out;
}

// FNV-1a over code points; only the low six bits are kept.
size_t bucket(const char32_t* cps, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ cps[i]) * 1099511628211ull;
  return h % kLocalEmbeddingSize;
}

}  // namespace

std::vector<float> local_text_embedding(std::string_view text) {
  std::u32string cps = lower_code_points(text);
  std::vector<float> v(kLocalEmbeddingSize, 0.0f);
  if (cps.size() >= 3) {
    for (size_t i = 0; i + 3 <= cps.size(); ++i) v[bucket(cps.data() + i, 3)] += 1.0f;
  } else {
    v[bucket(cps.data(), cps.size())] = 1.0f;
  }
  float s = 0.0f;
  for (float x : v) s += x * x;
  if (s > 0.0f) {
    float norm = std::sqrt(s);
    for (float& x : v) x /= norm;
  }
  return v;
}

}  // namespace vemo
