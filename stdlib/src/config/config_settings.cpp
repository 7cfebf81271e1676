/*
 * Resolves each spec entry by laying its sources over one another, weakest first: the default,
 * then the file's value, then the environment's text, so the last one present wins. File values
 * are taken as they are, while environment text goes through env_text and convert, where the
 * default's tag picks the parser. A malformed entry or a failed conversion ends the work at once,
 * but missing required keys are collected and reported together.
 */
#include "config/config_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/env.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Just a boolean true sets a flag: an absent key, 1 or "true" counts as unset. The tag is tested
// before as_bool reads the value.
bool flag_set(const ValueMap& entry, std::string_view key) {
  const Value* v = entry.find(key);
  return v != nullptr && v->is(Tag::Bool) && v->as_bool();
}

// The variable's text; none when the entry names none, or it is unset or not UTF-8.
std::optional<std::string> env_text(const ValueMap& entry) {
  const Value* name = entry.find("env");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  auto text = env_get(std::string(name->as_string()));
  if (!text || !*text || !utf8_valid(**text)) return std::nullopt;
  return std::move(**text);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes beyond ASCII can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks and case are ignored, so " Yes " is true. Empty or blank text is false, and other words,
// such as "2", give no value.
std::optional<bool> parse_bool(std::string_view text) {
  std::string word = ascii_lower(trim_whitespace(text));
  if (word == "true" || word == "1" || word == "yes" || word == "on") return true;
  if (word == "false" || word == "0" || word == "no" || word == "off" || word.empty()) return false;
  return std::nullopt;
}

std::optional<int64_t> parse_int(std::string_view text) {
  text = trim_whitespace(text);
  // from_chars takes a "-" of its own but no "+", and no second sign after one.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // Without this test "+-5" would lose its plus and be read as -5.
    if (text.empty() || !is_digit(text[0])) return std::nullopt;
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The error code covers text without digits and values beyond 64 bits; the end pointer catches
  // leftovers, as in "80x", where reading stops at the x.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// [sign] (inf | infinity | nan | digits [. digits] [e [sign] digits]), a lone "." refused.
bool float_shaped(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::string word = ascii_lower(text.substr(i));
  if (word == "inf" || word == "infinity" || word == "nan") return true;
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Leftover text fails here: "0x10" stops at the x, though strtod would read it as 16.
  return i == text.size();
}

std::optional<double> parse_float(std::string_view text) {
  text = trim_whitespace(text);
  if (!float_shaped(text)) return std::nullopt;
  // strtod reads every shape allowed above, rounds out-of-range magnitudes to infinity or
  // zero as the type does, and the process never leaves the "C" locale.
  std::string copy(text);
  // The end pointer can be dropped because float_shaped has already matched the whole text.
  return std::strtod(copy.c_str(), nullptr);
}

// The environment's text as a value of the default's kind.
Expected<Value> convert(const std::string& text, const Value* def, bool secret) {
  auto refused = [&](std::string_view what) {
    std::string shown = secret ? std::string(kSecretPlaceholder) : text;
    return error_text("config: '" + shown + "' is not " + std::string(what));
  };
  // Without a default there is no kind to aim for, so the text is kept untrimmed.
  if (def == nullptr) return Value::string(text);
  switch (def->tag()) {
    case Tag::Bool: {
      auto b = parse_bool(text);
      if (!b) return refused("a boolean");
      return Value::boolean(*b);
    }
    case Tag::Int: {
      auto n = parse_int(text);
      if (!n) return refused("an integer");
      return Value::integer(*n);
    }
    case Tag::Float: {
      auto d = parse_float(text);
      if (!d) return refused("a number");
      return Value::floating(*d);
    }
    default: return Value::string(text);
  }
}

std::string missing_text(const std::vector<std::string>& missing) {
  std::string out = missing.size() == 1 ? "config: missing required key: " : "config: missing required keys: ";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) out += ", ";
    out += missing[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> secret_keys(const ValueMap& spec) {
  std::vector<std::string> keys;
  // An entry that is not a map is skipped here; resolve_settings reports it later.
  for (const ValueMap::Entry& e : spec)
    if (e.value.is_map() && flag_set(e.value.as_map(), "secret")) keys.push_back(e.key);
  return keys;
}

Expected<Value> resolve_settings(const ValueMap& spec, const ValueMap* file) {
  std::vector<const ValueMap::Entry*> keys;
  keys.reserve(spec.size());
  for (const ValueMap::Entry& e : spec) keys.push_back(&e);
  // Sorting makes the first fault reported, and the order of the missing keys, independent of the
  // spec's own order.
  std::sort(keys.begin(), keys.end(), [](const ValueMap::Entry* a, const ValueMap::Entry* b) { return a->key < b->key; });

  ValueMap result;
  std::vector<std::string> missing;
  for (const ValueMap::Entry* e : keys) {
    if (!e->value.is_map())
      return error_text("config: spec for '" + e->key + "' must be a map like { default: .., env: .. }");
    const ValueMap& entry = e->value.as_map();
    const bool secret = flag_set(entry, "secret");
    const Value* def = entry.find("default");
    std::optional<Value> value;
    if (def != nullptr) value = *def;
    if (file != nullptr) {
      // A null in the file still counts as a value: it replaces the default and satisfies
      // "required".
      if (const Value* v = file->find(e->key)) value = *v;
    }
    if (auto text = env_text(entry)) {
      auto converted = convert(*text, def, secret);
      if (!converted) return ErrorText{std::move(converted).error()};
      value = std::move(*converted);
    }
    if (!value) {
      if (flag_set(entry, "required")) {
        std::string item = "'" + e->key + "'";
        const Value* env = entry.find("env");
        // For example, 'port' (set APP_PORT).
        if (env != nullptr && env->is_string()) item += " (set " + std::string(env->as_string()) + ")";
        missing.push_back(std::move(item));
        continue;
      }
      value = Value::null();
    }
    // The secret wrapper goes on last, so it covers the value whichever source gave it, null
    // included.
    result.set(e->key, secret ? Value::secret(std::move(*value)) : std::move(*value));
  }
  if (!missing.empty()) return error_text(missing_text(missing));
  return Value::map(std::move(result));
}

}  // namespace vemo
