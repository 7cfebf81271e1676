#include "db/store_file.h"

#include <optional>

#include "support/json_text.h"

namespace vemo {
namespace {

constexpr std::string_view kNoEntries = "invalid store file (no entries)";

// A failure of the JSON itself, which outranks a document of the wrong shape: the whole
// text is read before its shape is judged.
ErrorText invalid(std::string_view why) { return error_text("invalid store file: " + std::string(why)); }
ErrorText invalid(const ErrorText& why) { return invalid(why.text); }

class StoreReader {
 public:
  explicit StoreReader(std::string_view text) : c_(text) {}

  Expected<std::vector<DbEntry>> read() {
    auto kind = c_.peek();
    if (!kind) return invalid(kind.error());
    std::optional<std::vector<DbEntry>> entries;
    if (*kind == JsonKind::Object) {
      if (auto r = c_.open(); !r) return invalid(r.error());
      std::string key;
      for (bool first = true;; first = false) {
        auto more = c_.next_key(first, key);
        if (!more) return invalid(more.error());
        if (!*more) break;
        if (key != "entries") {
          if (auto r = c_.skip_value(); !r) return invalid(r.error());
          continue;
        }
        // A later "entries" replaces an earlier one, as in any JSON object.
        entries.reset();
        auto value = c_.peek();
        if (!value) return invalid(value.error());
        if (*value == JsonKind::Array) {
          auto read = read_entries();
          if (!read) return ErrorText{std::move(read).error()};
          entries = std::move(*read);
        } else if (auto r = c_.skip_value(); !r) {
          return invalid(r.error());
        }
      }
    } else if (auto r = c_.skip_value(); !r) {
      return invalid(r.error());
    }
    if (auto r = c_.finish(); !r) return invalid(r.error());
    if (!entries) return error_text(std::string(kNoEntries));
    return std::move(*entries);
  }

 private:
  Expected<std::vector<DbEntry>> read_entries() {
    if (auto r = c_.open(); !r) return invalid(r.error());
    std::vector<DbEntry> entries;
    for (bool first = true;; first = false) {
      auto more = c_.next_element(first);
      if (!more) return invalid(more.error());
      if (!*more) break;
      entries.emplace_back();
      if (auto r = read_entry(entries.back()); !r) return ErrorText{std::move(r).error()};
    }
    return entries;
  }

  // Members of other types read as empty: an entry that is not an object is one with an
  // empty id, text and vector.
  Expected<bool> read_entry(DbEntry& entry) {
    auto kind = c_.peek();
    if (!kind) return invalid(kind.error());
    if (*kind != JsonKind::Object) {
      if (auto r = c_.skip_value(); !r) return invalid(r.error());
      return true;
    }
    if (auto r = c_.open(); !r) return invalid(r.error());
    std::string key;
    for (bool first = true;; first = false) {
      auto more = c_.next_key(first, key);
      if (!more) return invalid(more.error());
      if (!*more) return true;
      auto value = c_.peek();
      if (!value) return invalid(value.error());
      if (key == "id" || key == "text") {
        std::string& out = key == "id" ? entry.id : entry.text;
        out.clear();
        Expected<bool> r = *value == JsonKind::String ? c_.read_string(out) : c_.skip_value();
        if (!r) return invalid(r.error());
      } else if (key == "vec") {
        entry.vec.clear();
        Expected<bool> r = *value == JsonKind::Array ? read_vector(entry.vec) : c_.skip_value();
        if (!r) return r;
      } else if (auto r = c_.skip_value(); !r) {
        return invalid(r.error());
      }
    }
  }

  // Numbers in order; anything else in the array (null included) is skipped.
  Expected<bool> read_vector(std::vector<float>& vec) {
    if (auto r = c_.open(); !r) return invalid(r.error());
    for (bool first = true;; first = false) {
      auto more = c_.next_element(first);
      if (!more) return invalid(more.error());
      if (!*more) return true;
      auto kind = c_.peek();
      if (!kind) return invalid(kind.error());
      if (*kind != JsonKind::Number) {
        if (auto r = c_.skip_value(); !r) return invalid(r.error());
        continue;
      }
      auto component = read_component();
      if (!component) return ErrorText{std::move(component).error()};
      vec.push_back(*component);
    }
  }

  // The nearest float, an infinity beyond the float's range: a search scores it 0 and a
  // save writes it as null. A number beyond a double's range is no JSON the reader takes.
  Expected<float> read_component() {
    auto n = c_.read_number();
    if (!n) return invalid(n.error());
    auto d = c_.number_value(*n);
    if (!d) return invalid(d.error());
    return static_cast<float>(*d);
  }

  JsonCursor c_;
};

}  // namespace

void append_store_entry(std::string& out, bool first, std::string_view id, std::string_view text,
                        std::span<const float> vec) {
  if (!first) out += ',';
  out += "{\"id\":";
  append_json_string(out, id);
  out += ",\"text\":";
  append_json_string(out, text);
  out += ",\"vec\":[";
  for (size_t k = 0; k < vec.size(); ++k) {
    if (k > 0) out += ',';
    append_json_float(out, static_cast<double>(vec[k]));
  }
  out += "]}";
}

Expected<std::vector<DbEntry>> read_store_file(std::string_view text) { return StoreReader(text).read(); }

}  // namespace vemo
