// The files of the project bundle that a self-contained executable carries, and the links
// among them. Script modules under the bundle root are read from this table, never from
// the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo {

inline constexpr std::string_view kBundleRoot = "/__vemo_bundle__";

// (path, contents) of a file; (path, the absolute path it leads to) of a link.
using BundleEntries = std::vector<std::pair<std::string, std::string>>;

// Installs the table once, before any script runs; paths are stored normalised. Returns
// false (and changes nothing) when a table is already installed.
bool install_bundle_files(BundleEntries files, BundleEntries links = {});

// The absolute path normalised, then with every link of the table on it replaced by
// where it leads, name by name as the system resolves a path: a link may stand for a file
// or for a directory. None when more than 40 links stand in the way (a circle).
std::optional<std::string> bundle_real_path(std::string_view path);
// That path when the table holds a file there; none without a table or file. A link never
// leads out of the table to the disk.
std::optional<std::string> bundle_file_path(std::string_view path);
// The bytes of that file; none as above.
std::optional<std::string_view> bundled_bytes(std::string_view path);
// The text of that file; none as above, or when the bytes are not UTF-8.
std::optional<std::string> read_bundled_source(std::string_view path);

// Components joined by "/", "." dropped, ".." removing the component before it, a
// leading "/" kept.
std::string normalize_bundle_path(std::string_view path);

// Whether the first two components of the path are the root directory and the bundle's
// directory name.
bool under_bundle_root(std::string_view path);

}  // namespace vemo
