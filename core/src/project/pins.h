// vemo.sum: the pin of every package copied into vendor/, one "module version pin" line
// each. A pin is "h1:" followed by the package's tree hash (tree_hash.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/expected.h"

namespace vemo {

// (module path, version) -> pin, ordered byte-wise by module, then version.
using SumFile = std::map<std::pair<std::string, std::string>, std::string>;

// A missing, unreadable or non-UTF-8 file reads as an empty table.
SumFile read_sum_file(const std::string& path);
// Lines of exactly three white-space-separated fields; other lines are ignored and a
// later line replaces the pin of an earlier one with the same key.
SumFile parse_sum_text(std::string_view text);

std::optional<std::string> lookup_pin(const SumFile& table, std::string_view module, std::string_view version);
void insert_pin(SumFile& table, std::string module, std::string version, std::string pin);

// "{module} {version} {pin}\n" per entry in key order; an empty table is empty text.
std::string sum_file_text(const SumFile& table);
// Replaces the file; the error is "vemo.sum: can't write: {}".
Expected<bool> write_sum_file(const SumFile& table, const std::string& path);

// "package '{name}': can't open {path}: {detail}".
std::string package_open_error(std::string_view name, std::string_view path, std::string detail);

}  // namespace vemo
