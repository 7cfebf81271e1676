// The files of the project bundle that a self-contained executable carries. Script
// modules under the bundle root are read from this table, never from the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo {

inline constexpr std::string_view kBundleRoot = "/__vemo_bundle__";

// Installs the table once, before any script runs; keys are paths under the bundle root
// and are stored normalised. Returns false (and changes nothing) when a table is
// already installed.
bool install_bundle_files(std::vector<std::pair<std::string, std::string>> files);

// Whether the installed table holds the (normalised) path.
bool bundle_has_file(std::string_view normalized);
// The bytes stored under the path, compared after normalising; none without a table.
std::optional<std::string_view> bundled_bytes(std::string_view path);
// The text of a bundled file; none when there is no table, no such entry, or the bytes
// are not UTF-8.
std::optional<std::string> read_bundled_source(std::string_view path);

// Components joined by "/", "." dropped, ".." removing the component before it, a
// leading "/" kept.
std::string normalize_bundle_path(std::string_view path);

// Whether the first two components of the path are the root directory and the bundle's
// directory name.
bool under_bundle_root(std::string_view path);

}  // namespace vemo
