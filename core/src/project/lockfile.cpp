/*
 * Turns lock file text into a `Lockfile` and back. `parse_lockfile_text` runs one cursor down
 * through `read_lock`, `read_packages` and `read_entry`, and the first error travels up to get its
 * "vemo.lock: " prefix there. A record may be an object or an array of its fields in order; both
 * forms go through the same per-field reader, which takes the field's index. Writing gives the
 * object form, so a file in array form changes layout when saved.
 */
#include "project/lockfile.h"

#include <charconv>

#include "project/json_fields.h"
#include "support/files.h"
#include "support/json_text.h"
#include "support/replace_file.h"
#include "support/utf8.h"

namespace vemo {
namespace {

ErrorText invalid_length(const JsonCursor& c, size_t length, std::string_view expected) {
  return c.fail_here("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// A record given as an array of its fields: `read_element` reads the field at an index;
// at least `required` and at most `count` elements.
template <class ReadElement>
Expected<bool> read_positional(JsonCursor& c, size_t required, size_t count, std::string_view expected,
                               ReadElement read_element) {
  auto opened = c.open();
  if (!opened) return opened;
  size_t length = 0;
  for (bool first = true;; first = false) {
    auto more = c.next_element(first);
    if (!more) return more;
    if (!*more) break;
    // Surplus elements are skipped yet still counted, so five elements for a `LockEntry` are
    // reported as "invalid length 5" rather than stopping at the fourth.
    auto read = length < count ? read_element(length) : c.skip_value();
    if (!read) return read;
    ++length;
  }
  if (length < required || length > count) return invalid_length(c, length, expected);
  return true;
}

Expected<uint32_t> read_u32(JsonCursor& c) {
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  if (*kind != JsonKind::Number) return c.invalid_type(*kind, "u32");
  auto number = c.read_number();
  if (!number) return ErrorText{std::move(number).error()};
  std::string text(number->text);
  if (!number->integral) return c.fail_here("invalid type: floating point `" + text + "`, expected u32");
  // `from_chars` takes no minus sign for an unsigned type, so "-0", an integer equal to zero,
  // needs this case; "-1" goes on and is refused below.
  if (text == "-0") return 0u;
  uint32_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Covers both a value out of range, such as 4294967296, and text with a part left unread.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    return c.fail_here("invalid value: integer `" + text + "`, expected u32");
  return value;
}

// An object of string values; a name given twice keeps the later value.
Expected<bool> read_text_map(JsonCursor& c, std::map<std::string, std::string>& out) {
  return read_json_map(c, [&](std::string name) -> Expected<bool> {
    auto value = read_json_string(c);
    if (!value) return ErrorText{std::move(value).error()};
    out.insert_or_assign(std::move(name), std::move(*value));
    return true;
  });
}

// `field` is an index into `kFields` of `read_entry` and also a position in the array form, so the
// two orders must stay the same: 0 is source, 1 version, 2 dependencies.
Expected<bool> read_entry_field(JsonCursor& c, LockEntry& entry, size_t field) {
  if (field == 2) return read_text_map(c, entry.dependencies);
  auto text = read_json_string(c);
  if (!text) return ErrorText{std::move(text).error()};
  (field == 0 ? entry.source : entry.version) = std::move(*text);
  return true;
}

Expected<LockEntry> read_entry(JsonCursor& c) {
  static constexpr std::string_view kFields[] = {"source", "version", "dependencies"};
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  LockEntry entry;
  if (*kind == JsonKind::Array) {
    // An entry of two elements is complete and has no dependencies; one element is too few.
    auto read = read_positional(c, 2, 3, "struct LockEntry with 3 elements",
                                [&](size_t field) { return read_entry_field(c, entry, field); });
    if (!read) return ErrorText{std::move(read).error()};
    return entry;
  }
  if (*kind != JsonKind::Object) return c.invalid_type(*kind, "struct LockEntry");
  auto seen = read_named_fields(c, kFields, [&](size_t field) { return read_entry_field(c, entry, field); });
  if (!seen) return ErrorText{std::move(seen).error()};
  // Bit 0 stands for source and bit 1 for version. Bit 2 is not asked for: without dependencies
  // the map stays empty.
  if (!(*seen & 1)) return missing_field(c, "source");
  if (!(*seen & 2)) return missing_field(c, "version");
  return entry;
}

Expected<bool> read_packages(JsonCursor& c, std::map<std::string, LockEntry>& packages) {
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  if (*kind != JsonKind::Object) return c.invalid_type(*kind, "a map");
  auto opened = c.open();
  if (!opened) return opened;
  std::string module;
  for (bool first = true;; first = false) {
    auto more = c.next_key(first, module);
    if (!more) return more;
    if (!*more) return true;
    auto entry = read_entry(c);
    if (!entry) return ErrorText{std::move(entry).error()};
    // A module given twice keeps the later entry whole; dependencies of the earlier one are not
    // merged in.
    packages.insert_or_assign(std::move(module), std::move(*entry));
  }
}

Expected<bool> read_lock_field(JsonCursor& c, Lockfile& lock, size_t field) {
  if (field == 1) return read_packages(c, lock.packages);
  auto version = read_u32(c);
  if (!version) return ErrorText{std::move(version).error()};
  lock.version = *version;
  return true;
}

Expected<Lockfile> read_lock(JsonCursor& c) {
  static constexpr std::string_view kFields[] = {"version", "packages"};
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  Lockfile lock;
  if (*kind == JsonKind::Array) {
    // `[1]` is a full lock: version 1 and no packages.
    auto read = read_positional(c, 1, 2, "struct Lockfile with 2 elements",
                                [&](size_t field) { return read_lock_field(c, lock, field); });
    if (!read) return ErrorText{std::move(read).error()};
    return lock;
  }
  if (*kind != JsonKind::Object) return c.invalid_type(*kind, "struct Lockfile");
  auto seen = read_named_fields(c, kFields, [&](size_t field) { return read_lock_field(c, lock, field); });
  if (!seen) return ErrorText{std::move(seen).error()};
  if (!(*seen & 1)) return missing_field(c, "version");
  return lock;
}

}  // namespace

Expected<Lockfile> parse_lockfile_text(std::string_view text) {
  JsonCursor c(text);
  auto lock = read_lock(c);
  if (lock) {
    // Asked only after a good read, so an error inside the lock is reported ahead of one about
    // what follows it.
    auto end = c.finish();
    if (!end) return error_text("vemo.lock: " + std::move(end).error());
    return lock;
  }
  return error_text("vemo.lock: " + std::move(lock).error());
}

Expected<Lockfile> read_lockfile(const std::string& path) {
  auto bytes = read_regular_file(path);
  // Only a file that gives no usable text counts as an empty lock; text that fails to parse is an
  // error, so a damaged lock is not mistaken for a project without packages.
  if (!bytes || !utf8_valid(*bytes)) return Lockfile{};
  return parse_lockfile_text(*bytes);
}

std::string lockfile_text(const Lockfile& lock) {
  JsonPrettyWriter w;
  w.begin_object();
  w.key("version");
  w.number(lock.version);
  w.key("packages");
  w.begin_object();
  // Both maps iterate in key order, so equal locks give equal text whatever order their source
  // file had.
  for (const auto& [module, entry] : lock.packages) {
    w.key(module);
    w.begin_object();
    w.key("source");
    w.string(entry.source);
    w.key("version");
    w.string(entry.version);
    // Written even when the map is empty, so each entry has the same three keys.
    w.key("dependencies");
    w.begin_object();
    for (const auto& [name, value] : entry.dependencies) {
      w.key(name);
      w.string(value);
    }
    w.end_object();
    w.end_object();
  }
  w.end_object();
  w.end_object();
  std::string out = w.take();
  out += '\n';
  return out;
}

Expected<bool> write_lockfile(const Lockfile& lock, const std::string& path) {
  auto written = replace_file(path, lockfile_text(lock));
  if (!written) return error_text("vemo.lock: can't write: " + std::move(written).error());
  return true;
}

}  // namespace vemo
