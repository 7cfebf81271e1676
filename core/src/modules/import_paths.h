// Path texts of the import machinery: joins, the default extension and the checks that
// hold a package's imports to its own tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "parser/import_names.h"
#include "modules/module_loader.h"
#include "support/expected.h"

namespace vemo {

enum class ImportPathKind : uint8_t { File, Std, Package };

// What an import path names, by its shape alone: a script file (is_file_import), a
// standard-library module (any other dotted or slashed path), or a package (a plain
// name).
ImportPathKind import_path_kind(std::string_view path);

// `part` after `dir`; an absolute part replaces the directory, an empty directory is
// the current one.
std::string join_path(std::string_view dir, std::string_view part);

// "vemo" as the extension of a path whose last component has none (or only a leading
// "."): `./lib` becomes `./lib.vemo`, `./.env` `./.env.vemo`.
std::string with_vemo_extension(std::string path);

// The directory made absolute against the current one.
std::string absolute_dir(const std::string& dir);

// How a file module may be loaded by the running code: unrestricted code and a package's
// own files quote syntax errors; a file outside the running package needs an "fs:read"
// grant that covers it, and its syntax errors give the position only.
Expected<SyntaxErrors> file_import_allowed(const std::string& key);

}  // namespace vemo
