// Percent escapes as each caller reads them: a URL component (std.encoding, database
// URIs, the language server's file URIs) and an urlencoded form (the HTTP server).
#include "support/percent.h"

#include <gtest/gtest.h>

#include <string>

namespace vemo {
namespace {

TEST(PercentDecode, EscapesAndWhatIsLeftAsItIs) {
  const struct {
    std::string text, component, form;
  } rows[] = {
      {"", "", ""},
      {"a%20b", "a b", "a b"},
      {"%4a%4A", "JJ", "JJ"},
      {"a+b", "a+b", "a b"},
      {"%2B+", "++", "+ "},
      {"%", "%", "%"},
      {"%4", "%4", "%4"},
      {"%zz%4g", "%zz%4g", "%zz%4g"},
      {"%%41", "%A", "%A"},
      {"%41%", "A%", "A%"},
      {"%2541", "%41", "%41"},  // one pass: a decoded "%" starts nothing
      {"%00x", std::string("\0x", 2), std::string("\0x", 2)},
      {"%ff%C3%A9", "\xff\xc3\xa9", "\xff\xc3\xa9"},  // bytes, not checked to be UTF-8
  };
  for (const auto& r : rows) {
    EXPECT_EQ(percent_decode(r.text), r.component) << r.text;
    EXPECT_EQ(percent_decode(r.text, PercentForm::Urlencoded), r.form) << r.text;
  }
}

}  // namespace
}  // namespace vemo
