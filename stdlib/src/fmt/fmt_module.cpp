/*
 * Pads, cuts, repeats and fills in text, and writes numbers with a fixed count of decimals. pad,
 * truncate and repeat read their arguments through text_and_count, which turns the first value
 * into text and refuses a missing or negative count. Padding and truncation count characters,
 * while the limit kMaxTextBytes counts bytes and is tested by pad and repeat before they build the
 * result.
 */
#include "fmt/fmt_module.h"

#include <cstring>
#include <string>
#include <utility>

#include "fmt/fixed_text.h"
#include "runtime/binary_op.h"
#include "runtime/value_text.h"
#include "native/exports.h"
#include "support/utf8.h"

namespace vemo {
namespace {

constexpr std::string_view kCount = "needs a non-negative integer";
constexpr std::string_view kTooLarge = "the result would be too large";
// Past this, a count of decimals is a mistake rather than a wish for precision.
constexpr int64_t kMaxFixedDigits = 65535;

// A String as it is; any other value as its display text.
std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : display_value(v); }

// The value and count of pad_left, pad_right, truncate and repeat.
struct TextAndCount {
  std::string text;
  uint64_t count;
};

Expected<TextAndCount> text_and_count(NativeCall& call) {
  if (!call.has(0)) return call.fail("missing argument");
  if (!call.has(1) || !call.arg(1).is_int() || call.arg(1).as_int() < 0) return call.fail(kCount);
  return TextAndCount{text_of(call.arg(0)), static_cast<uint64_t>(call.arg(1).as_int())};
}

Expected<Value> pad(NativeCall& call, const bool& on_left) {
  auto a = text_and_count(call);
  if (!a) return ErrorText{std::move(a).error()};
  const size_t chars = utf8_length(a->text);
  if (a->count <= chars) return Value::string(a->text);
  // Counted in characters, but a space is one byte, so the limit below can compare it with bytes.
  // "é1" padded to 5 has 2 characters in 3 bytes: 3 spaces, 6 bytes in all.
  const uint64_t fill = a->count - chars;
  if (fill > kMaxTextBytes - a->text.size()) return call.fail(kTooLarge);
  std::string out;
  out.reserve(a->text.size() + fill);
  if (!on_left) out += a->text;
  out.append(fill, ' ');
  if (on_left) out += a->text;
  return Value::string(out);
}

Expected<Value> truncate(NativeCall& call) {
  auto a = text_and_count(call);
  if (!a) return ErrorText{std::move(a).error()};
  // utf8_skip turns the count of characters into a byte offset, so the cut doesn't fall inside a
  // character.
  return Value::string(std::string_view(a->text).substr(0, utf8_skip(a->text, 0, a->count)));
}

Expected<Value> repeat(NativeCall& call) {
  auto a = text_and_count(call);
  if (!a) return ErrorText{std::move(a).error()};
  uint64_t total = 0;
  // The product is checked for overflow as well as size: 4 bytes taken 2^62 times wrap to 0, which
  // the limit alone would let through.
  if (__builtin_mul_overflow(a->text.size(), a->count, &total) || total > kMaxTextBytes) return call.fail(kTooLarge);
  char* w = nullptr;
  Value out = Value::string_to_fill(total, &w);
  // Empty text passes the size check with any count, so without this test the loop could spin for
  // up to 2^63 - 1 empty rounds.
  if (!a->text.empty())
    for (uint64_t i = 0; i < a->count; ++i, w += a->text.size()) std::memcpy(w, a->text.data(), a->text.size());
  return out;
}

Expected<Value> format(NativeCall& call) {
  auto tmpl = call.string(0, "a template string");
  if (!tmpl) return ErrorText{std::move(tmpl).error()};
  const std::string_view t = *tmpl;
  std::string out;
  out.reserve(t.size());
  size_t next = 1;
  size_t i = 0;
  while (i < t.size()) {
    const size_t brace = t.find("{}", i);
    if (brace == std::string_view::npos) break;
    out.append(t.substr(i, brace - i));
    // With no value left the braces stay: "{}-{}" with 7 alone gives "7-{}". Values beyond the
    // last braces are ignored.
    if (next < call.count()) {
      append_display(out, call.arg(next++));
    } else {
      out += "{}";
    }
    // Only the template is searched, so braces inside an inserted value stay as they are.
    i = brace + 2;
  }
  if (i < t.size()) out.append(t.substr(i));
  return Value::string(out);
}

Expected<Value> fixed(NativeCall& call) {
  if (!call.has(1) || !call.arg(1).is_int() || call.arg(1).as_int() < 0) return call.fail(kCount);
  const int64_t digits = call.arg(1).as_int();
  // Checked before the narrowing to uint32_t, which would change a large count.
  if (digits > kMaxFixedDigits) return call.fail("at most 65535 decimals can be written");
  const Value& n = call.arg(0);
  const auto places = static_cast<uint32_t>(digits);
  switch (n.tag()) {
    // An Int is written as its float, never rounded first: a large one would move.
    case Tag::Int: return Value::string(fixed_int_text(n.as_int(), places));
    case Tag::Float: return Value::string(fixed_float_text(n.as_float(), places));
    case Tag::Decimal: return Value::string(fixed_decimal_text(n.as_decimal(), places));
    default: return call.needs("a number, got " + std::string(type_name(n)));
  }
}

constexpr NativeTableRow<bool> kPads[] = {{"pad_left", true}, {"pad_right", false}};

}  // namespace

void module_init_fmt(ValueMap& exports) {
  ExportBuilder fmt(exports, "fmt");
  fmt.function("fixed", 2, fixed);
  fmt.function("format", 1, format);
  fmt.functions(kPads, 2, pad);
  fmt.function("truncate", 2, truncate);
  fmt.function("repeat", 2, repeat);
}

}  // namespace vemo
