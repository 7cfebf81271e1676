// Whole text files for the data formats (csv, json, toml, yaml): each module words its
// own failure around the system's text these give.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"
#include "support/fd_io.h"

namespace vemo {

// The file's text, or the system's description of why it can't be had (bytes that are
// not UTF-8 included).
Expected<std::string> read_text_file(const std::string& path);

// A data file's text as `read_text_file` gives it, less a leading UTF-8 byte-order mark:
// spreadsheets and some editors begin their files with one, and it is no part of the data.
Expected<std::string> read_data_file(const std::string& path);

// Creates or truncates the file and writes all of `text`; the system's description of a
// failure.
Expected<bool> write_text_file(const std::string& path, std::string_view text);

// A file written piece by piece: created or truncated when made, each failure the
// system's description.
class TextFileWriter {
 public:
  static Expected<TextFileWriter> create(const std::string& path);
  Expected<bool> write(std::string_view text);
  Expected<bool> close();

 private:
  explicit TextFileWriter(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

}  // namespace vemo
