// The process-wide list of log sinks and the writing of one line to all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"
#include "support/fd_io.h"

namespace vemo {

enum class LogLevel : uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// Never fails: any text that names no other level is info.
LogLevel parse_log_level(std::string_view text);

struct LogSink {
  std::optional<uint64_t> max_bytes;
  std::optional<std::string> path;  // none: standard error
  int64_t keep = 5;
  std::optional<LogLevel> level;  // none: VEMO_LOG, read for every line
  bool json = false;
  // Set under a scoped grant: the directory the grant was judged on, opened without links
  // (not open: the lines go nowhere), and the file's name in it.
  std::shared_ptr<const UniqueFd> confined_dir;
  std::string confined_name;
};

// Reads "level", "json", "max_bytes" and "keep"; keys of another kind keep the default.
void parse_sink_options(const ValueMap* options, LogSink& sink);

// `level_name` is the lower-case name the line carries.
void log_write_line(std::string_view level_name, std::string_view message, const ValueMap* fields);

void log_replace_sinks(std::vector<LogSink> sinks);
void log_append_sink(LogSink sink);
// Drops every standard-error sink, then appends `sink`.
void log_replace_stderr(LogSink sink);
void log_reset_sinks();

}  // namespace vemo
