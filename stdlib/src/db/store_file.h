// The store file of db.save and db.load: one line of compact JSON, {"entries": [{"id",
// "text", "vec"}...], "version": 1}, members in byte order of their names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/embedding_store.h"
#include "support/expected.h"

namespace vemo {

std::string store_file_text(const std::vector<DbEntry>& entries);

// The entries of a store file's text, read straight from the text without a tree of the
// whole document. A failure is the detail after "db.load: ".
Expected<std::vector<DbEntry>> read_store_file(std::string_view text);

// Writes `text` to a new file beside `path` and renames it over `path`, so the file is
// either the old one or the whole new one. A failure is the system's description.
Expected<bool> replace_file_contents(const std::string& path, std::string_view text);

}  // namespace vemo
