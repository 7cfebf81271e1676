// The command line through the real binary: arguments, environment, files and standard
// input in; output, errors and exit status out.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "harness/python_peer.h"
#include "run_binary.h"

namespace vemo::test {
namespace {

// One run of the binary. `env` and `stdin_text` come last and have defaults, so a row can stop
// after `status`; a row that needs only the standard input still has to write `{}` for the
// environment, as fix_reads_standard_input does.
struct Case {
  const char* name;
  // The words after the program name. An option that takes a value takes the next word whatever it
  // looks like, so in `--model -v` the `-v` is a model name and the REPL starts, while `--cache
  // -v` leaves `-v` as the command.
  std::vector<std::string> args;
  // A path below a name turns that name into a directory: "dir/x" makes `dir` unreadable as a
  // file, and "vemo.json/x" makes vemo.json a directory. The content is written as bytes and may
  // be invalid UTF-8 on purpose.
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  // What `check` and `lint` find goes here, while a file they can't read or parse is reported in
  // `err`. `fix` also describes the failure of the program it ran on standard output.
  std::string out;
  // For a plain run, the findings that keep the program from starting appear here and not in
  // `out`, so the program's own output stays apart from them.
  std::string err;
  // `lint` separates its failures: 1 means issues were found, 2 that the file couldn't be read or
  // parsed. `check` returns 1 for both, and 0 for warnings unless `--strict` is given. `fix`
  // returns 0 even when the program it ran failed, as long as the file itself could be read.
  int status;
  // The rows that reach the REPL set NO_COLOR=1, since their expected text holds no color codes.
  std::vector<std::string> env = {};
  // Empty by default, so a REPL meets the end of its input at once and prints just `kRepl`.
  std::string stdin_text = {};
};

// Failures name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What the REPL prints when its input is empty from the start.
const std::string kRepl = "vemo v0.10.1 // REPL on Linux // https://vemo.dev\nkeep echoing.\n";
// The version is also written out in `kRepl` and in the expected start of the help text further
// down, so all three have to change together.
const std::string kVersion = "vemo v0.10.1\n";
// Prints the manifest's "port" as the script sees it. Rows give the competing manifests different
// values, or make one of them invalid, so the output tells which vemo.json was applied.
const std::string kPrintsDefault = "import std.defaults\nprint(defaults.port)\n";

// An empty path is valid here: `run` without a file fails on the name '' and not with a usage
// text.
std::string no_file(const std::string& path) {
  return "Couldn't read file '" + path + "': No such file or directory (os error 2)\n";
}
// The prefix says "vemo.json" even when the manifest lies in a subdirectory; where the path
// matters, as in "can't read sub/vemo.json", it is part of `message`.
std::string manifest_error(const std::string& message) { return "error: vemo.json: " + message + "\n"; }

const std::string kCheckUsage = "vemo check needs at least one file: vemo check [--strict] <file...>\n";
// Gives no findings at all. Its "ok" is also absent from the expected output of `check` and
// `lint`, which shows that they don't run the file.
const std::string kClean = "print(\"ok\")\n";
// One warning on each of the first two lines and nothing fatal, so the program still runs and
// prints 2.
const std::string kWarns = "let unused = 1\nconst c = 2\nprint(c)\n";
// Holds only if `kWarns` is saved as warn.vemo, since each finding starts with the file name.
// `check` and `lint` share these lines and differ in what follows them.
const std::string kWarnLines =
    "warn.vemo:1: unused-variable: 'unused' is assigned but never used\n"
    "warn.vemo:2: deprecated-syntax: `const` is deprecated - it is identical to `let` (both are immutable); use `let` "
    "(run `vemo fmt` to migrate)\n";
// Kept apart from the findings because it appears only when `check` passes with warnings. With
// `--strict`, with a fatal finding or with an unreadable file among the arguments it is left out.
const std::string kTwoWarnings = "2 warning(s), no errors - `vemo check --strict` fails on warnings too.\n";
const std::string kFatal = "print(\"not run\")\nprint(nope)\n";
const std::string kFatalLine = "fatal.vemo:2: undefined-variable: 'nope' is not defined\n";
// With a lib.vemo beside it, `check` finds four things: ./nolib doesn't resolve, it is also never
// used, `lib.add` is called without arguments, and `lib.ad` doesn't exist. `lint` doesn't look at
// imported files and reports only the unused import.
const std::string kImports = "import \"./nolib\"\nimport \"./lib\"\nlib.add()\nprint(lib.ad)\n";

// `explain` prints its static part first and this line last, with status 0: having no provider is
// not a failure.
const std::string kExplainHint = "Set VEMO_API_KEY (or VEMO_AI_PROVIDER=ollama) for a plain-language explanation.\n";
// Follows the report of a failed program. A program that runs cleanly gets the "looks clean" line
// instead, without this hint.
const std::string kFixHint = "Set VEMO_API_KEY (or VEMO_AI_PROVIDER=ollama) and I can suggest a fix.\n";
// Names that occur again only in a comment, inside a string or inside a longer word.
const std::string kExplained =
    "import std.fs\nimport \"./lib\"\n# helper is named here\nexport fn add(a, b) = a + b\nfn helper() = 1\n"
    "fn dead(x) {\n  fn inner() = ai \"hi\"\n  inner()\n}\nfn quoted() = 2\nfn go() = 3\nlet going = add(1, 2)\n"
    "print(\"quoted\", going)\n";
const std::string kPicksPastTheEnd = "fn pick(xs, i) = xs[i]\nprint(\"before\")\nprint(pick([1, 2], 5))\nprint(\"after\")\n";

// The table is a local static, so it is built on the first call. By then the string constants
// above it are initialized, because objects in one source file are initialized in the order of
// their definitions.
const std::vector<Case>& cases() {
  // Several rows hold two possible faults, and the expected text settles which one is reported. A
  // broken manifest wins over a missing script, and among bad manifest keys the first by name
  // counts: "a b" comes before "environment" and "my-key", although the file lists them in another
  // order. Adding a second fault to a row can therefore change its expected message.
  static const std::vector<Case> table = {
      // Start-up and the global options.
      {"no_arguments_start_the_repl", {}, {}, kRepl, "", 0, {"NO_COLOR=1"}},
      {"only_a_flag_starts_the_repl", {"--trace"}, {}, kRepl, "", 0, {"NO_COLOR=1"}},
      {"valued_option_without_value_is_dropped", {"--model"}, {}, kRepl, "", 0, {"NO_COLOR=1"}},
      {"option_value_is_taken_verbatim", {"--model", "--trace"}, {}, kRepl, "", 0, {"NO_COLOR=1"}},
      {"version", {"--version"}, {}, kVersion, "", 0},
      {"version_short", {"-v"}, {}, kVersion, "", 0},
      {"options_before_the_command_word", {"--key", "K", "--cache", "-v"}, {}, kVersion, "", 0},
      {"options_after_the_command_word", {"--version", "--provider", "p"}, {}, kVersion, "", 0},
      {"global_option_value_never_dispatches", {"--model", "-v"}, {}, kRepl, "", 0, {"NO_COLOR=1"}},
      {"invalid_utf8_argument", {"run", "a\xff.vemo"}, {}, "", "error: argument 2 is not valid UTF-8 text\n", 1},
      // Words that name no command are scripts.
      {"help_word_is_a_script", {"help"}, {}, "", no_file("help"), 1},
      {"capital_v_is_a_script", {"-V"}, {}, "", no_file("-V"), 1},
      {"commands_are_case_sensitive", {"TEST"}, {}, "", no_file("TEST"), 1},
      {"run_without_file", {"run"}, {}, "", no_file(""), 1},
      {"run_with_an_empty_file_name", {"run", ""}, {}, "", no_file(""), 1},
      // The current directory's manifest is applied first, as for a bare file name.
      {"run_without_file_applies_the_manifest", {"run"}, {{"vemo.json", "[1]"}}, "",
       manifest_error("expected a JSON object at the top level"), 1},
      {"bare_script", {"app.vemo", "x"}, {{"app.vemo", "print(\"ran\")\n"}}, "ran\n", "", 0},
      {"run_script", {"run", "app.vemo", "a", "b"}, {{"app.vemo", "print(\"ran\")\n"}}, "ran\n", "", 0},
      {"options_among_script_arguments", {"app.vemo", "--model", "m", "x", "--trace"},
       {{"app.vemo", "print(\"ran\")\n"}}, "ran\n", "", 0},
      {"file_named_like_a_command_needs_run", {"test"}, {{"test", "print(\"ran\")\n"}}, "", "No test files found (looked for tests/*.vemo and *_test.vemo).\n", 1},
      {"file_named_like_a_command_through_run", {"run", "test"}, {{"test", "print(\"ran\")\n"}}, "ran\n", "", 0},
      {"syntax_error_is_the_runners_text", {"bad.vemo"}, {{"bad.vemo", "let x = \n"}}, "",
       "error: Unexpected token: 'EOF'\n--> 2:1\n  |\n2 | \n  | ^\n\n", 1},
      {"repl", {"repl"}, {}, kRepl, "", 0, {"NO_COLOR=1"}},
      // An editor that closes the server's input at once gets nothing and status 0.
      {"lsp_with_closed_input", {"lsp"}, {}, "", "", 0},
      // Commands missing what they work on say so.
      {"dev_without_file", {"dev"}, {}, "", "usage: vemo dev <file.vemo> [args...]\n", 1},
      {"doc_without_input", {"doc"}, {}, "", "usage: vemo doc <file.vemo | dir> [-o <dir>]\n", 1},
      {"init", {"init", "x"}, {}, "Created vemo.json - you are all set.\n", "", 0},
      {"get_without_spec", {"get"}, {}, "",
       "vemo get needs something to fetch: vemo get <host/owner/repo>[@version] (or a url/path)\n", 1},
      {"install_without_lock", {"install", "x"}, {}, "Installed 0 package(s) from vemo.lock.\n", "", 0},
      {"remove_without_name", {"remove"}, {}, "", "vemo remove needs a name: vemo remove <name>\n", 1},
      {"update", {"update", "x"}, {}, "",
       "vemo update: re-resolution across the dependency graph needs MVS (a later phase); to change a version now, run "
       "`vemo get <path>@<version>`\n", 1},
      {"pack_output", {"pack", "-o", "x.zip"}, {{"main.vemo", ""}}, "Packed x.zip - ready to share.\n", "", 0},
      {"pack_last_output_wins", {"pack", "-o", "a.zip", "-o", "b.zip", "-o"}, {}, "Packed b.zip - ready to share.\n", "", 0},
      {"pack_unwritable_output", {"pack", "-o", "no/such/dir/x.zip"}, {}, "",
       "Couldn't pack the project: pack: can't write 'no/such/dir/x.zip': No such file or directory (os error 2)\n", 1},
      {"build_without_file", {"build"}, {}, "", "usage: vemo build <file.vemo> [-o <output>]\n", 1},
      {"build_with_only_output", {"build", "-o", "out"}, {}, "", "usage: vemo build <file.vemo> [-o <output>]\n", 1},
      {"build_missing_file", {"build", "nope.vemo", "-o", "x"}, {}, "", "build: no such file: nope.vemo\n", 1},
      {"build_unreadable_file", {"build", "dir"}, {{"dir/x", ""}}, "", "build: Is a directory (os error 21)\n", 1},
      {"test", {"test"}, {}, "", "No test files found (looked for tests/*.vemo and *_test.vemo).\n", 1},
      {"generate_counts_only_second", {"test", "--quiet", "--generate"}, {}, "", "No test files found (looked for tests/*.vemo and *_test.vemo).\n", 1},
      {"fix_migrate_anywhere", {"fix", "a.vemo", "--migrate"}, {{"a.vemo", "const a = 1\n"}},
       "Migrated a.vemo.\n1 file(s) migrated.\n", "", 0},
      // --migrate-bytes is looked for first, so its codemod is the one run.
      {"fix_migrate_bytes_first", {"fix", "--migrate-exports", "a.vemo", "--migrate-bytes"},
       {{"a.vemo", "let a = net.recv(s)\n"}}, "Migrated a.vemo.\n1 file(s) migrated.\n", "", 0},
      // The AI commands with no provider configured: the static part, then the hint.
      {"explain_without_file", {"explain"}, {}, "", "Couldn't read '': No such file or directory (os error 2)\n", 1},
      {"explain_directory", {"explain", "dir", "more"}, {{"dir/x", ""}}, "",
       "Couldn't read 'dir': Is a directory (os error 21)\n", 1},
      {"explain_not_utf8", {"explain", "bad.vemo"}, {{"bad.vemo", "let x = 1\xff\n"}}, "",
       "Couldn't read 'bad.vemo': stream did not contain valid UTF-8\n", 1},
      {"explain_syntax_error", {"explain", "bad.vemo"}, {{"bad.vemo", "let x = \n"}}, "",
       "Couldn't parse 'bad.vemo': Parse error: Unexpected token: 'EOF' (line 2, col 1)\n", 1},
      {"explain_lexer_error", {"explain", "bad.vemo"}, {{"bad.vemo", "let s = \"open\n"}}, "",
       "Couldn't parse 'bad.vemo': This string is missing its closing quote (line 2, col 1)\n", 1},
      {"explain_no_functions", {"explain", "plain.vemo"}, {{"plain.vemo", "let a = 1\nlet b = 2\nprint(a + b)\n"}},
       "== plain.vemo ==\n\nStructure:\n  no top-level functions (3 statements)\n  uses ai: no\n\nFindings:\n"
       "  no dead code found\n\n" + kExplainHint,
       "", 0},
      {"explain_structure_and_findings", {"--trace", "explain", "sub/app.vemo"}, {{"sub/app.vemo", kExplained}},
       "== sub/app.vemo ==\n\nStructure:\n  5 function(s): add/2, helper/0, dead/1, quoted/0, go/0\n"
       "  imports: std.fs, ./lib\n  uses ai: yes\n\nFindings:\n  - 'dead' is defined but never used\n"
       "  - 'go' is defined but never used\n\n" + kExplainHint,
       "", 0},
      {"test_generate_without_file", {"test", "--generate"}, {}, "",
       "Error reading '': No such file or directory (os error 2)\n", 1},
      {"test_generate_not_utf8", {"test", "--generate", "bad.vemo"}, {{"bad.vemo", "\xc3("}}, "",
       "Error reading 'bad.vemo': stream did not contain valid UTF-8\n", 1},
      {"test_generate_never_parses", {"test", "--generate", "bad.vemo", "x"}, {{"bad.vemo", "let x = \n"}},
       "Set VEMO_API_KEY (or VEMO_AI_PROVIDER=ollama) and I can generate tests for you.\n", "", 0},
      {"fix_without_file", {"fix"}, {}, "", "Error reading '': No such file or directory (os error 2)\n", 1},
      {"fix_directory", {"fix", "dir"}, {{"dir/x", ""}}, "", "Error reading 'dir': Is a directory (os error 21)\n", 1},
      {"fix_clean_program", {"fix", "ok.vemo", "ignored"}, {{"ok.vemo", "print(\"fine\")\n"}},
       "fine\n'ok.vemo' looks clean - no errors found.\n", "", 0},
      {"fix_failing_program", {"fix", "pick.vemo"}, {{"pick.vemo", kPicksPastTheEnd}},
       "before\nFound an error: Runtime error: index 5 is out of bounds (len 2) (line 1, col 20)\n"
       "  Call stack (most recent first):\n    1. pick (line 3, col 7)\n\n" + kFixHint,
       "", 0},
      {"fix_syntax_error", {"fix", "bad.vemo"}, {{"bad.vemo", "let x = \n"}},
       "Found an error: Parse error: Unexpected token: 'EOF' (line 2, col 1)\n\n" + kFixHint, "", 0},
      // The check before a run does not stand in the way: the program runs and fails.
      {"fix_undefined_name", {"fix", "fatal.vemo"}, {{"fatal.vemo", kFatal}},
       "not run\nFound an error: Runtime error: Undefined variable 'nope' - is it defined, in scope, and spelled "
       "right? (line 2, col 7)\n\n" + kFixHint,
       "", 0},
      {"fix_reads_standard_input", {"fix", "key.vemo"}, {{"key.vemo", "import std.term\nprint(term.read_key(1000))\n"}},
       "7\n'key.vemo' looks clean - no errors found.\n", "", 0, {}, "7"},
      // The manifest beside the script.
      {"manifest_defaults_reach_std_defaults", {"app.vemo"},
       {{"vemo.json", R"({"port": 8080, "environment": {"PORT": 1}})"}, {"app.vemo", kPrintsDefault}}, "8080\n", "", 0},
      {"manifest_later_duplicate_counts", {"app.vemo"},
       {{"vemo.json", R"({"port": 1, "port": 2})"}, {"app.vemo", kPrintsDefault}}, "2\n", "", 0},
      {"manifest_beside_the_script_not_cwd", {"sub/app.vemo"},
       {{"vemo.json", "[]"}, {"sub/vemo.json", R"({"port": "sub"})"}, {"sub/app.vemo", kPrintsDefault}}, "sub\n", "", 0},
      {"manifest_of_cwd_for_bare_name", {"run", "app.vemo"},
       {{"vemo.json", R"({"port": "here"})"}, {"sub/vemo.json", "[]"}, {"app.vemo", kPrintsDefault}}, "here\n", "", 0},
      {"manifest_not_searched_upwards", {"sub/app.vemo"},
       {{"vemo.json", "[]"}, {"sub/app.vemo", "print(\"ran\")\n"}}, "ran\n", "", 0},
      {"manifest_directory_is_no_manifest", {"app.vemo"},
       {{"vemo.json/x", ""}, {"app.vemo", "print(\"ran\")\n"}}, "ran\n", "", 0},
      {"manifest_invalid_json", {"app.vemo"}, {{"vemo.json", "{\"a\": \n"}, {"app.vemo", "print(\"no\")\n"}}, "",
       manifest_error("invalid JSON: EOF while parsing a value at line 2 column 0"), 1},
      {"manifest_top_level_list", {"app.vemo"}, {{"vemo.json", "[1]"}, {"app.vemo", "print(\"no\")\n"}}, "",
       manifest_error("expected a JSON object at the top level"), 1},
      {"manifest_environment_list", {"app.vemo"}, {{"vemo.json", R"({"environment": []})"}, {"app.vemo", ""}}, "",
       manifest_error("'environment' must be an object of name/value pairs"), 1},
      {"manifest_environment_bad_name", {"app.vemo"},
       {{"vemo.json", R"({"environment": {"1X": 1, "0": 2}, "a": 1})"}, {"app.vemo", ""}}, "",
       manifest_error("environment '0' is not a usable variable name - it must be letters, digits and underscores, "
                      "not starting with a digit"),
       1},
      {"manifest_environment_null", {"app.vemo"}, {{"vemo.json", R"({"environment": {"A": null}})"}, {"app.vemo", ""}},
       "", manifest_error("environment 'A' must be a string, number or boolean"), 1},
      {"manifest_environment_object", {"app.vemo"},
       {{"vemo.json", R"({"environment": {"A": {"b": 1}}})"}, {"app.vemo", ""}}, "",
       manifest_error("environment 'A' must be a string, number or boolean"), 1},
      {"manifest_environment_nul", {"app.vemo"},
       {{"vemo.json", R"({"environment": {"A": "x\u0000y"}})"}, {"app.vemo", ""}}, "",
       manifest_error("environment 'A' holds a NUL character, which an environment variable cannot carry"), 1},
      {"manifest_first_bad_key_by_name", {"app.vemo"},
       {{"vemo.json", R"({"my-key": 1, "environment": 3, "a b": 2})"}, {"app.vemo", ""}}, "",
       manifest_error("'a b' is not a usable key - every key is read as defaults.<name>, so it must be a valid "
                      "identifier: letters, digits and underscores, not starting with a digit"),
       1},
      {"manifest_error_before_unreadable_script", {"missing.vemo"}, {{"vemo.json", "1"}}, "",
       manifest_error("expected a JSON object at the top level"), 1},
      // Text that is not UTF-8 is refused whole, never read with its bad bytes replaced.
      {"manifest_not_utf8", {"app.vemo"},
       {{"vemo.json", "{\"environment\": {\"GREETING\": \"caf\xe9\"}}"}, {"app.vemo", "print(\"ran\")\n"}}, "",
       manifest_error("can't read vemo.json: stream did not contain valid UTF-8"), 1},
      {"manifest_not_utf8_beside_the_script", {"sub/app.vemo"},
       {{"sub/vemo.json", "{\"port\": \"\xff\"}"}, {"sub/app.vemo", kPrintsDefault}}, "",
       manifest_error("can't read sub/vemo.json: stream did not contain valid UTF-8"), 1},
      {"script_not_utf8", {"u.vemo"}, {{"u.vemo", "print(\"ran\")\nprint(\"caf\xe9\")\n"}}, "",
       "Couldn't read file 'u.vemo': stream did not contain valid UTF-8\n", 1},
      // The static analysis: check, lint and the check before a run.
      {"check_without_files", {"check"}, {}, "", kCheckUsage, 1},
      {"check_with_only_strict", {"check", "--strict"}, {}, "", kCheckUsage, 1},
      {"check_clean_file", {"check", "clean.vemo"}, {{"clean.vemo", kClean}}, "", "", 0},
      {"check_warnings_pass", {"check", "warn.vemo"}, {{"warn.vemo", kWarns}}, kWarnLines + kTwoWarnings, "", 0},
      {"check_ignores_unknown_options", {"check", "warn.vemo", "--fast"}, {{"warn.vemo", kWarns}},
       kWarnLines + kTwoWarnings, "", 0},
      {"check_strict_passes_a_bare_expression", {"check", "--strict", "bare.vemo"},
       {{"bare.vemo", "let x = 1\nx + 1\nlet b = 1 2\nprint([x, b])\n"}}, "", "", 0},
      {"check_strict_fails_on_warnings", {"check", "--strict", "warn.vemo"}, {{"warn.vemo", kWarns}}, kWarnLines, "", 1},
      {"check_fatal_then_warnings", {"check", "fatal.vemo", "warn.vemo"}, {{"fatal.vemo", kFatal}, {"warn.vemo", kWarns}},
       kFatalLine + kWarnLines, "", 1},
      {"check_goes_on_after_a_missing_file", {"check", "missing.vemo", "warn.vemo"}, {{"warn.vemo", kWarns}},
       kWarnLines, "missing.vemo: No such file or directory (os error 2)\n", 1},
      {"check_syntax_error", {"check", "bad.vemo", "clean.vemo"}, {{"bad.vemo", "let x = \n"}, {"clean.vemo", kClean}}, "",
       "bad.vemo: Parse error: Unexpected token: 'EOF' (line 2, col 1)\n", 1},
      {"check_extra_words_in_a_hole", {"check", "bad.vemo"}, {{"bad.vemo", "print(\"{1b}\")\n"}}, "",
       "bad.vemo: In string interpolation: Parse error: Expected '}' after the expression, but found 'b' (line 1, col "
       "10)\n",
       1},
      {"check_resolves_imports_beside_the_file", {"check", "sub/imp.vemo"},
       {{"sub/imp.vemo", kImports}, {"sub/lib.vemo", "export fn add(a, b = 0) = a + b\n"}},
       "sub/imp.vemo:1: unresolved-import: import './nolib' does not resolve\n"
       "sub/imp.vemo:1: unused-import: import './nolib' is never used\n"
       "sub/imp.vemo:3: arity-mismatch: 'lib.add' takes 1 to 2 argument(s), but 0 were given\n"
       "sub/imp.vemo:4: unknown-member: 'lib' has no member 'ad' - did you mean 'add'?\n",
       "", 1},
      // A file that is not UTF-8 is refused whole, as every command reads a script, and an
      // import of one does not resolve.
      {"check_refuses_a_file_that_is_not_utf8", {"check", "latin1.vemo", "warn.vemo"},
       {{"latin1.vemo", "print(\"caf\xE9\")\n"}, {"warn.vemo", kWarns}}, kWarnLines,
       "latin1.vemo: stream did not contain valid UTF-8\n", 1},
      {"check_an_import_that_is_not_utf8", {"check", "imp.vemo"},
       {{"imp.vemo", "import \"./lib\"\nprint(lib.add(1))\n"}, {"lib.vemo", "export fn add(a) = a  # caf\xE9\n"}},
       "imp.vemo:1: unresolved-import: import './lib' does not resolve\n", "", 1},
      {"lint_refuses_a_file_that_is_not_utf8", {"lint", "latin1.vemo"}, {{"latin1.vemo", "print(\"caf\xE9\")\n"}}, "",
       "Couldn't read 'latin1.vemo': stream did not contain valid UTF-8\n", 2},
      {"lint_clean_file", {"lint", "clean.vemo"}, {{"clean.vemo", kClean}}, "clean.vemo: no issues found\n", "", 0},
      {"lint_one_issue", {"lint", "one.vemo"}, {{"one.vemo", "let x = 1\nprint(2)\n"}},
       "one.vemo:1: unused-variable: 'x' is assigned but never used\n\n1 issue found\n", "", 1},
      {"lint_two_issues", {"lint", "warn.vemo", "ignored.vemo"}, {{"warn.vemo", kWarns}}, kWarnLines + "\n2 issues found\n",
       "", 1},
      {"lint_resolves_no_imports", {"lint", "sub/imp.vemo"}, {{"sub/imp.vemo", kImports}},
       "sub/imp.vemo:1: unused-import: import './nolib' is never used\n\n1 issue found\n", "", 1},
      {"lint_without_file", {"lint"}, {}, "", "Couldn't read '': No such file or directory (os error 2)\n", 2},
      {"lint_syntax_error", {"lint", "bad.vemo"}, {{"bad.vemo", "let x = \n"}}, "",
       "bad.vemo: Parse error: Unexpected token: 'EOF' (line 2, col 1)\n", 2},
      {"run_refuses_a_fatal_finding", {"fatal.vemo"}, {{"fatal.vemo", kFatal}}, "",
       "fatal.vemo:2: undefined-variable: 'nope' is not defined\n"
       "program not started - fix the error(s) above (vemo check fatal.vemo shows all findings)\n",
       1},
      {"run_prints_only_the_fatal_findings", {"run", "both.vemo"}, {{"both.vemo", "let unused = 1\n" + kFatal}}, "",
       "both.vemo:3: undefined-variable: 'nope' is not defined\n"
       "program not started - fix the error(s) above (vemo check both.vemo shows all findings)\n",
       1},
      {"run_with_warnings_runs", {"run", "warn.vemo"}, {{"warn.vemo", kWarns}}, "2\n", "", 0},
      {"run_leaves_imports_to_the_run", {"app.vemo"}, {{"app.vemo", "print(\"ran\")\nimport \"./nolib\"\n"}}, "ran\n",
       "error: Can't import './nolib.vemo': No such file or directory (os error 2)\n--> 2:1\n  |\n2 | import \"./nolib\"\n  | ^\n\n",
       1},
  };
  // Returning a reference is fine because the static table lives until the process ends.
  return table;
}

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, PrintsAndEnds) {
  const Case& c = GetParam();
  TempDir dir;
  // The files are written before the start; rows about missing files leave them out on purpose.
  for (const auto& [rel, content] : c.files) dir.write(rel, content);
  // The scratch directory is the working directory, so the relative names in the arguments are
  // also the ones that the expected messages show.
  BinaryRun run = run_vemo_in(dir.path(), c.args, c.env, c.stdin_text);
  // All three results are checked with EXPECT_, so that a wrong output is reported together with
  // the error text and the status that usually explain it.
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineHelp, EveryWayOfAskingPrintsTheSameHelp) {
  TempDir dir;
  // This run is the reference that the other spellings are compared with.
  BinaryRun help = run_vemo_in(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  // `rfind` with position 0 can match only at the very start, so the result is 0 exactly when the
  // help begins with this text. The rest of the help is not fixed here.
  EXPECT_EQ(help.out.rfind("vemo v0.10.1 - an AI-native language\n\nUsage:\n", 0), 0u) << help.out;
  // The help option is tried alone, between a flag and a further word, and before an option with a
  // value. In the second case "x" must not be taken for a script.
  for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"--trace", "-h", "x"}, {"--help", "--key", "K"}}) {
    BinaryRun run = run_vemo_in(dir.path(), args);
    EXPECT_EQ(run.out, help.out) << args[0];
    EXPECT_EQ(run.status, 0);
  }
}

// An API key given on the command line must not stay readable by other users' `ps`.
TEST(CommandLineKey, IsNotLeftInTheProcessArguments) {
  TempDir dir;
  const std::string secret = "sk-secret-4f9a1c";
  // The script first creates a file named "started" in its working directory and then sleeps,
  // which keeps the process alive while its arguments are read.
  dir.write("app.vemo", "write_file(\"started\", \"\")\nsleep(30)\n");
  // `argv` below points into these strings, so the vector must neither change nor go away before
  // the child has called `execv`.
  std::vector<std::string> args_text = {VEMO_BINARY, "--model", "--key", "--key", secret, "app.vemo"};
  std::vector<char*> argv;
  for (std::string& a : args_text) argv.push_back(a.data());
  // `execv` finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  // The test starts the process itself because it needs the process ID while the program is still
  // running.
  pid_t pid = ::fork();
  if (pid == 0) {
    // `_exit` ends the child without running the exit handlers or flushing the output buffers it
    // copied from the test process. `execv` returns only if it failed, so the 127 after it means
    // that the binary could not be started.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // This has to stop the test if `fork` failed: the later `kill` would get -1, which signals every
  // process the user may reach.
  ASSERT_GT(pid, 0);
  // The script marks that start-up is over; the scrub happens before any script runs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits in steps of 20 ms and gives up after the deadline, for instance when the program never
  // started. The child is not collected before `waitpid`, so its process ID can't pass to another
  // process in the meantime.
  while (!std::filesystem::exists(dir.path("started")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The result is only recorded here and asserted after the child has been killed and collected.
  // An ASSERT_ at this point could leave the sleeping process behind.
  bool started = std::filesystem::exists(dir.path("started"));
  // Linux gives the arguments in this file, each ended by a NUL. It has to be read before the
  // kill, because a dead process shows an empty command line.
  std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  ::kill(pid, SIGKILL);
  // The status is not examined, since the child is ended by the SIGKILL; waiting for it removes
  // the dead process from the process table.
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  ASSERT_TRUE(started);
  // This guards the next check as well: an empty or unread command line would not contain the key
  // either.
  EXPECT_NE(cmdline.find("app.vemo"), std::string::npos) << "the other arguments stay readable";
  // Only the key's value may disappear; the option names stay. The text looked for below contains
  // NULs, so it is given with its length, 8 + 6 + 6 = 20 bytes.
  EXPECT_EQ(cmdline.find(secret), std::string::npos);
  // "--model" took the first "--key" as its value; the second one's value is the key.
  EXPECT_NE(cmdline.find(std::string("--model\0--key\0--key\0", 20)), std::string::npos);
}

// Under a file-size limit a write past it fails with the system's reason, as any failed
// write does, and the script catches it; the limit's signal does not end the process.
TEST(CommandLineStart, AWritePastTheFileSizeLimitIsAnErrorTheScriptCatches) {
  // The limit is 4096 bytes, and each of the three writes goes well past it: 100000 characters for
  // the two text files, and 64 * 64 * 3 = 12288 random bytes for the image. Python creates
  // noise.png without the limit, so loading it works and only saving it fails.
  TempDir dir;
  // An image of noise, which no encoder squeezes below the limit.
  EXPECT_EQ(run_python({"-c",
                        "import os, struct, sys, zlib\n"
                        "w = h = 64\n"
                        "raw = b''.join(b'\\0' + os.urandom(w * 3) for _ in range(h))\n"
                        "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
                        "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, "
                        "2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))\n",
                        dir.path("noise.png")})
                .code,
            0);
  // `reason` turns a caught error into text, whether it is a map with a message or a plain value.
  // Each write is wrapped on its own, so one failure doesn't keep the next from being tried, and
  // the last line is printed only if the process survived all three.
  dir.write("app.vemo",
            "import std.fs\n"
            "import std.json\n"
            "import std.image\n"
            "fn reason(f) = try { f() } catch (e) { if type_of(e) == \"map\" { e.message } else { e } }\n"
            "print(reason(fn() fs.write(\"big.out\", \"x\" * 100000)))\n"
            "print(reason(fn() json.write(\"big.json\", [\"x\" * 100000])))\n"
            "print(reason(fn() image.save(image.load(\"noise.png\"), \"big.png\")))\n"
            "print(\"still running\")\n");
  // The program starts with the signal's default action, as a shell would start it,
  // whatever this test process inherited.
  struct sigaction by_default {}, before {};
  // The default action of SIGXFSZ ends the process. If the test process had it ignored, the
  // started program would inherit that across `exec`, and the test would pass even if the program
  // did nothing about the signal.
  by_default.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGXFSZ, &by_default, &before), 0);
  // `prlimit` sets the limit on itself and then becomes the binary, so the test process is not
  // limited. The previous action for the signal is put back right after the run, before anything
  // is checked.
  BinaryRun r = run_program_in("/usr/bin/prlimit", dir.path(), {"--fsize=4096", VEMO_BINARY, "run", "app.vemo"});
  ::sigaction(SIGXFSZ, &before, nullptr);
  // The ending that all three messages share; 27 is the Linux error number for a file that is too
  // large.
  const std::string too_large = "': File too large (os error 27)\n";
  // The lines come in the order of the script's statements. Each names the function that failed
  // and the file it was writing, so the three ways of writing are told apart.
  EXPECT_EQ(r.out, "fs.write: can't write 'big.out" + too_large + "json.write: can't write 'big.json" + too_large +
                       "image.save: can't write 'big.png" + too_large + "still running\n");
  // A status of 0 shows that the program reached its end, since a process ended by the signal
  // would not report it. The error output is added because it would explain any other status.
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace vemo::test
