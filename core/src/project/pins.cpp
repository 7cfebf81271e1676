/*
 * Reads, queries and writes the table of package pins kept in vemo.sum. Text is parsed into an
 * ordered map, callers look up or replace pins there, and the map is turned back into text that
 * replaces the file as a whole. Lines the parser ignored are not in the map, so a read followed by
 * a write drops them.
 */
#include "project/pins.h"

#include <vector>

#include "support/files.h"
#include "support/replace_file.h"
#include "support/utf8.h"

namespace vemo {

SumFile parse_sum_text(std::string_view text) {
  SumFile table;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A last line without a newline is still parsed, and `start` then ends the loop.
    start = end == std::string_view::npos ? text.size() : end + 1;
    // A "\r" before the "\n" is white space, so splitting drops it with the rest.
    std::vector<std::string_view> fields;
    size_t field_start = std::string_view::npos;
    for (size_t i = 0; i < line.size();) {
      size_t at = i;
      // Decoding advances `i` past the whole character, so `at` keeps where it began; fields are
      // cut at these byte offsets.
      bool space = is_unicode_whitespace(utf8_decode(line, i));
      if (space && field_start != std::string_view::npos) {
        fields.push_back(line.substr(field_start, at - field_start));
        field_start = std::string_view::npos;
      } else if (!space && field_start == std::string_view::npos) {
        field_start = at;
      }
    }
    // A field that runs to the end of the line has no white space after it to close it.
    if (field_start != std::string_view::npos) fields.push_back(line.substr(field_start));
    if (fields.size() == 3) insert_pin(table, std::string(fields[0]), std::string(fields[1]), std::string(fields[2]));
  }
  return table;
}

SumFile read_sum_file(const std::string& path) {
  auto bytes = read_regular_file(path);
  if (!bytes || !utf8_valid(*bytes)) return {};
  return parse_sum_text(*bytes);
}

std::optional<std::string> lookup_pin(const SumFile& table, std::string_view module, std::string_view version) {
  auto it = table.find({std::string(module), std::string(version)});
  if (it == table.end()) return std::nullopt;
  return it->second;
}

void insert_pin(SumFile& table, std::string module, std::string version, std::string pin) {
  // insert_or_assign rather than insert: a key already present gets the new pin.
  table.insert_or_assign({std::move(module), std::move(version)}, std::move(pin));
}

std::string sum_file_text(const SumFile& table) {
  std::string out;
  // Map order makes equal tables give identical text, whatever order the pins were added in.
  for (const auto& [key, pin] : table) {
    out += key.first;
    out += ' ';
    out += key.second;
    out += ' ';
    out += pin;
    out += '\n';
  }
  return out;
}

Expected<bool> write_sum_file(const SumFile& table, const std::string& path) {
  auto written = replace_file(path, sum_file_text(table));
  if (!written) return error_text("vemo.sum: can't write: " + std::move(written).error());
  return true;
}

std::string package_open_error(std::string_view name, std::string_view path, std::string detail) {
  std::string out = "package '";
  out += name;
  out += "': can't open ";
  out += path;
  out += ": ";
  out += detail;
  return out;
}

}  // namespace vemo
