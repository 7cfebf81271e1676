// The store file of db.save and db.load: one line of compact JSON, {"entries": [{"id",
// "text", "vec"}...], "version": 1}, members in byte order of their names.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/embedding_store.h"
#include "support/expected.h"

namespace vemo {

// One entry of the "entries" array, after a comma unless it is the first.
void append_store_entry(std::string& out, bool first, std::string_view id, std::string_view text,
                        std::span<const float> vec);

// The whole file of the entries (`DbEntry`s, or a locked store's `DbEntryView`s).
template <class Entries>
std::string store_file_text(const Entries& entries) {
  std::string out = "{\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    append_store_entry(out, i == 0, e.id, e.text, e.vec);
  }
  out += "],\"version\":1}";
  return out;
}

// The entries of a store file's text, read straight from the text without a tree of the
// whole document. A failure is the detail after "db.load: ".
Expected<std::vector<DbEntry>> read_store_file(std::string_view text);

}  // namespace vemo
