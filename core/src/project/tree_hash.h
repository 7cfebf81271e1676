// The content hash that pins a package: SHA-256 over the sorted lines
// "{sha256 of file}  {relative path}\n" of the package's regular files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace vemo {

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The tree hash of a package directory, or "tree_hash: {}" with the system's error text
// when a directory cannot be listed or a file cannot be read. Symbolic links inside the
// tree are neither hashed nor followed, so the walk never leaves the directory; devices,
// pipes and sockets are passed over. No name is filtered out: hidden files, a nested
// vendor/ and the package's own vemo.json all count.
Expected<std::string> package_tree_hash(const std::string& dir);

// The walk behind `package_tree_hash`: appends the line of every regular file under
// `dir`, named by its path relative to `root` (the whole path when `dir` is not under
// `root`).
Expected<bool> hash_tree_lines(const std::string& root, const std::string& dir, std::vector<std::string>& lines);

}  // namespace vemo
