#include "fmt/fmt_command.h"

#include <optional>

#include "formatter/format_source.h"
#include "runtime/builtins/stdout.h"
#include "report.h"
#include "support/files.h"
#include "support/huge_pages.h"
#include "support/replace_file.h"
#include "support/stack_thread.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Operator chains can be far deeper than the parser's nesting limit, and the printer
// recurses along them. The thread's heap is opened whole, as for a running program: a
// large file's tokens and tree would otherwise grow it a page at a time.
Expected<std::string> format_with_room(std::string_view source) {
  std::optional<Expected<std::string>> result;
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    open_thread_heap();
    result.emplace(format_source(source));
    return 0;
  });
  return std::move(*result);
}

}  // namespace

int cmd_fmt(const std::vector<std::string>& args) {
  bool check = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--check") check = true;
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) files.push_back(arg);
  }
  if (files.empty()) {
    report_error("vemo fmt needs at least one file: vemo fmt [--check] <file...>");
    return 1;
  }
  bool failed = false;
  bool unformatted = false;
  for (const std::string& file : files) {
    auto text = read_regular_file(file);
    if (text && !utf8_valid(*text)) text = ErrorText{"the file is not valid UTF-8"};
    if (!text) {
      report_error(file + ": couldn't read it - " + text.error());
      failed = true;
      continue;
    }
    auto formatted = format_with_room(*text);
    if (!formatted) {
      report_error(file + ": " + formatted.error());
      failed = true;
      continue;
    }
    if (*formatted == *text) continue;
    if (check) {
      report_error(file + ": not formatted yet (run vemo fmt to fix)");
      unformatted = true;
      continue;
    }
    if (auto written = replace_file(file, *formatted); !written) {
      report_error(file + ": couldn't write it - " + written.error());
      failed = true;
      continue;
    }
    (void)write_stdout("Formatted " + file + ".\n");
    (void)flush_stdout();
  }
  return failed || unformatted ? 1 : 0;
}

}  // namespace vemo
