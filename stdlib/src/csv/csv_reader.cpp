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
    std::vector<Value> names;
    if (!next_record(names)) return fault_or_empty(std::move(out));
    std::vector<std::string> header;
    for (const Value& name : names) header.emplace_back(name.as_string());
    // A template row: every later row copies its keys and index, then fills the values.
    ValueMap blank;
    for (const std::string& name : header) blank.set(name, Value::null());
    std::unordered_map<std::string_view, size_t> slot_of_name;
    for (size_t i = 0; i < blank.size(); ++i) slot_of_name.emplace(blank.entry_at(i).key, i);
    std::vector<size_t> slot_of_column;
    for (const std::string& name : header) slot_of_column.push_back(slot_of_name.at(name));
    std::vector<Value> fields;
    for (size_t index = 1;; ++index) {
      Start start{pos_, line_};
      if (!next_record(fields)) break;
      if (fields.size() != header.size()) return count_fault(index, start, fields.size(), header.size());
      ValueMap row = blank;
      for (size_t i = 0; i < fields.size(); ++i) row.value_at(slot_of_column[i]) = std::move(fields[i]);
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
  bool next_record(std::vector<Value>& fields) {
    fields.clear();
    const size_t n = text_.size();
    const Start start{pos_, line_};
    while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) take_line_end();
    if (pos_ >= n) return false;
    for (;;) {
      // Most fields are one stretch of the text and become a String without a copy
      // between; a doubled quote or text after the closing quote joins pieces in scratch_.
      std::string_view piece;
      bool joined = false;
      const bool quoted = text_[pos_] == '"';
      if (quoted && !quoted_field(piece, joined)) {
        fault_ = prefix(record_index_, start) + "a quoted field has no closing quote";
        return false;
      }
      size_t end = pos_;
      while (end < n && text_[end] != ',' && text_[end] != '\n' && text_[end] != '\r') ++end;
      if (!quoted) {
        piece = text_.substr(pos_, end - pos_);
      } else if (end > pos_) {
        if (!joined) scratch_.assign(piece);
        joined = true;
        scratch_.append(text_.data() + pos_, end - pos_);
      }
      pos_ = end;
      fields.push_back(Value::string(joined ? std::string_view(scratch_) : piece));
      if (pos_ >= n) break;
      if (text_[pos_] == ',') {
        ++pos_;
        if (pos_ >= n) {
          fields.push_back(Value::string(""));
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

  // Reads from the opening quote to the closing one, a doubled quote being one quote:
  // the field is `piece`, or scratch_ when `joined`. False when the text ends first.
  bool quoted_field(std::string_view& piece, bool& joined) {
    const size_t n = text_.size();
    ++pos_;
    for (;;) {
      const void* hit = std::memchr(text_.data() + pos_, '"', n - pos_);
      if (!hit) return false;
      size_t q = static_cast<const char*>(hit) - text_.data();
      count_lines(pos_, q);
      std::string_view part = text_.substr(pos_, q - pos_);
      pos_ = q + 1;
      const bool doubled = pos_ < n && text_[pos_] == '"';
      if (!joined && !doubled) {
        piece = part;
        return true;
      }
      if (!joined) scratch_.clear();
      joined = true;
      scratch_.append(part);
      if (!doubled) return true;
      scratch_.push_back('"');
      ++pos_;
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
  std::string scratch_;
};

}  // namespace

Expected<Value> read_csv_rows(std::string_view text) { return CsvReader(text).rows(); }

}  // namespace vemo
