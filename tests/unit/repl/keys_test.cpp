// The bytes a terminal sends, decoded into keys.
#include "repl/keys.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

// Checks how decode_key takes one key from the front of the bytes read so far. It returns the key
// with the number of bytes it used, or nothing while the bytes could still grow into a key.
// finish_key settles such a remainder once no more input is coming.
TEST(KeyDecoding, KnowsTheKeysOfTheEditor) {
  struct Case {
    std::string bytes;
    KeyKind kind;
    size_t used;
  };
  // A literal such as "\x1b" "b" is split because the hex escape would otherwise take the b as a
  // further digit. An unknown but complete sequence, "\x1b[15~", is still used up whole.
  const Case cases[] = {
      {"\r", KeyKind::Enter, 1},         {"\n", KeyKind::Enter, 1},         {"\t", KeyKind::Tab, 1},
      {"\x7f", KeyKind::Backspace, 1},   {"\x08", KeyKind::Backspace, 1},   {"\x1b[A", KeyKind::Up, 3},
      {"\x1b[B", KeyKind::Down, 3},      {"\x1b[C", KeyKind::Right, 3},     {"\x1b[D", KeyKind::Left, 3},
      {"\x1bOA", KeyKind::Up, 3},        {"\x1b[H", KeyKind::Home, 3},      {"\x1b[F", KeyKind::End, 3},
      {"\x1b[1~", KeyKind::Home, 4},     {"\x1b[4~", KeyKind::End, 4},      {"\x1b[3~", KeyKind::Delete, 4},
      {"\x1b" "b", KeyKind::WordLeft, 2}, {"\x1b" "f", KeyKind::WordRight, 2}, {"\x1b[1;5D", KeyKind::WordLeft, 6},
      {"\x1b[1;3C", KeyKind::WordRight, 6}, {"\x1b[200~", KeyKind::PasteStart, 6}, {"\x1b[15~", KeyKind::Unknown, 5},
      {"\x1b[1;2A", KeyKind::Up, 6},
  };
  for (const Case& c : cases) {
    // The extra "x" stands for input after the key; used must not count it.
    auto decoded = decode_key(c.bytes + "x");
    ASSERT_TRUE(decoded) << testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded->key.kind, c.kind) << testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded->used, c.used) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoding, ControlLettersAndCharacters) {
  // The letters h, i, j and m are absent: their control bytes 8, 9, 10 and 13 decode as Backspace,
  // Tab and Enter.
  for (char letter : std::string("abcdefkglnpruwy")) {
    std::string byte(1, static_cast<char>(letter - 'a' + 1));
    auto decoded = decode_key(byte);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->key.kind, KeyKind::Ctrl) << letter;
    EXPECT_EQ(decoded->key.letter, letter);
  }
  auto euro = decode_key("€rest");
  ASSERT_TRUE(euro);
  EXPECT_EQ(euro->key.kind, KeyKind::Text);
  EXPECT_EQ(euro->key.text, "€");
  EXPECT_EQ(euro->used, 3u);
}

TEST(KeyDecoding, WaitsForTheRestOfAKeyCutShort) {
  // The last one holds the first two of the three bytes of "€".
  for (std::string partial : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\xe2\x82"})
    EXPECT_FALSE(decode_key(partial)) << testing::PrintToString(partial);
  // When nothing more comes, a lone ESC is the Escape key and anything else is dropped.
  EXPECT_EQ(finish_key("\x1b").key.kind, KeyKind::Escape);
  DecodedKey cut = finish_key("\x1b[1;5");
  EXPECT_EQ(cut.key.kind, KeyKind::Unknown);
  EXPECT_EQ(cut.used, 5u);
  // A broken UTF-8 sequence is dropped, and what follows it still decodes.
  auto broken = decode_key("\xe2" "a");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->key.kind, KeyKind::Unknown);
  // Only the lead byte goes, so the "a" is left for the next call.
  EXPECT_EQ(broken->used, 1u);
}

}  // namespace
}  // namespace vemo
