#include "csv/csv_reader.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace vemo {
namespace {

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  Expected<Value> rows() {
    std::vector<Value> out;
    std::vector<std::string> header;
    if (!next_record(header)) return fault_or_empty(std::move(out));
    // A template row: every later row copies its keys and index, then fills the values.
    ValueMap blank;
    for (const std::string& name : header) blank.set(name, Value::null());
    std::unordered_map<std::string_view, size_t> slot_of_name;
    for (size_t i = 0; i < blank.size(); ++i) slot_of_name.emplace(blank.entry_at(i).key, i);
    std::vector<size_t> slot_of_column;
    for (const std::string& name : header) slot_of_column.push_back(slot_of_name.at(name));
    std::vector<std::string> fields;
    for (size_t index = 1;; ++index) {
      Start start{pos_, line_};
      if (!next_record(fields)) break;
      if (fields.size() != header.size()) return count_fault(index, start, fields.size(), header.size());
      ValueMap row = blank;
      for (size_t i = 0; i < fields.size(); ++i) row.value_at(slot_of_column[i]) = Value::string(fields[i]);
      out.push_back(Value::map(std::move(row)));
    }
    return fault_or_empty(std::move(out));
  }

 private:
  struct Start {
    size_t byte;
    size_t line;
  };

  Expected<Value> fault_or_empty(std::vector<Value> out) {
    if (!fault_.empty()) return error_text(std::move(fault_));
    return Value::list(std::move(out));
  }

  ErrorText count_fault(size_t index, Start start, size_t found, size_t expected) {
    return error_text(prefix(index, start) + "found record with " + std::to_string(found) +
                      " fields, but the previous record has " + std::to_string(expected) + " fields");
  }

  static std::string prefix(size_t index, Start start) {
    return "CSV error: record " + std::to_string(index) + " (line: " + std::to_string(start.line) +
           ", byte: " + std::to_string(start.byte) + "): ";
  }

  // Steps over one line end (CRLF is one) at pos_.
  void take_line_end() {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }

  // The next record's fields; false at the end of the text or on a fault (fault_ set).
  bool next_record(std::vector<std::string>& fields) {
    fields.clear();
    const size_t n = text_.size();
    const Start start{pos_, line_};
    while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) take_line_end();
    if (pos_ >= n) return false;
    for (;;) {
      std::string& field = fields.emplace_back();
      if (text_[pos_] == '"' && !quoted_field(field)) {
        fault_ = prefix(record_index_, start) + "a quoted field has no closing quote";
        return false;
      }
      // Unquoted text, or what follows a closing quote, runs to a comma or a line end.
      size_t end = pos_;
      while (end < n && text_[end] != ',' && text_[end] != '\n' && text_[end] != '\r') ++end;
      field.append(text_.data() + pos_, end - pos_);
      pos_ = end;
      if (pos_ >= n) break;
      if (text_[pos_] == ',') {
        ++pos_;
        if (pos_ >= n) {
          fields.emplace_back();
          break;
        }
        continue;
      }
      take_line_end();
      break;
    }
    ++record_index_;
    return true;
  }

  // Reads from the opening quote to the closing one, a doubled quote being one quote;
  // false when the text ends first.
  bool quoted_field(std::string& field) {
    const size_t n = text_.size();
    ++pos_;
    for (;;) {
      const void* hit = std::memchr(text_.data() + pos_, '"', n - pos_);
      if (!hit) return false;
      size_t q = static_cast<const char*>(hit) - text_.data();
      count_lines(pos_, q);
      field.append(text_.data() + pos_, q - pos_);
      pos_ = q + 1;
      if (pos_ < n && text_[pos_] == '"') {
        field.push_back('"');
        ++pos_;
        continue;
      }
      return true;
    }
  }

  void count_lines(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      char c = text_[i];
      if (c == '\n' || (c == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))) ++line_;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t record_index_ = 0;
  std::string fault_;
};

}  // namespace

Expected<Value> read_csv_rows(std::string_view text) { return CsvReader(text).rows(); }

}  // namespace vemo
