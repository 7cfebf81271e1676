/*
 * Reads and writes Argon2 PHC strings. Parsing cuts the text at each `$`, then walks the fields in
 * order with one index: the variant, an optional version, optional parameters, salt and hash. It
 * gives nothing at the first field it cannot accept, and the bounds are checked last, on the
 * decoded values, so no caller gets a hash whose costs exceed them.
 */
#include "hash/phc_string.h"

#include <vector>

#include "support/base64.h"

namespace vemo {
namespace {

// Keeps empty parts, so n separators give n + 1 parts: "$a" gives "" and "a". The parts are views
// into `text` and live no longer than it does.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool identifier(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// A decimal without sign or leading zeros that fits 32 bits.
std::optional<uint32_t> decimal(std::string_view s) {
  // At most ten digits keep the sum far below 64-bit overflow; 4294967296 also has ten and is
  // refused by the range check after the loop.
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<std::string> b64(std::string_view s) {
  auto bytes = decode_base64_unpadded(s);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool read_params(std::string_view field, PhcHash& out) {
  bool seen_m = false, seen_t = false, seen_p = false, seen_keyid = false, seen_data = false;
  for (std::string_view pair : split(field, ',')) {
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view name = pair.substr(0, eq), value = pair.substr(eq + 1);
    if (!identifier(name) || value.empty() || value.size() > 64) return false;
    // Refuses a name given twice, so "m=8,m=16" fails instead of the last value winning.
    const auto number = [&](bool& seen, uint32_t& into) {
      auto v = decimal(value);
      if (seen || !v) return false;
      seen = true;
      into = *v;
      return true;
    };
    if (name == "m") {
      if (!number(seen_m, out.memory_kib)) return false;
    } else if (name == "t") {
      if (!number(seen_t, out.passes)) return false;
    } else if (name == "p") {
      if (!number(seen_p, out.lanes)) return false;
    } else if (name == "keyid") {
      // An identifier of the key the hash was made with; it takes no part in the hash.
      auto id = b64(value);
      if (seen_keyid || !id || id->size() > 8) return false;
      seen_keyid = true;
    } else if (name == "data") {
      auto data = b64(value);
      if (seen_data || !data || data->size() > 32) return false;
      seen_data = true;
      out.data = std::move(*data);
    } else {
      return false;
    }
  }
  return true;
}

// The bounds of Argon2 itself, and ours for strings that would cost too much.
bool acceptable(const PhcHash& h) {
  if (h.salt.size() < 8 || h.hash.size() < 10 || h.hash.size() > 64) return false;
  if (h.lanes < 1 || h.lanes > 0xffffff || h.passes < 1) return false;
  // Argon2 needs 8 KiB for each lane: with p=2, m=16 passes and m=15 does not.
  if (h.memory_kib < 8 * static_cast<uint64_t>(h.lanes)) return false;
  // The product is limited as well as its factors: m=131072 with t=8 gives exactly 1048576 and
  // passes, while t=9 is refused though both values are within their own limits.
  return h.memory_kib <= kMaxVerifyMemoryKib && h.passes <= kMaxVerifyPasses &&
         static_cast<uint64_t>(h.memory_kib) * h.passes <= kMaxVerifyWorkKib;
}

}  // namespace

std::optional<PhcHash> parse_phc(std::string_view text) {
  const std::vector<std::string_view> fields = split(text, '$');
  if (fields.size() < 2 || !fields[0].empty() || !identifier(fields[1])) return std::nullopt;
  PhcHash out;
  if (fields[1] == "argon2id") out.variant = Argon2Variant::ID;
  else if (fields[1] == "argon2i") out.variant = Argon2Variant::I;
  else if (fields[1] == "argon2d") out.variant = Argon2Variant::D;
  else return std::nullopt;
  // The next unread field. It never passes fields.size(), so the subtraction further down cannot
  // wrap. A string with version and parameters has six fields, counting the empty one before the
  // first `$`, and reaches the salt at 4.
  size_t at = 2;
  if (at < fields.size() && fields[at].substr(0, 2) == "v=") {
    auto version = decimal(fields[at].substr(2));
    if (!version || (*version != 16 && *version != 19)) return std::nullopt;
    out.version = *version;
    ++at;
  }
  // Unpadded Base64 has no `=`, so a field that holds one cannot be the salt; this is how left-out
  // parameters are noticed.
  if (at < fields.size() && fields[at].find('=') != std::string_view::npos) {
    if (!read_params(fields[at], out)) return std::nullopt;
    ++at;
  }
  // Then the salt and the hash, and nothing after them.
  if (fields.size() - at != 2) return std::nullopt;
  const std::string_view salt = fields[at], hash = fields[at + 1];
  // Counted in Base64 characters; acceptable() checks the least number of decoded bytes.
  if (salt.size() < 4 || salt.size() > 64) return std::nullopt;
  auto salt_bytes = b64(salt);
  auto hash_bytes = b64(hash);
  if (!salt_bytes || !hash_bytes) return std::nullopt;
  out.salt = std::move(*salt_bytes);
  out.hash = std::move(*hash_bytes);
  if (!acceptable(out)) return std::nullopt;
  return out;
}

std::string format_phc(const PhcHash& h) {
  // Indexed by the enum's value, so the order must follow D = 0, I = 1, ID = 2.
  static constexpr const char* kNames[] = {"argon2d", "argon2i", "argon2id"};
  return std::string("$") + kNames[static_cast<int>(h.variant)] + "$v=" + std::to_string(h.version) +
         "$m=" + std::to_string(h.memory_kib) + ",t=" + std::to_string(h.passes) + ",p=" + std::to_string(h.lanes) +
         "$" + encode_base64(h.salt, Base64Form::Unpadded) + "$" + encode_base64(h.hash, Base64Form::Unpadded);
}

}  // namespace vemo
