#include "config/config_file.h"

#include <cctype>
#include <string_view>
#include <utility>

#include "config/config_settings.h"
#include "format/text_file.h"
#include "interpreter/builtins/json_codec.h"
#include "interpreter/outcome.h"
#include "toml/toml_module.h"
#include "yaml/yaml_module.h"

namespace vemo {
namespace {

enum class Format { Toml, Yaml, Json, Unknown };

Format format_of(std::string_view path) {
  if (path.ends_with(".toml")) return Format::Toml;
  if (path.ends_with(".yaml") || path.ends_with(".yml")) return Format::Yaml;
  if (path.ends_with(".json")) return Format::Json;
  return Format::Unknown;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Each stretch in single quotes ("saw 'x'"), the quotes kept; an apostrophe inside a word
// ("can't") opens nothing.
std::string hide_quoted(std::string_view line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    bool opens = line[i] == '\'' && (i == 0 || !word_char(line[i - 1]));
    size_t close = opens ? line.find('\'', i + 1) : std::string_view::npos;
    while (close != std::string_view::npos && close + 1 < line.size() && word_char(line[close + 1]))
      close = line.find('\'', close + 1);
    if (close == std::string_view::npos) {
      out += line[i++];
      continue;
    }
    out += '\'';
    out += kSecretPlaceholder;
    out += '\'';
    i = close + 1;
  }
  return out;
}

// A parser's description without what it quotes from the file: the excerpt of a TOML
// fault ("3 | key = ..." and the caret under it) and every quoted stretch.
std::string hide_file_text(std::string_view message) {
  std::string out;
  size_t pos = 0;
  while (pos <= message.size()) {
    size_t nl = message.find('\n', pos);
    std::string_view line = message.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])) != 0) ++digits;
    size_t bar = line.find(" |");
    if (digits > 0 && line.substr(digits).starts_with(" | ")) {
      out += line.substr(0, digits + 3);
      out += kSecretPlaceholder;
    } else if (bar != std::string_view::npos && line.find_first_not_of(' ') == bar + 1 &&
               line.find_first_not_of(" ^", bar + 2) == std::string_view::npos) {
      out += line.substr(0, bar + 2);
    } else {
      out += hide_quoted(line);
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

Expected<Value> parse(Format format, std::string_view text, const std::string& path, bool secret) {
  if (format == Format::Json) {
    auto value = parse_json_value(text);
    if (!value) return error_text("config: invalid JSON in '" + path + "': " + std::move(value).error());
    return value;
  }
  auto value = format == Format::Toml ? toml_text_to_value(text) : yaml_text_to_value(text);
  if (value || !secret) return value;
  return error_text(make_error_value("parse", hide_file_text(value.error()),
                                     {{"format", Value::string(format == Format::Toml ? "toml" : "yaml")}}));
}

}  // namespace

Expected<Value> read_config_file(const std::string& path, bool secret) {
  // Read before the name is judged: an unreadable file says so whatever its extension.
  auto text = read_text_file(path);
  if (!text) return error_text("config: can't read '" + path + "': " + std::move(text).error());
  Format format = format_of(path);
  if (format == Format::Unknown)
    return error_text("config: unknown format for '" + path + "' (expected .toml / .yaml / .json)");
  auto value = parse(format, *text, path, secret);
  if (!value) return value;
  if (!value->is_map()) return error_text("config: '" + path + "' must be a top-level map/table");
  return value;
}

}  // namespace vemo
