/*
 * Picks a handler by the first argument from a fixed table and returns its exit status; a word
 * that matches no row is run as a script path. Handlers receive the whole argument list with the
 * command's word at index 0, and the small helpers take what follows it without going out of
 * range. The same table is handed out through command_table, so it also holds rows without a word,
 * which dispatch passes over.
 */
#include "dispatch.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "ai_commands.h"
#include "build_command.h"
#include "check_command.h"
#include "commands.h"
#include "dev_command.h"
#include "doc/doc_command.h"
#include "fmt/fmt_command.h"
#include "lsp/lsp_command.h"
#include "help.h"
#include "migrate/migrate_command.h"
#include "native/script_state.h"
#include "repl/repl.h"
#include "pack_command.h"
#include "packages/package_commands.h"
#include "report.h"
#include "run_command.h"
#include "driver/runner.h"
#include "test_command.h"
#include "support/files.h"

namespace vemo {
namespace {

// The REPL evaluates on the thread that reads, so that thread gets the deep stack every
// program runs on.
int start_repl() {
  if (int err = run_on_evaluation_thread(run_repl); err != 0) {
    report_error("spawn the evaluation thread: " + os_error_text(err));
    return 1;
  }
  return 0;
}

// A start at or past the end gives an empty list, so with only "run" typed, from(args, 2) is empty
// and forms no iterator beyond the end.
std::vector<std::string> from(const std::vector<std::string>& args, size_t first) {
  if (first >= args.size()) return {};
  return {args.begin() + static_cast<std::ptrdiff_t>(first), args.end()};
}

// A missing argument and an empty one look the same to the caller. cmd_dev, for one, answers both
// with its usage line.
std::string nth_or_empty(const std::vector<std::string>& args, size_t i) {
  return i < args.size() ? args[i] : std::string();
}

// Keeps a missing argument apart from an empty one, which nth_or_empty cannot do.
std::optional<std::string> nth_if_any(const std::vector<std::string>& args, size_t i) {
  if (i < args.size()) return args[i];
  return std::nullopt;
}

int run_script(std::string path, std::vector<std::string> script_arguments) {
  // The arguments are stored before the run because cmd_run is given nothing but the path.
  set_script_args(path, std::move(script_arguments));
  return cmd_run(path);
}

// Without a file the path is empty, which the run reports as a file it cannot read.
int run_command(const std::vector<std::string>& args) { return run_script(nth_or_empty(args, 1), from(args, 2)); }

// "fix" turns into the migrations when any argument asks for them, the word included.
int fix_command(const std::vector<std::string>& args) {
  // The outer loop goes over this list, so its order decides and not the order typed: "fix
  // --migrate --migrate-bytes a" picks bytes. Plain --migrate stands last so that it cannot hide a
  // more specific flag.
  const std::pair<std::string_view, std::optional<std::string>> options[] = {
      {"--migrate-bytes", "bytes"}, {"--migrate-exports", "exports"}, {"--migrate", std::nullopt}};
  for (const auto& [flag, implied] : options)
    for (const std::string& arg : args)
      if (arg == flag) return cmd_migrate(from(args, 1), implied);
  return cmd_fix(nth_or_empty(args, 1));
}

int test_command(const std::vector<std::string>& args) {
  // The flag counts only directly after the word: "test a --generate" goes to the test runner with
  // both arguments.
  if (nth_or_empty(args, 1) == "--generate") return cmd_test_generate(nth_or_empty(args, 2));
  return run_test_command(from(args, 1));
}

// Rows in the order the help lists them.
constexpr std::array kCommands = {
    Command{"", "", "", "Start REPL", nullptr},
    Command{"", "", "<file>", "Run an Vemo file", nullptr},
    Command{"run", "", "run <file>", "Run an Vemo file", run_command},
    Command{"dev", "", "dev <file>", "Run and reload on file changes (servers + scripts)",
            [](const auto& args) { return cmd_dev(nth_or_empty(args, 1), from(args, 2)); }},
    Command{"fmt", "", "fmt [--check] <file...>", "Format files canonically",
            [](const auto& args) { return cmd_fmt(from(args, 1)); }},
    Command{"doc", "", "doc <path> [-o <dir>]", "Generate markdown docs from ## comments",
            [](const auto& args) { return doc::cmd_doc(from(args, 1)); }},
    Command{"init", "", "init", "Scaffold an vemo.json manifest in the cwd",
            [](const auto&) { return packages::cmd_init(); }},
    Command{"get", "", "get <host/owner/repo>[@version]", "Fetch, vendor, and lock a package",
            [](const auto& args) { return packages::cmd_get(nth_if_any(args, 1)); }},
    Command{"install", "", "install", "Rebuild vendor/ from vemo.lock",
            [](const auto&) { return packages::cmd_install(); }},
    Command{"remove", "", "remove <name>", "Unvendor and unlock a package",
            [](const auto& args) { return packages::cmd_remove(nth_if_any(args, 1)); }},
    Command{"update", "", "update [name...]", "Re-fetch deps, re-pin hashes, refresh vemo.lock",
            [](const auto& args) { return packages::cmd_update(from(args, 1)); }},
    Command{"pack", "", "pack [-o out.zip]", "Bundle the project + vendor/ into a distributable zip",
            [](const auto& args) { return cmd_pack(from(args, 1)); }},
    Command{"build", "", "build <file> [-o app]", "Compile to a single self-contained executable",
            [](const auto& args) { return cmd_build(from(args, 1)); }},
    Command{"fix", "", "fix <file>", "Get AI fix suggestion for errors", fix_command},
    Command{"", "", "fix --migrate [--check] <path...>", "Rewrite deprecated syntax (--list to see)", nullptr},
    Command{"check", "", "check [--strict] <file...>", "Static analysis (--strict: warnings fail too)",
            [](const auto& args) { return cmd_check(from(args, 1)); }},
    Command{"explain", "", "explain <file>", "Explain a program (static analysis + AI)",
            [](const auto& args) { return cmd_explain(nth_or_empty(args, 1)); }},
    Command{"lint", "", "lint <file>", "Report dead code, unused imports/vars, unreachable code",
            [](const auto& args) { return cmd_lint(nth_or_empty(args, 1)); }},
    Command{"lsp", "", "lsp", "Run the language server over stdio (for editors)", [](const auto&) { return cmd_lsp(); }},
    Command{"test", "", "test --generate <file>", "Generate tests with AI", test_command},
    Command{"repl", "", "repl", "Start REPL", [](const auto&) { return start_repl(); }},
    Command{"--help", "-h", "--help", "Show this help", [](const auto&) { return print_help(); }},
    Command{"--version", "-v", "--version", "Show version", [](const auto&) { return print_version(); }},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run of the program.
std::span<const Command> command_table() { return kCommands; }

int command_not_built(std::string_view what) {
  report_error("error: the " + std::string(what) + " command is not built yet");
  return 1;
}

int dispatch(const std::vector<std::string>& args) {
  if (args.empty()) return start_repl();
  const std::string& word = args[0];
  for (const Command& c : kCommands) {
    // Both tests for empty text matter when the first argument is itself empty. Without the first
    // it would match a row that only the help shows, and without the second it would match "run",
    // whose alias is empty. As it is, an empty argument falls through to the script run.
    if (c.word.empty() || (word != c.word && (c.alias.empty() || word != c.alias))) continue;
    // A row with a word but no handler answers under its main word, even when the alias was typed.
    return c.handler ? c.handler(args) : command_not_built(c.word);
  }
  // "vemo app.vemo x y" thus does the same as "vemo run app.vemo x y". Commands are matched first,
  // so a script named like one needs "run" before it or a path such as "./test".
  return run_script(word, from(args, 1));
}

}  // namespace vemo
