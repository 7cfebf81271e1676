#include "compare.h"

#include <cctype>
#include <string_view>

namespace vemo::fuzz {
namespace {

constexpr std::string_view kRuntime = "Runtime error: ";
constexpr std::string_view kStackHeading = "\n  Call stack (most recent first):";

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

// Drops a trailing " (line L, col C)", or " (<file>, line L, col C)" in a module's file.
std::string strip_location(std::string text) {
  if (text.empty() || text.back() != ')') return text;
  size_t open = text.rfind(" (");
  if (open == std::string::npos) return text;
  std::string_view inside(text.data() + open + 2, text.size() - open - 3);
  auto number = [&](std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
    s.remove_prefix(n);
    return n > 0;
  };
  if (inside.rfind("line ", 0) != 0) {
    size_t at = inside.rfind(", line ");
    if (at == std::string_view::npos) return text;
    inside.remove_prefix(at + 2);
  }
  inside.remove_prefix(5);
  if (!number(inside) || inside.rfind(", col ", 0) != 0) return text;
  inside.remove_prefix(6);
  if (!number(inside) || !inside.empty()) return text;
  return text.substr(0, open);
}

}  // namespace

std::string normalise_error(const std::string& text) {
  if (text.rfind(kRuntime, 0) != 0) return text;
  std::string message = strip_location(text.substr(0, text.find(kStackHeading)));
  // A failed import carries the module's own error, placed as the engine that ran the
  // module places it.
  constexpr std::string_view kInModule = "In module '";
  if (message.compare(kRuntime.size(), kInModule.size(), kInModule) != 0) return message;
  size_t inner = message.find("': ", kRuntime.size() + kInModule.size());
  if (inner == std::string::npos) return message;
  return message.substr(0, inner + 3) + normalise_error(message.substr(inner + 3));
}

bool legitimate_refusal(const std::string& message) {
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
  } else if (tree.error && normalise_error(*tree.error) != normalise_error(*vm.error)) {
    detail += "error differs:\n--- tree:\n" + *tree.error + "\n--- vm:\n" + *vm.error + "\n";
  }
  if (detail.empty()) return {};
  return {Verdict::Diverge, detail};
}

}  // namespace vemo::fuzz
