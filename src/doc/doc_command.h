// `vemo doc <file.vemo | dir> [-o <dir>]`: one markdown page per source file, from its
// `##` doc comments, on standard output or as files mirroring the source layout.
#pragma once

#include <string>
#include <vector>

namespace vemo::doc {

struct ModuleDocs;

// The arguments after the word `doc`. Answers the exit status: 0, or 1 when the
// arguments are wrong or any page failed.
int cmd_doc(const std::vector<std::string>& args);

// Appends the source files under `dir` (any depth, following links, skipping folders
// named vendor) in the order the system lists them.
void collect_doc_files(const std::string& dir, std::vector<std::string>& files);

// The page title of a source file: the last part of the `module` (or else `name`) of the
// vemo.json beside it, or the file's stem.
std::string doc_title(const std::string& file);

std::string render_doc_page(const ModuleDocs& docs);

}  // namespace vemo::doc
