// Path texts of the import machinery: joins, the default extension and the checks that
// hold a package's imports to its own tree.
#pragma once

#include <string>
#include <string_view>

#include "interpreter/modules/module_loader.h"
#include "support/expected.h"

namespace vemo {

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
