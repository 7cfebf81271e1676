/*
 * Reads vemo.json into a `Manifest`, checks it, and writes it back. `read_manifest` first has
 * `read_shape` settle the JSON types and required fields, then checks capabilities, grants, module
 * path and entrypoint, stopping at the first failure. `rewrite_manifest` goes through the old text
 * for the members that are not fields and splices them into fresh `write_manifest` output.
 * `DependencyTable` holds its entries in a vector for order and a hash index for lookup, which
 * `set` and `erase` must keep in step.
 */
#include "project/manifest.h"

#include <array>

#include "project/capability.h"
#include "project/json_fields.h"
#include "project/module_path.h"
#include "support/json_text.h"
#include "support/path_parts.h"
#include "support/utf8.h"

namespace vemo {

// The pointer goes into `entries_`, so a later `set` that adds a name, or an `erase`, may leave it
// dangling.
const DepSpec* DependencyTable::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void DependencyTable::set(std::string name, DepSpec spec) {
  // The index gets a copy of `name`, which is still to be moved into the entry. `entries_.size()`
  // is the position a new entry will take; for a known name nothing is inserted and `it` gives the
  // old position.
  auto [it, added] = index_.try_emplace(name, entries_.size());
  if (added) {
    entries_.emplace_back(std::move(name), std::move(spec));
  } else {
    entries_[it->second].second = std::move(spec);
  }
}

bool DependencyTable::erase(std::string_view name) {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) return false;
  // Read out before the next line makes `it` invalid.
  size_t at = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  // Entries behind the gap moved down by one: erasing the second of a, b, c leaves c at 1 while
  // the index still says 2.
  for (size_t i = at; i < entries_.size(); ++i) index_[entries_[i].first] = i;
  return true;
}

namespace {

// Each field's value is an index into `FIELD_NAMES` and a bit number in the mask from
// `read_named_fields`, so both lists must keep one order. A name left out of the array would still
// compile and leave an empty one at its end.
enum Field : size_t {
  kModule,
  kVersion,
  kEntrypoint,
  kCapabilities,
  kDependencies,
  kExports,
  kDescription,
  kAuthor,
  kLicense,
  kHomepage,
  kVemo,
  kFieldCount
};

constexpr std::array<std::string_view, kFieldCount> FIELD_NAMES = {
    "module", "version", "entrypoint", "capabilities", "dependencies", "exports",
    "description", "author", "license", "homepage", "vemo"};

// Null for the fields that are not optional texts, which `read_field` then handles by case.
std::optional<std::string>* optional_text(Manifest& m, size_t field) {
  switch (field) {
    case kModule: return &m.module;
    case kDescription: return &m.description;
    case kAuthor: return &m.author;
    case kLicense: return &m.license;
    case kHomepage: return &m.homepage;
    case kVemo: return &m.vemo;
    default: return nullptr;
  }
}

Expected<bool> read_dependencies(JsonCursor& c, DependencyTable& table) {
  return read_json_map(c, [&](std::string name) -> Expected<bool> {
    auto spec = read_dep_spec(c);
    if (!spec) return ErrorText{std::move(spec).error()};
    // A name given twice keeps its first position and takes the later spec.
    table.set(std::move(name), std::move(*spec));
    return true;
  });
}

Expected<bool> read_field(JsonCursor& c, Manifest& m, size_t field) {
  if (auto* text = optional_text(m, field)) {
    auto value = read_json_optional_string(c);
    if (!value) return ErrorText{std::move(value).error()};
    *text = std::move(*value);
    return true;
  }
  switch (field) {
    case kVersion:
    case kEntrypoint: {
      auto value = read_json_string(c);
      if (!value) return ErrorText{std::move(value).error()};
      (field == kVersion ? m.version : m.entrypoint) = std::move(*value);
      return true;
    }
    case kCapabilities:
    case kExports: {
      auto value = read_json_string_list(c);
      if (!value) return ErrorText{std::move(value).error()};
      (field == kCapabilities ? m.capabilities : m.exports) = std::move(*value);
      return true;
    }
    // Only `kDependencies` gets here: optional texts have returned above, and `read_named_fields`
    // passes no index past the names.
    default: return read_dependencies(c, m.dependencies);
  }
}

// The JSON shape: one object, the eleven fields with their types, no field twice,
// version and entrypoint present.
Expected<Manifest> read_shape(std::string_view text) {
  JsonCursor c(text);
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  if (*kind != JsonKind::Object) return c.invalid_type(*kind, "struct Manifest");
  Manifest m;
  auto seen = read_named_fields(c, FIELD_NAMES, [&](size_t field) { return read_field(c, m, field); });
  if (!seen) return ErrorText{std::move(seen).error()};
  // Checked before `finish`, while the cursor is at the closing brace that the error should point
  // to.
  if (!(*seen & (uint64_t{1} << kVersion))) return missing_field(c, "version");
  if (!(*seen & (uint64_t{1} << kEntrypoint))) return missing_field(c, "entrypoint");
  auto end = c.finish();
  if (!end) return ErrorText{std::move(end).error()};
  return m;
}

// Absolute, or climbing out through a ".." component.
bool leaves_package(std::string_view path) {
  return (!path.empty() && path[0] == '/') || !fold_path(path, {.parent = ParentStep::Refuse});
}

ErrorText manifest_error(std::string text) { return error_text("vemo.json: " + text); }

bool is_field(std::string_view key) {
  for (std::string_view name : FIELD_NAMES)
    if (name == key) return true;
  return false;
}

void indent(std::string& out, size_t depth) { out.append(2 * depth, ' '); }

// One value copied in the writer's layout, `depth` levels in. Numbers keep their text, so
// no digit is lost to a conversion; the cursor's nesting limit bounds the recursion.
Expected<bool> copy_value(JsonCursor& c, std::string& out, size_t depth) {
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  switch (*kind) {
    case JsonKind::Null: {
      auto read = c.read_null();
      if (!read) return read;
      out += "null";
      return true;
    }
    case JsonKind::Bool: {
      auto read = c.read_bool();
      if (!read) return read;
      // `read` itself tells success and `*read` the value, so a plain false is no failure.
      out += *read ? "true" : "false";
      return true;
    }
    case JsonKind::Number: {
      auto read = c.read_number();
      if (!read) return ErrorText{std::move(read).error()};
      out += read->text;
      return true;
    }
    case JsonKind::String: {
      std::string text;
      auto read = c.read_string(text);
      if (!read) return read;
      append_json_string(out, text);
      return true;
    }
    case JsonKind::Array:
    case JsonKind::Object: break;
  }
  const bool object = *kind == JsonKind::Object;
  auto opened = c.open();
  if (!opened) return opened;
  out += object ? '{' : '[';
  std::string key;
  // At depth 1, `[1,2]` puts 1 and 2 on lines of their own indented by four spaces, and the
  // bracket closes after two; an empty container stays on one line because `any` is still false.
  bool any = false;
  for (bool first = true;; first = false) {
    auto more = object ? c.next_key(first, key) : c.next_element(first);
    if (!more) return more;
    if (!*more) break;
    out += any ? ",\n" : "\n";
    any = true;
    indent(out, depth + 1);
    if (object) {
      append_json_string(out, key);
      out += ": ";
    }
    auto copied = copy_value(c, out, depth + 1);
    if (!copied) return copied;
  }
  if (any) {
    out += '\n';
    indent(out, depth);
  }
  out += object ? '}' : ']';
  return true;
}

// The members of `previous` that are not fields, each as ",\n  " and its text.
Expected<std::string> other_members(std::string_view previous) {
  JsonCursor c(previous);
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  if (*kind != JsonKind::Object) return c.invalid_type(*kind, "struct Manifest");
  auto opened = c.open();
  if (!opened) return ErrorText{std::move(opened).error()};
  std::string out;
  std::string key;
  for (bool first = true;; first = false) {
    auto more = c.next_key(first, key);
    if (!more) return ErrorText{std::move(more).error()};
    if (!*more) break;
    if (is_field(key)) {
      auto skipped = c.skip_value();
      if (!skipped) return ErrorText{std::move(skipped).error()};
      continue;
    }
    // The comma can lead because the text is spliced in behind a written member: version and
    // entrypoint are always there.
    out += ",\n";
    indent(out, 1);
    append_json_string(out, key);
    out += ": ";
    auto copied = copy_value(c, out, 1);
    if (!copied) return ErrorText{std::move(copied).error()};
  }
  auto end = c.finish();
  if (!end) return ErrorText{std::move(end).error()};
  return out;
}

}  // namespace

Expected<Manifest> read_manifest(std::string_view text) {
  auto read = read_shape(text);
  if (!read) return manifest_error(std::move(read).error());
  Manifest& m = *read;
  // Parsed only to be checked; the list keeps its texts as written.
  for (const std::string& cap : m.capabilities) {
    auto parsed = parse_capability(cap);
    if (!parsed) return manifest_error(std::move(parsed).error());
  }
  for (const auto& [name, spec] : m.dependencies) {
    // The short form has no grants; its text is left for `parse_dep_spec` to check.
    const auto* full = std::get_if<DepSpec::Full>(&spec.form);
    if (!full) continue;
    for (const std::string& grant : full->grant) {
      auto parsed = parse_capability(grant);
      if (!parsed) return manifest_error(std::move(parsed).error());
    }
  }
  if (m.module && !validate_module_path(*m.module)) return manifest_error(invalid_module_path_text(*m.module));
  // Blank counts as missing, but the trimming is for this test alone and the stored text keeps its
  // spaces.
  if (trim_whitespace(m.entrypoint).empty()) return manifest_error("entrypoint is required");
  if (leaves_package(m.entrypoint))
    return manifest_error("entrypoint '" + m.entrypoint + "' must be a relative path inside the package");
  return read;
}

std::string write_manifest(const Manifest& m) {
  JsonPrettyWriter w;
  auto text_member = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    w.key(key);
    w.string(*value);
  };
  auto list_member = [&](std::string_view key, const std::vector<std::string>& items) {
    // Leaving out an empty list loses nothing, since a missing one reads back as empty.
    if (items.empty()) return;
    w.key(key);
    w.begin_array();
    for (const std::string& item : items) {
      w.element();
      w.string(item);
    }
    w.end_array();
  };
  w.begin_object();
  text_member("module", m.module);
  w.key("version");
  w.string(m.version);
  w.key("entrypoint");
  w.string(m.entrypoint);
  list_member("capabilities", m.capabilities);
  if (!m.dependencies.empty()) {
    w.key("dependencies");
    w.begin_object();
    for (const auto& [name, spec] : m.dependencies) {
      w.key(name);
      write_dep_spec(w, spec);
    }
    w.end_object();
  }
  list_member("exports", m.exports);
  text_member("description", m.description);
  text_member("author", m.author);
  text_member("license", m.license);
  text_member("homepage", m.homepage);
  text_member("vemo", m.vemo);
  w.end_object();
  std::string out = w.take();
  out += '\n';
  return out;
}

Expected<std::string> rewrite_manifest(std::string_view previous, const Manifest& manifest) {
  // Fields of `previous` are dropped here, so one cleared in `manifest` does not come back from
  // the old text.
  auto others = other_members(previous);
  if (!others) return manifest_error(std::move(others).error());
  // Three characters from the end is just behind the last member, so the spliced text follows it
  // and the closing line break and brace stay last; with no other members the output is unchanged.
  std::string out = write_manifest(manifest);
  // The written object always ends in "\n}\n" after its last member.
  out.insert(out.size() - 3, *others);
  return out;
}

}  // namespace vemo
