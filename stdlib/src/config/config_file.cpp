#include "config/config_file.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_settings.h"
#include "runtime/builtins/json_codec.h"
#include "runtime/outcome.h"
#include "native/confined_files.h"
#include "support/utf8.h"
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
bool space(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> file_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) return lines;
    pos = nl + 1;
  }
}

size_t indent_of(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && space(line[n])) ++n;
  return n;
}

// Where the value of `key` begins in `line`: just past the "=" or ":" after the key,
// written bare or in quotes at the line's start, after a "{" or a ","; npos if nowhere.
size_t value_start(std::string_view line, const std::string& key) {
  for (const std::string& written : {key, "\"" + key + "\"", "'" + key + "'"}) {
    for (size_t at = line.find(written); at != std::string_view::npos; at = line.find(written, at + 1)) {
      if (at > 0 && !space(line[at - 1]) && line[at - 1] != '{' && line[at - 1] != ',') continue;
      size_t i = at + written.size();
      while (i < line.size() && space(line[i])) ++i;
      if (i == line.size() || (line[i] != '=' && line[i] != ':')) continue;
      ++i;
      while (i < line.size() && space(line[i])) ++i;
      return i;
    }
  }
  return std::string_view::npos;
}

// Open brackets less closed ones, outside quoted strings.
int bracket_balance(std::string_view text) {
  int depth = 0;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return depth;
}

// The lines on which the file writes a secret key's value (1-based), each with the byte
// where the value begins: the rest of the key's line, and the lines the value goes on
// over: a multi-line string to its closing delimiter, brackets to their match, the
// lines indented further than the key. Found without parsing, as the file may not
// parse; where in doubt, more is hidden.
std::map<size_t, size_t> secret_lines(const std::vector<std::string_view>& lines,
                                      const std::vector<std::string>& keys) {
  std::map<size_t, size_t> out;
  auto mark = [&out](size_t index, size_t from) {
    auto [it, fresh] = out.emplace(index + 1, from);
    if (!fresh) it->second = std::min(it->second, from);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    for (const std::string& key : keys) {
      const size_t from = value_start(lines[i], key);
      if (from == std::string_view::npos) continue;
      mark(i, from);
      const std::string_view value = lines[i].substr(from);
      size_t j = i + 1;
      if (value.starts_with("\"\"\"") || value.starts_with("'''")) {
        const std::string_view delimiter = value.substr(0, 3);
        if (value.find(delimiter, 3) == std::string_view::npos) {
          for (; j < lines.size(); ++j) {
            mark(j, 0);
            if (lines[j].find(delimiter) != std::string_view::npos) {
              ++j;
              break;
            }
          }
        }
      } else {
        for (int depth = bracket_balance(value); depth > 0 && j < lines.size(); ++j) {
          mark(j, 0);
          depth += bracket_balance(lines[j]);
        }
      }
      const size_t indent = indent_of(lines[i]);
      for (; j < lines.size() && (indent_of(lines[j]) == lines[j].size() || indent_of(lines[j]) > indent); ++j)
        mark(j, 0);
    }
  }
  return out;
}

// A stretch in single quotes ("saw 'x'") that quotes a secret value, or part of one, is
// hidden, its quotes kept; an apostrophe inside a word ("can't") opens nothing.
std::string hide_quoted(std::string_view line, const std::vector<std::string_view>& secrets) {
  auto is_secret = [&secrets](std::string_view quoted) {
    return !quoted.empty() && std::any_of(secrets.begin(), secrets.end(), [quoted](std::string_view secret) {
             return secret.find(quoted) != std::string_view::npos;
           });
  };
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    bool opens = line[i] == '\'' && (i == 0 || !word_char(line[i - 1]));
    size_t close = opens ? line.find('\'', i + 1) : std::string_view::npos;
    while (close != std::string_view::npos && close + 1 < line.size() && word_char(line[close + 1]))
      close = line.find('\'', close + 1);
    if (close == std::string_view::npos || !is_secret(line.substr(i + 1, close - i - 1))) {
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

// A parser's description with the secret values hidden where it quotes the file: on a
// line it shows ("3 | key = ..."), which may be a stretch of a long one, and in the
// stretches it puts in single quotes. The parser's own words stay.
std::string hide_secrets(std::string_view message, std::string_view text, const std::vector<std::string>& keys) {
  const std::vector<std::string_view> lines = file_lines(text);
  const std::map<size_t, size_t> secret = secret_lines(lines, keys);
  std::vector<std::string_view> secrets;
  for (const auto& [line, from] : secret)
    if (from < lines[line - 1].size()) secrets.push_back(lines[line - 1].substr(from));
  std::string out;
  bool first = true;
  // After a line shown with its secret hidden: the characters kept of it. A caret under
  // the hidden part would point into the secret, so it goes.
  std::optional<size_t> kept;
  for (std::string_view line : file_lines(message)) {
    if (!first) out += '\n';
    first = false;
    if (kept) {
      const size_t bar = line.find(" | ");
      const size_t caret = line.find('^');
      const bool caret_line = bar != std::string_view::npos && line.find_first_not_of(' ') == bar + 1 &&
                              line.find_first_not_of(' ', bar + 3) == caret && caret == line.size() - 1;
      const size_t under = caret - (bar + 3);
      if (caret_line && under > *kept) {
        out += line.substr(0, bar + 2);
        kept.reset();
        continue;
      }
      kept.reset();
    }
    size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])) != 0) ++digits;
    auto shown = secret.end();
    if (digits > 0 && digits < 10 && line.substr(digits).starts_with(" | "))
      shown = secret.find(std::stoul(std::string(line.substr(0, digits))));
    if (shown == secret.end()) {
      out += hide_quoted(line, secrets);
      continue;
    }
    const std::string_view excerpt = line.substr(digits + 3);
    const size_t at = lines[shown->first - 1].find(excerpt);
    const size_t keep = at == std::string_view::npos ? 0 : shown->second > at ? shown->second - at : 0;
    out += line.substr(0, digits + 3);
    out += excerpt.substr(0, std::min(keep, excerpt.size()));
    if (keep < excerpt.size()) {
      out += kSecretPlaceholder;
      kept = utf8_length(excerpt.substr(0, keep));
    }
  }
  return out;
}

Expected<Value> parse(Format format, std::string_view text, const std::string& path,
                      const std::vector<std::string>& secret) {
  if (format == Format::Json) {
    auto value = parse_json_value(text);
    if (!value) return error_text("config: invalid JSON in '" + path + "': " + std::move(value).error());
    return value;
  }
  auto value = format == Format::Toml ? toml_text_to_value(text) : yaml_text_to_value(text);
  if (value || secret.empty()) return value;
  return error_text(make_error_value("parse", hide_secrets(value.error(), text, secret),
                                     {{"format", Value::string(format == Format::Toml ? "toml" : "yaml")}}));
}

}  // namespace

Expected<Value> read_config_file(const NativeCall& call, const std::string& path, const std::vector<std::string>& secret) {
  // Read before the name is judged: an unreadable file says so whatever its extension.
  auto text = read_file(call, path, FileForm::Text, [&path](std::string_view verb, std::string_view why) {
    return error_text("config: " + cant_text(verb, path, why));
  });
  if (!text) return ErrorText{std::move(text).error()};
  Format format = format_of(path);
  if (format == Format::Unknown)
    return error_text("config: unknown format for '" + path + "' (expected .toml / .yaml / .json)");
  auto value = parse(format, *text, path, secret);
  if (!value) return value;
  if (!value->is_map()) return error_text("config: '" + path + "' must be a top-level map/table");
  return value;
}

}  // namespace vemo
