/*
 * Reads, writes and checks dependency entries, which are either one "path@version" string or an
 * object with path, version and optional grants. read_dep_spec looks only at the JSON shape and
 * keeps the texts as they are; parse_dep_spec later splits the short form and validates the
 * content, so a blank version passes the first and fails the second. The readers consume a whole
 * value even when its shape is wrong, which keeps the cursor in step with the input.
 */
#include "project/dep_spec.h"

#include <optional>

#include "project/module_path.h"
#include "support/json_text.h"
#include "support/utf8.h"

namespace vemo {

Expected<ParsedDep> parse_dep_spec(const DepSpec& spec) {
  if (const auto* full = std::get_if<DepSpec::Full>(&spec.form)) {
    if (trim_whitespace(full->version).empty()) return error_text("dependency: 'version' is required");
    if (!validate_module_path(full->path)) return error_text("dependency: " + invalid_module_path_text(full->path));
    return ParsedDep{full->path, full->version, full->grant};
  }
  const std::string& text = std::get<DepSpec::Short>(spec.form).text;
  // Splits at the last '@', so "a@b@v1" gives path "a@b" and version "v1". An '@' at either end
  // would leave one half empty and is refused below.
  size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) {
    return error_text("dependency '" + text + "': expected \"path@version\" (e.g. \"" + std::string(CODE_HOST) +
                      "/owner/repo@v1.2.0\")");
  }
  std::string path = text.substr(0, at);
  if (!validate_module_path(path)) return error_text("dependency: " + invalid_module_path_text(path));
  // The short form has no place for grants, so the list is empty.
  return ParsedDep{std::move(path), text.substr(at + 1), {}};
}

namespace {

// The elements of a "grant" array; one that is not a string clears `matches`.
Expected<bool> read_grants(JsonCursor& c, std::vector<std::string>& grant, bool& matches) {
  auto opened = c.open();
  if (!opened) return opened;
  for (bool first = true;; first = false) {
    auto more = c.next_element(first);
    if (!more) return more;
    // True means only that the array was read to its end; whether its elements fitted is reported
    // through `matches`.
    if (!*more) return true;
    auto kind = c.peek();
    if (!kind) return ErrorText{std::move(kind).error()};
    if (matches && *kind == JsonKind::String) {
      auto read = c.read_string(grant.emplace_back());
      if (!read) return read;
      continue;
    }
    // After the first misfit the remaining elements are skipped, not stored. Strings already in
    // `grant` stay there, but the caller drops the whole record.
    matches = false;
    auto skipped = c.skip_value();
    if (!skipped) return skipped;
  }
}

// Reads an object as the full form. A member of the wrong type, a repeated one or a
// missing one makes the object no full form, but it is still read to its end so that
// syntax errors keep their own messages.
Expected<bool> read_full_form(JsonCursor& c, DepSpec::Full& full) {
  // Has three outcomes: an error for broken JSON, false for a well-formed object that is not the
  // full form, and true once `full` is filled.
  auto opened = c.open();
  if (!opened) return opened;
  bool matches = true;
  bool seen_grant = false;
  std::optional<std::string> path, version;
  std::string key;
  for (bool first = true;; first = false) {
    auto more = c.next_key(first, key);
    if (!more) return more;
    if (!*more) break;
    std::optional<std::string>* text_field = key == "path" ? &path : key == "version" ? &version : nullptr;
    // An empty optional means the key has not been seen yet. A second "path" fails this test and
    // reaches the repeated-key branch.
    if (matches && text_field && !*text_field) {
      auto kind = c.peek();
      if (!kind) return ErrorText{std::move(kind).error()};
      if (*kind == JsonKind::String) {
        std::string text;
        auto read = c.read_string(text);
        if (!read) return read;
        *text_field = std::move(text);
        continue;
      }
      matches = false;
    } else if (matches && key == "grant" && !seen_grant) {
      seen_grant = true;
      auto kind = c.peek();
      if (!kind) return ErrorText{std::move(kind).error()};
      if (*kind == JsonKind::Array) {
        auto read = read_grants(c, full.grant, matches);
        if (!read) return read;
        continue;
      }
      matches = false;
    } else if (text_field || key == "grant") {
      matches = false;  // repeated
    }
    // Shared by misfits, repeats and unknown keys. An unknown key leaves `matches` alone, so extra
    // members are tolerated.
    auto skipped = c.skip_value();
    if (!skipped) return skipped;
  }
  // A missing grant is acceptable, whereas path and version must both have been read.
  if (!matches || !path || !version) return false;
  full.path = std::move(*path);
  full.version = std::move(*version);
  return true;
}

}  // namespace

Expected<DepSpec> read_dep_spec(JsonCursor& c) {
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  if (*kind == JsonKind::String) {
    std::string text;
    auto read = c.read_string(text);
    if (!read) return ErrorText{std::move(read).error()};
    return DepSpec{DepSpec::Short{std::move(text)}};
  }
  if (*kind == JsonKind::Object) {
    DepSpec::Full full;
    auto read = read_full_form(c, full);
    if (!read) return ErrorText{std::move(read).error()};
    // `!read` above tests for an error, `*read` for a match; an object that does not match falls
    // through to the shared failure below.
    if (*read) return DepSpec{std::move(full)};
  } else {
    auto skipped = c.skip_value();
    if (!skipped) return ErrorText{std::move(skipped).error()};
  }
  return c.fail_here("data did not match any variant of untagged enum DepSpec");
}

void write_dep_spec(JsonPrettyWriter& w, const DepSpec& spec) {
  if (const auto* short_form = std::get_if<DepSpec::Short>(&spec.form)) {
    w.string(short_form->text);
    return;
  }
  const auto& full = std::get<DepSpec::Full>(spec.form);
  w.begin_object();
  w.key("path");
  w.string(full.path);
  w.key("version");
  w.string(full.version);
  // An empty grant list is left out, and reading the result back gives an empty list again.
  if (!full.grant.empty()) {
    w.key("grant");
    w.begin_array();
    for (const std::string& g : full.grant) {
      w.element();
      w.string(g);
    }
    w.end_array();
  }
  w.end_object();
}

}  // namespace vemo
