/*
 * Turns a script's calls into lines for, and changes to, the process-wide sink list behind the
 * log_ functions; nothing is stored here. The level functions share one body, which passes the
 * message and optional field map to log_write_line. Functions that take sink options first build a
 * LogSink, for a file through file_sink, which settles the write scope, then lay the options over
 * it, and touch the list last. A refused path or malformed config therefore returns its error with
 * the sinks as they were.
 */
#include "log/log_module.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/caps.h"
#include "runtime/value_text.h"
#include "log/log_sinks.h"
#include "native/confined_files.h"
#include "native/exports.h"
#include "support/system_text.h"

namespace vemo {
namespace {

// The level functions never fail.
Expected<Value> write_log_line(NativeCall& call, const std::string_view& level_name) {
  // Owns the text of a non-string argument, since `message` is only a view; it must live until the
  // line is written. With no argument the message stays empty.
  std::string shown;
  std::string_view message;
  if (call.has(0)) message = call.arg(0).is_string() ? call.arg(0).as_string() : (shown = display_value(call.arg(0)));
  log_write_line(level_name, message, call.map_if_given(1));
  return Value::null();
}

constexpr NativeTableRow<std::string_view> kLevels[] = {
    {"debug", "debug"}, {"info", "info"}, {"warn", "warn"}, {"error", "error"}};

// A file sink at `path`. Under a scoped grant it keeps the directory the grant was judged
// on, opened without links, so a link put in later cannot lead its lines out of the scope.
// A path with a NUL is refused: the system would write to the part before it, and
// rotating would remove that file instead of moving it.
Expected<LogSink> file_sink(const NativeCall& call, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return call.fail(cant_text("open", path, kNulInPathText));
  auto target = scoped_target("fs:write", call.label(), path, LastLink::Followed);
  if (!target) return ErrorText{std::move(target).error()};
  LogSink sink;
  sink.path = std::string(path);
  if (target->confined) {
    // Copies of the sink share this one descriptor, which closes with the last of them.
    sink.confined_dir = std::make_shared<const UniqueFd>(std::move(target->dir));
    sink.confined_name = std::move(target->name);
  }
  return sink;
}

Expected<Value> log_to_file(NativeCall& call) {
  auto path = call.string(0, "a path string");
  if (!path) return ErrorText{std::move(path).error()};
  auto made = file_sink(call, *path);
  if (!made) return ErrorText{std::move(made).error()};
  LogSink sink = std::move(*made);
  // An option of the wrong type is skipped without an error; a max_bytes of 0 is ignored too, and
  // a keep of -3 becomes 0.
  parse_sink_options(call.map_if_given(1), sink);
  // Appends without looking for duplicates: the same path given twice gets each line twice.
  log_append_sink(std::move(sink));
  return Value::null();
}

Expected<Value> log_to_stderr(NativeCall& call) {
  LogSink sink;
  parse_sink_options(call.map_if_given(0), sink);
  // Takes out the sinks that have no path and leaves file sinks in place.
  log_replace_stderr(std::move(sink));
  return Value::null();
}

Expected<Value> log_configure(NativeCall& call) {
  auto config = call.map(0, "a config map");
  if (!config) return ErrorText{std::move(config).error()};
  const Value* list = (*config)->find("sinks");
  if (list == nullptr || !list->is_list()) return call.needs("{ sinks: [...] }");
  // Gathered apart from the live list, so a bad third entry does not leave the first two
  // installed. An empty list is accepted and silences the log.
  std::vector<LogSink> sinks;
  for (const Value& entry : list->as_list()) {
    if (!entry.is_map()) return call.fail_text("each sink must be a map");
    const ValueMap& options = entry.as_map();
    const Value* target = options.find("target");
    bool is_file = target != nullptr && target->is_string() && target->as_string() == "file";
    bool is_stderr = target != nullptr && target->is_string() && target->as_string() == "stderr";
    if (!is_file && !is_stderr) return call.fail_text("each sink needs target \"stderr\" or \"file\"");
    LogSink sink;
    if (is_file) {
      const Value* path = options.find("path");
      if (path == nullptr || !path->is_string()) return call.fail_text("a file sink needs a path");
      auto made = file_sink(call, path->as_string());
      if (!made) return ErrorText{std::move(made).error()};
      sink = std::move(*made);
    }
    // Must follow the move above, which overwrites the whole sink.
    parse_sink_options(&options, sink);
    sinks.push_back(std::move(sink));
  }
  log_replace_sinks(std::move(sinks));
  return Value::null();
}

Expected<Value> log_reset(NativeCall&) {
  log_reset_sinks();
  return Value::null();
}

}  // namespace

void module_init_log(ValueMap& exports) {
  ExportBuilder log(exports, "log");
  log.functions(kLevels, 1, write_log_line);
  log.function("to_file", 1, log_to_file);
  log.function("to_stderr", 0, log_to_stderr);
  log.function("configure", 1, log_configure);
  log.function("reset", 0, log_reset);
}

}  // namespace vemo
