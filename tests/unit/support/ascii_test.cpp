// ASCII case and hexadecimal digits: only A-Z fold, and every byte outside ASCII (a lead
// or continuation byte of UTF-8 included) stays as it is.
#include "support/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace vemo {
namespace {

TEST(Ascii, OnlyTheLettersAToZFold) {
  const struct {
    std::string text, lower;
  } rows[] = {
      {"", ""},
      {"Content-Type", "content-type"},
      {"ABCXYZ@[`{", "abcxyz@[`{"},  // the bytes beside A and Z
      {"\xc3\x89T\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // É keeps its bytes
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& r : rows) EXPECT_EQ(ascii_lower(r.text), r.lower) << r.text;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(ascii_lower(c), b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c) << b;
  }
}

TEST(Ascii, EqualityIgnoringCase) {
  const struct {
    std::string a, b;
    bool equal;
  } rows[] = {
      {"", "", true},          {"PNG", "png", true},   {"Jpeg", "jPEG", true},
      {"png", "pngs", false},  {"@", "`", false},      {"\xc3\x89", "\xc3\xa9", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(equals_ignoring_ascii_case(r.a, r.b), r.equal) << r.a << " " << r.b;
    EXPECT_EQ(equals_ignoring_ascii_case(r.b, r.a), r.equal) << r.b << " " << r.a;
  }
}

TEST(Ascii, HexDigitsOfEitherCase) {
  const std::string digits = "0123456789abcdef", upper = "ABCDEF";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int want = -1;
    if (auto at = digits.find(c); at != std::string::npos && b != 0) want = static_cast<int>(at);
    if (auto at = upper.find(c); at != std::string::npos && b != 0) want = static_cast<int>(at) + 10;
    EXPECT_EQ(hex_digit_value(c), want) << b;
  }
}

}  // namespace
}  // namespace vemo
