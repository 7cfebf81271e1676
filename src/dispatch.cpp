#include "dispatch.h"

#include <array>
#include <cstring>
#include <string_view>

#include "ai_commands.h"
#include "build_command.h"
#include "check_command.h"
#include "dev_command.h"
#include "help.h"
#include "lib/script_state.h"
#include "repl/repl.h"
#include "pack_command.h"
#include "report.h"
#include "run_command.h"
#include "vm/runner.h"
#include "test_command.h"

namespace vemo {
namespace {

int not_built(std::string_view command) {
  report_error("error: " + std::string(command) + " is not built yet");
  return 1;
}

// The REPL evaluates on the thread that reads, so that thread gets the deep stack every
// program runs on.
int start_repl() {
  if (int err = run_on_evaluation_thread(run_repl); err != 0) {
    report_error(std::string("spawn the evaluation thread: ") + std::strerror(err));
    return 1;
  }
  return 0;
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
  return cmd_fix(nth_or_empty(args, 1));
}

// Commands whose code is still to come, each with the words that reach it.
constexpr std::array<std::string_view, 8> kLaterCommands = {
    "fmt", "doc", "lsp", "init", "get", "install", "remove", "update"};

}  // namespace

int dispatch(const std::vector<std::string>& args) {
  if (args.empty()) return start_repl();
  const std::string& word = args[0];
  if (word == "-h" || word == "--help") return print_help();
  if (word == "-v" || word == "--version") return print_version();
  if (word == "run") return run_script(nth_or_empty(args, 1), from(args, 2));
  if (word == "repl") return start_repl();
  if (word == "test") {
    if (nth_or_empty(args, 1) == "--generate") return cmd_test_generate(nth_or_empty(args, 2));
    return run_test_command(from(args, 1));
  }
  if (word == "fix") return dispatch_fix(args);
  if (word == "explain") return cmd_explain(nth_or_empty(args, 1));
  if (word == "dev") return cmd_dev(nth_or_empty(args, 1), from(args, 2));
  if (word == "pack") return cmd_pack(from(args, 1));
  if (word == "build") return cmd_build(from(args, 1));
  if (word == "check") return cmd_check(from(args, 1));
  if (word == "lint") return cmd_lint(nth_or_empty(args, 1));
  for (std::string_view later : kLaterCommands)
    if (word == later) return not_built("the " + word + " command");
  return run_script(word, from(args, 1));
}

}  // namespace vemo
