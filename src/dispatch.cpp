#include "dispatch.h"

#include <array>
#include <string_view>

#include "check_command.h"
#include "help.h"
#include "lib/script_state.h"
#include "report.h"
#include "run_command.h"
#include "test_command.h"

namespace vemo {
namespace {

int not_built(std::string_view command) {
  report_error("error: " + std::string(command) + " is not built yet");
  return 1;
}

std::vector<std::string> from(const std::vector<std::string>& args, size_t first) {
  if (first >= args.size()) return {};
  return {args.begin() + static_cast<std::ptrdiff_t>(first), args.end()};
}

std::string nth_or_empty(const std::vector<std::string>& args, size_t i) {
  return i < args.size() ? args[i] : std::string();
}

int run_script(std::string path, std::vector<std::string> script_arguments) {
  set_script_args(path, std::move(script_arguments));
  return cmd_run(path);
}

// "fix" turns into the migrations when any argument asks for them, the word included.
int dispatch_fix(const std::vector<std::string>& args) {
  for (std::string_view flag : {"--migrate-bytes", "--migrate-exports", "--migrate"})
    for (const std::string& arg : args)
      if (arg == flag) return not_built("the fix --migrate command");
  return not_built("the fix command");
}

// Commands whose code is still to come, each with the words that reach it.
constexpr std::array<std::string_view, 12> kLaterCommands = {
    "dev", "fmt", "doc", "explain", "lsp", "init", "get", "install", "remove", "update", "pack", "build"};

}  // namespace

int dispatch(const std::vector<std::string>& args) {
  if (args.empty()) return not_built("the REPL");
  const std::string& word = args[0];
  if (word == "-h" || word == "--help") return print_help();
  if (word == "-v" || word == "--version") return print_version();
  if (word == "run") return run_script(nth_or_empty(args, 1), from(args, 2));
  if (word == "repl") return not_built("the REPL");
  if (word == "test") {
    if (nth_or_empty(args, 1) == "--generate") return not_built("the test --generate command");
    return run_test_command(from(args, 1));
  }
  if (word == "fix") return dispatch_fix(args);
  if (word == "check") return cmd_check(from(args, 1));
  if (word == "lint") return cmd_lint(nth_or_empty(args, 1));
  for (std::string_view later : kLaterCommands)
    if (word == later) return not_built("the " + word + " command");
  return run_script(word, from(args, 1));
}

}  // namespace vemo
