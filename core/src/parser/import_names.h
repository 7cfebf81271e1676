// What an import path says: whether it names a script file, the file it names, and the
// name a whole-module import binds when it has no `as`. Both engines, the compiler, the
// analysis behind `check` and `lint`, and the language server read them here, so that the
// name a program uses is the name every tool sees.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

// Whether an import or re-export path names a script file: it begins with "." or "/", or
// is at least five characters long and ends in ".vemo". Any other path names a standard
// module or a package.
bool is_file_import(std::string_view path);

// Whether a path's text names a standard module: "std", or a name that begins "std.". An
// `import` asks is_file_import first, so `import "std.vemo"` loads a file; a re-export
// asks this first, so `export * from "std.vemo"` looks for a standard module.
bool is_std_module_path(std::string_view path);

// Whether an `import` of `path` takes a standard module: the two tests above in that order.
bool imports_std_module(std::string_view path);

// The name a whole-module import without `as` binds. A script file binds the stem of its
// last name ("./shapes/geometry.vemo" and "../geometry" bind geometry), or the whole path
// when it has none ("../.."); any other path the text after its last "." ("std.fs" binds
// fs, a package its own name, "team/tool" all of itself).
std::string import_binding_name(std::string_view path);

// The same where the importing file lies in `dir` (empty: the working directory). A script
// file that exists is loaded under its resolved path, so it binds the stem of the file its
// links lead to ("./link" to "lib/util.vemo" binds util), on the disk or, for a path in
// the bundle, by the bundle's own links; a file that does not exist, and every other path,
// bind as above.
std::string import_binding_name(std::string_view path, std::string_view dir);

// The file a file import names before its links are resolved: `path` after `dir` (an
// absolute path replaces it, an empty one is the working directory), with "vemo" as the
// extension of a last name that has none, or only a leading ".": "./lib" is "./lib.vemo",
// "./.env" is "./.env.vemo".
std::string import_file_path(std::string_view dir, std::string_view path);

}  // namespace vemo
