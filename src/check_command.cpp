/*
 * Reads source files, runs the static analysis over them and turns its findings into printed lines
 * and an exit status. The two commands start from a path and analyze the text on a thread with a
 * large stack, while the pre-run check takes a program that is already parsed and analyzes it on
 * the calling thread. One formatter shapes the findings of all three. The commands write findings
 * to standard output and flush it; the pre-run check sends its own to standard error.
 */
#include "check_command.h"

#include <optional>
#include <string_view>

#include "analysis/analyze.h"
#include "runtime/builtins/stdout.h"
#include "report.h"
#include "support/files.h"
#include "support/stack_thread.h"

namespace vemo {
namespace {

// The walk recurses along the tree, so it gets the room an evaluation would.
Expected<std::vector<Finding>> analyze_with_room(std::string_view source, const std::optional<std::string>& base,
                                                 const std::optional<std::string>& file_dir = std::nullopt) {
  // The lambda fills this through a captured reference from the other thread, so the dereference
  // below relies on run_on_stack_thread coming back only after the lambda has finished.
  std::optional<Expected<std::vector<Finding>>> result;
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    result.emplace(analyze_file(source, base, file_dir));
    return 0;
  });
  return std::move(*result);
}

std::string finding_line(std::string_view file, const Finding& f) {
  return std::string(file) + ":" + std::to_string(f.line) + ": " + std::string(f.code) + ": " + f.message;
}

// The directory a file's imports resolve against: empty for a bare name, none for a root.
// Plain text work: the check before every run asks it.
std::optional<std::string> base_directory(const std::string& file) {
  // "/" and "//" have no directory part and give none. The empty string is let past this test and
  // gives an empty base below.
  if (!file.empty() && file.find_first_not_of('/') == std::string::npos) return std::nullopt;
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return std::string();
  // Slashes before the file name are dropped: "a//b.vemo" gives "a". When nothing is left, as with
  // "/b.vemo", the directory is the root itself.
  size_t end = slash;
  while (end > 0 && file[end - 1] == '/') --end;
  return end == 0 ? std::string("/") : file.substr(0, end);
}

}  // namespace

int cmd_check(const std::vector<std::string>& args) {
  bool strict = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--strict") strict = true;
    if (arg.rfind("--", 0) != 0) files.push_back(arg);
  }
  if (files.empty()) {
    report_error("vemo check needs at least one file: vemo check [--strict] <file...>");
    return 1;
  }
  bool failed = false;
  size_t warnings = 0;
  for (const std::string& file : files) {
    auto text = read_regular_file(file);
    if (!text.ok()) {
      report_error(file + ": " + text.error());
      failed = true;
      // One unreadable file fails the whole run but does not stop it: the files after it are still
      // checked.
      continue;
    }
    auto findings = analyze_with_room(text.value(), base_directory(file));
    if (!findings.ok()) {
      report_error(file + ": " + findings.error());
      failed = true;
      continue;
    }
    for (const Finding& f : findings.value()) {
      (void)write_stdout(finding_line(file, f) + "\n");
      // Under --strict a finding of any kind fails the run, so the warning count stays at zero and
      // the closing summary is not printed.
      if (strict || is_fatal_diagnostic(f.code))
        failed = true;
      else
        ++warnings;
    }
  }
  if (warnings > 0 && !failed)
    (void)write_stdout(std::to_string(warnings) + " warning(s), no errors - `vemo check --strict` fails on warnings too.\n");
  (void)flush_stdout();
  return failed ? 1 : 0;
}

int cmd_lint(const std::string& path) {
  auto text = read_regular_file(path);
  if (!text.ok()) {
    report_error("Couldn't read '" + path + "': " + text.error());
    return 2;
  }
  // No import is resolved, but a file import binds the name of the file a link leads to.
  auto findings = analyze_with_room(text.value(), std::nullopt, base_directory(path));
  if (!findings.ok()) {
    report_error(path + ": " + findings.error());
    return 2;
  }
  const auto& list = findings.value();
  if (list.empty()) {
    (void)write_stdout(path + ": no issues found\n");
    (void)flush_stdout();
    return 0;
  }
  std::string out;
  for (const Finding& f : list) out += finding_line(path, f) + "\n";
  out += "\n" + std::to_string(list.size()) + (list.size() == 1 ? " issue found\n" : " issues found\n");
  (void)write_stdout(out);
  (void)flush_stdout();
  return 1;
}

bool program_passes_prerun_check(const std::vector<Stmt>& program, const std::string& path,
                                 std::string_view shown_name, std::string_view refusal) {
  bool fatal = false;
  for (const Finding& f : analyze_program(program, std::nullopt, base_directory(path))) {
    // Findings that are not fatal are passed over without a word, so a program with warnings alone
    // starts with no extra output.
    if (!is_fatal_diagnostic(f.code)) continue;
    report_error(finding_line(shown_name, f));
    fatal = true;
  }
  if (fatal) report_error(std::string(refusal));
  return !fatal;
}

}  // namespace vemo
