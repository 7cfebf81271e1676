/*
 * Turns two runs of one program into a verdict and a printable account of what differs. A compiler
 * refusal is settled first, against a short list of accepted messages. Otherwise output, exit
 * status and error text are compared, and an empty account means agreement.
 */
#include "compare.h"

namespace vemo::fuzz {
namespace {

std::string show(const EngineRun& run) {
  std::string text = "status " + std::to_string(run.status());
  if (run.error) text += ", error:\n" + *run.error;
  return text;
}

// The first line on which two outputs differ, as each engine printed it.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t line_start = 0, i = 0, line = 1;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    if (a[i] == '\n') {
      line_start = i + 1;
      ++line;
    }
    ++i;
  }
  auto rest_of_line = [&](const std::string& s) {
    if (line_start >= s.size()) return std::string("<end of output>");
    size_t end = s.find('\n', line_start);
    return s.substr(line_start, end == std::string::npos ? std::string::npos : end - line_start);
  };
  return "output line " + std::to_string(line) + ":\n  tree: " + rest_of_line(a) + "\n  vm:   " + rest_of_line(b);
}

}  // namespace

bool legitimate_refusal(const std::string& message) {
  // The first three must match whole; rfind at position 0 accepts the last as a prefix, whatever
  // target follows.
  return message == "Runtime error: 'break' outside of a loop" ||
         message == "Runtime error: 'continue' outside of a loop" ||
         message == "VM Phase 4: imports must be at the top level" ||
         message.rfind("Invalid assignment target: ", 0) == 0;
}

Comparison compare_runs(const EngineRun& tree, const EngineRun& vm) {
  if (vm.refused) {
    if (vm.error && legitimate_refusal(*vm.error)) return {Verdict::Refused, *vm.error};
    return {Verdict::Diverge, "the compiler refused the program: " + vm.error.value_or("")};
  }
  std::string detail;
  if (tree.out != vm.out) detail += "standard output differs at " + first_difference(tree.out, vm.out) + "\n";
  if (tree.status() != vm.status()) {
    detail += "exit status differs:\n  tree: " + show(tree) + "\n  vm:   " + show(vm) + "\n";
  } else if (tree.error && *tree.error != *vm.error) {
    // Equal statuses mean vm.error is set whenever tree.error is, so dereferencing it here is
    // valid.
    detail += "error differs:\n--- tree:\n" + *tree.error + "\n--- vm:\n" + *vm.error + "\n";
  }
  if (detail.empty()) return {};
  return {Verdict::Diverge, detail};
}

}  // namespace vemo::fuzz
