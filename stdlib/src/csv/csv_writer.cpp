#include "csv/csv_writer.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "runtime/value_text.h"

namespace vemo {
namespace {

void append_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A record that would be no characters at all would read back as an empty line, which
// the reader skips: two quotes keep it a record.
template <class CellOf>
void append_record(std::string& out, size_t cells, CellOf cell) {
  const size_t begin = out.size();
  for (size_t i = 0; i < cells; ++i) {
    if (i > 0) out += ',';
    append_field(out, cell(i));
  }
  if (out.size() == begin) out += "\"\"";
  out += '\n';
}

}  // namespace

std::optional<std::vector<std::string_view>> csv_header(const std::vector<Value>& rows) {
  // Rows mostly share their keys: each distinct key is kept once, then sorted.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> header;
  for (const Value& row : rows) {
    if (!row.is_map()) return std::nullopt;
    for (const auto& e : row.as_map())
      if (seen.insert(e.key).second) header.push_back(e.key);
  }
  std::sort(header.begin(), header.end());
  return header;
}

bool write_csv_text(const std::vector<Value>& rows, const std::vector<std::string_view>& header,
                    const std::function<bool(std::string_view)>& sink) {
  constexpr size_t kPiece = size_t{1} << 20;
  std::string out;
  out.reserve(kPiece + kPiece / 4);
  append_record(out, header.size(), [&](size_t i) { return header[i]; });
  std::string shown;
  for (const Value& row : rows) {
    const ValueMap& m = row.as_map();
    append_record(out, header.size(), [&](size_t i) -> std::string_view {
      const Value* v = m.find(header[i]);
      if (!v) return {};
      if (v->is_string()) return v->as_string();
      shown = display_value(*v);
      return shown;
    });
    if (out.size() >= kPiece) {
      if (!sink(out)) return false;
      out.clear();
    }
  }
  return out.empty() || sink(out);
}

}  // namespace vemo
