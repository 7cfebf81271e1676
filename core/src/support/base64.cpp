/*
 * Converts bytes to base64 and back, with one encoder for all forms and three decoders that differ
 * in what they accept. The lenient decoder drops white space and trailing padding, then feeds
 * symbols through a bit accumulator. The strict one demands correct padding and the unpadded one
 * refuses any; both decode whole groups with decode_quad and the remainder with decode_tail. Bad
 * input comes back as an error text, which for the latter two mostly names the byte and its
 * offset.
 */
#include "support/base64.h"

#include <array>
#include "support/utf8.h"

namespace vemo {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from the standard alphabet in the last two symbols only.
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Cannot be mistaken for a symbol's value, as those end at 63.
constexpr uint8_t kInvalid = 0xff;

// The decoders read the standard alphabet only.
constexpr std::array<uint8_t, 256> kValues = [] {
  // Whatever is not among the 64 symbols stays kInvalid, including "=", "-" and "_". The loop
  // stops before the string's terminating zero.
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kStandard[i])] = i;
  return t;
}();

// The cast matters where char is signed: a byte above 127 would otherwise index before the table.
uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

// The byte shows as its number, so "=" at offset 3 reads "Invalid symbol 61, offset 3."
ErrorText invalid_symbol(size_t offset, char c) {
  return error_text("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                    std::to_string(offset) + ".");
}

// Appends the bytes of one whole group of four symbols, or names its first bad one.
Expected<bool> decode_quad(std::string_view text, size_t at, std::string& out) {
  // The caller guarantees four characters from `at`. "TWFu" has the values 19, 22, 5, 46, which
  // join into the 24 bits 0x4D616E, "Man". Nothing is appended until all four are known to be
  // good.
  uint32_t n = 0;
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t v = value_of(text[at + k]);
    if (v == kInvalid) return invalid_symbol(at + k, text[at + k]);
    n = n << 6 | v;
  }
  out += static_cast<char>(n >> 16);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
  return true;
}

// The symbols of the last group (and for unpadded text, what follows the whole groups):
// 2 or 3 symbols give 1 or 2 bytes whose unused low bits must be zero.
Expected<bool> decode_tail(std::string_view text, size_t at, size_t symbols, std::string& out) {
  // Symbols are not checked here, so callers must do it first: a kInvalid value would spill into
  // its neighbours' bits.
  uint32_t n = 0;
  for (size_t k = 0; k < symbols; ++k) n = n << 6 | value_of(text[at + k]);
  // Two symbols carry 12 bits: 1 byte and 4 spare bits. Three carry 18: 2 bytes and 2 spare.
  const size_t bytes = symbols * 6 / 8;
  const size_t spare_bits = symbols * 6 - bytes * 8;
  // "TQ" joins to 0x4D0 and gives "M"; "TR" joins to 0x4D1 and is refused, as it would otherwise
  // be a second spelling of the same byte.
  if ((n & ((1u << spare_bits) - 1)) != 0) {
    const size_t last = at + symbols - 1;
    return error_text("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                      ", offset " + std::to_string(last) + ".");
  }
  n >>= spare_bits;
  for (size_t k = bytes; k > 0; --k) out += static_cast<char>((n >> (8 * (k - 1))) & 0xff);
  return true;
}

}  // namespace

std::string encode_base64(std::string_view bytes, Base64Form form) {
  const char* alphabet = form == Base64Form::UrlUnpadded ? kUrlSafe : kStandard;
  std::string out;
  // The padded length, an upper bound for the unpadded form: 4 bytes reserve 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through unsigned char keeps bytes above 127 from sign-extending into the other bits of
  // the group.
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One or two bytes remain, and the absent ones count as zero. "M" gives "TQ", plus "==" in the
  // padded form.
  if (const size_t left = bytes.size() - i; left > 0) {
    const uint32_t n = b(i) << 16 | (left == 2 ? b(i + 1) << 8 : 0);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    if (left == 2) out += alphabet[(n >> 6) & 63];
    if (form == Base64Form::Padded) out.append(3 - left, '=');
  }
  return out;
}

// The amount of trailing padding does not matter: "TQ", "TQ=" and "TQ==" all give "M". Leftover
// low bits are dropped without a check, unlike in decode_tail.
Expected<std::string> decode_base64(std::string_view text) {
  std::string chars;
  chars.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') chars += c;
  while (!chars.empty() && chars.back() == '=') chars.pop_back();
  if (chars.find('=') != std::string::npos) return error_text("invalid base64: '=' padding in the middle");
  // A single leftover symbol has 6 bits, too few for a byte.
  if (chars.size() % 4 == 1) return error_text("invalid base64 length");
  std::string out;
  out.reserve(chars.size() * 3 / 4);
  // Only the low `bits` bits of `acc` are still pending, at most 12 at a time; older ones shift
  // out of the top harmlessly.
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : chars) {
    const uint8_t v = value_of(static_cast<char>(c));
    if (v == kInvalid) {
      // The offending byte shows as the Latin-1 character of its value.
      std::string shown;
      append_utf8(shown, c);
      return error_text("invalid base64 character '" + shown + "'");
    }
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

Expected<std::string> decode_base64_strict(std::string_view text) {
  const size_t n = text.size();
  const size_t rem = n % 4;
  // A lone character past the whole groups that no group could hold is named before
  // anything else; a "=" there may belong to padding that began earlier.
  if (rem == 1 && text[n - 1] != '=' && value_of(text[n - 1]) == kInvalid) return invalid_symbol(n - 1, text[n - 1]);
  // Every group but the last is whole and holds no padding.
  const size_t body = n < 4 ? 0 : n - rem - (rem == 0 ? 4 : 0);
  std::string out;
  out.reserve(n / 4 * 3 + 3);
  // `body` leaves the last group, full or partial, to the scan below: 8 characters give 4, and 10
  // give 8. A "=" inside the body fails as an invalid symbol.
  for (size_t at = 0; at < body; at += 4) {
    auto ok = decode_quad(text, at, out);
    if (!ok) return ErrorText{std::move(ok).error()};
  }
  size_t symbols = 0, padding = 0, first_pad = 0;
  for (size_t k = body; k < n; ++k) {
    const char c = text[k];
    if (c == '=') {
      // A group needs two symbols before padding can start.
      if (k - body < 2) return invalid_symbol(k, c);
      if (padding++ == 0) first_pad = k;
      continue;
    }
    // A symbol after padding puts the blame on the first "=": "TQ=A" reports offset 2.
    if (padding > 0) return invalid_symbol(first_pad, '=');
    if (value_of(c) == kInvalid) return invalid_symbol(k, c);
    ++symbols;
  }
  // "TWFuT" ends here with length 5. Empty text passes and decodes to nothing.
  if (n > 0 && symbols < 2) return error_text("Invalid input length: " + std::to_string(body + symbols));
  // "TQ" and "TQ=" both fail here; only "TQ==" fills the group.
  if ((symbols + padding) % 4 != 0) return error_text("Invalid padding");
  if (symbols == 4) {
    auto ok = decode_quad(text, body, out);
    if (!ok) return ErrorText{std::move(ok).error()};
  } else if (symbols > 0) {
    auto ok = decode_tail(text, body, symbols, out);
    if (!ok) return ErrorText{std::move(ok).error()};
  }
  return out;
}

// "=" has no special meaning here and is reported as an invalid symbol.
Expected<std::string> decode_base64_unpadded(std::string_view text) {
  const size_t whole = text.size() / 4 * 4, left = text.size() - whole;
  // The length is judged before any symbol is looked at.
  if (left == 1) return error_text("Invalid input length: " + std::to_string(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  for (size_t at = 0; at < whole; at += 4) {
    auto ok = decode_quad(text, at, out);
    if (!ok) return ErrorText{std::move(ok).error()};
  }
  // Does the check that decode_tail relies on.
  for (size_t k = whole; k < text.size(); ++k)
    if (value_of(text[k]) == kInvalid) return invalid_symbol(k, text[k]);
  if (left > 0) {
    auto ok = decode_tail(text, whole, left, out);
    if (!ok) return ErrorText{std::move(ok).error()};
  }
  return out;
}

}  // namespace vemo
