/*
 * Turns the vemo.json beside a script into environment variables and script defaults.
 * apply_manifest reads the file, has parse_run_manifest check all of it into a RunManifest, and
 * only then touches the process: first the variables, then the defaults. The top-level key
 * "environment" goes through collect_environment, and every other key becomes a default. Errors
 * travel back as text for the caller to print.
 */
#include "run_manifest.h"

#include <cerrno>
#include <filesystem>

#include "lexer/identifier.h"
#include "runtime/builtins/json_codec.h"
#include "native/script_state.h"
#include "support/env.h"
#include "support/files.h"

namespace vemo {
namespace {

constexpr std::string_view kManifestName = "vemo.json";

// The text a variable takes from a value; none for a value a variable cannot hold.
std::optional<std::string> variable_text(const Value& v) {
  // Numbers take their JSON text, so 8080 becomes "8080"; null, arrays and objects reach the
  // default case and are refused by the caller.
  switch (v.tag()) {
    case Tag::String:
      return std::string(v.as_string());
    case Tag::Bool:
      return std::string(v.as_bool() ? "true" : "false");
    case Tag::Int:
    case Tag::Float:
    case Tag::Decimal:
      return value_to_json_text(v);
    default:
      return std::nullopt;
  }
}

Expected<bool> collect_environment(const Value& env, RunManifest& manifest) {
  if (!env.is_map()) return error_text("vemo.json: 'environment' must be an object of name/value pairs");
  for (const auto* entry : env.as_map().sorted_entries()) {
    if (!is_identifier(entry->key))
      return error_text("vemo.json: environment '" + entry->key +
          "' is not a usable variable name - it must be letters, digits and underscores, not starting "
          "with a digit");
    auto text = variable_text(entry->value);
    if (!text)
      return error_text(
          "vemo.json: environment '" + entry->key + "' must be a string, number or boolean");
    // The C library would cut the value at the NUL and set something else than was written.
    if (text->find('\0') != std::string::npos)
      return error_text("vemo.json: environment '" + entry->key +
          "' holds a NUL character, which an environment variable cannot carry");
    manifest.environment.emplace_back(entry->key, std::move(*text));
  }
  // The value carries no information; the caller looks only for an error.
  return true;
}

}  // namespace

std::string manifest_path_for(const std::string& script_path) {
  std::filesystem::path dir = std::filesystem::path(script_path).parent_path();
  // "run.vemo" gives "vemo.json", while "app/run.vemo" gives "app/vemo.json".
  if (dir.empty()) return std::string(kManifestName);
  return (dir / kManifestName).string();
}

Expected<RunManifest> parse_run_manifest(std::string_view text) {
  auto parsed = parse_json_value(text);
  if (!parsed) return error_text("vemo.json: invalid JSON: " + parsed.error());
  if (!parsed->is_map()) return error_text("vemo.json: expected a JSON object at the top level");
  RunManifest manifest;
  for (const auto* entry : parsed->as_map().sorted_entries()) {
    if (entry->key == "environment") {
      auto collected = collect_environment(entry->value, manifest);
      if (!collected) return error_text(collected.error());
      // Skipping the rest keeps "environment" itself out of the defaults.
      continue;
    }
    if (!is_identifier(entry->key))
      return error_text("vemo.json: '" + entry->key +
          "' is not a usable key - every key is read as defaults.<name>, so it must be a valid "
          "identifier: letters, digits and underscores, not starting with a digit");
    manifest.defaults.set(entry->key, entry->value);
  }
  return manifest;
}

Expected<bool> apply_manifest(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw: a path that cannot be examined counts as having no
  // manifest, and false is a success that applied nothing.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto text = read_text_file(path);
  if (!text) return error_text("vemo.json: can't read " + path + ": " + text.error());
  auto manifest = parse_run_manifest(*text);
  if (!manifest) return error_text(manifest.error());
  // Parsing has finished by now, so a bad entry late in the file is reported before the first
  // variable is set.
  for (const auto& [name, value] : manifest->environment) {
    auto set = env_set(name, value);
    if (!set) return error_text("vemo.json: " + set.error());
  }
  set_manifest_defaults(std::move(manifest->defaults));
  return true;
}

}  // namespace vemo
