/*
 * Runs the interactive session: it greets, then reads, evaluates and prints until the user leaves,
 * input ends or reading fails. Each input goes from the LineEditor either to a built-in command or
 * to evaluate, which runs it in the one VmSession that lasts for the whole loop. After each
 * evaluation the helper's completions are refreshed from the session's globals. History is loaded
 * before the first prompt and saved after the loop, whichever way the loop ended.
 */
#include "repl/repl.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "runtime/builtins/stdout.h"
#include "runtime/confined_open.h"
#include "runtime/setting_origin.h"
#include "runtime/thread_state.h"
#include "runtime/value_text.h"
#include "repl/editor.h"
#include "repl/repl_helper.h"
#include "repl/terminal.h"
#include "report.h"
#include "support/env.h"
#include "support/utf8.h"
#include "driver/session.h"

namespace vemo {
namespace {

constexpr std::string_view kPrompt = ">>> ";
constexpr std::string_view kWebAddress = "https://vemo.dev";
constexpr std::string_view kDocsAddress = "https://vemo.dev/docs";
constexpr std::string_view kHistoryName = ".vemo_history";
constexpr size_t kHelpWidth = 80;

struct HelpRow {
  std::string_view name;
  std::vector<std::string_view> items;
};

// Built on the first call and kept, so the references handed out stay valid.
const std::array<HelpRow, 9>& help_rows() {
  static const std::array<HelpRow, 9> rows = {{
      {"Collections", {"len", "push", "pop", "get", "keys", "values", "range", "sort", "sort_by", "filter", "map",
                       "pmap", "reduce", "sum", "min", "max", "any", "all", "zip", "unique", "enumerate", "reverse",
                       "first", "last", "take", "flatten", "contains"}},
      {"Strings", {"split", "join", "trim", "upper", "lower", "replace", "starts_with", "ends_with", "lines", "chars",
                   "index_of"}},
      {"Math", {"abs", "round", "floor", "ceil", "pow", "sqrt"}},
      {"Types", {"int", "float", "string", "bool", "type_of", "is_null"}},
      {"Async", {"async fn", "await", "channel", "send", "recv", "close", "cancel"}},
      {"Errors", {"try/catch/finally", "error({ kind, message })"}},
      {"AI", {"ai \"prompt\"", "ai[Type] \"prompt\"", "ai \"prompt\" -> stream"}},
      {"Modules", {"import std.io", "std.json", "std.http", "std.sql", "std.fs", "..."}},
      {"SQL", {"sql { SELECT * FROM t WHERE id = {uid} }"}},
  }};
  return rows;
}

std::string trim_right(std::string line) {
  // For a line of blanks alone the search gives npos, and npos + 1 wraps to 0, which erases the
  // whole line.
  line.erase(line.find_last_not_of(" \t") + 1);
  return line;
}

// The history file, and the package that chose HOME, if one did (the REPL may import one).
struct HistoryFile {
  std::string path;
  PackageContextRef chosen_by;
};

std::optional<HistoryFile> history_file() {
  Setting home = read_setting("HOME");
  // Without HOME there is no history file, so nothing is loaded or saved.
  if (!home.value) return std::nullopt;
  const std::string& dir = *home.value;
  // An empty HOME gives a name relative to the current directory. "/home/u" gets a slash added,
  // while "/" already ends in one.
  std::string path = dir.empty()           ? std::string(kHistoryName)
                     : dir.back() == '/' ? dir + std::string(kHistoryName)
                                         : dir + "/" + std::string(kHistoryName);
  return HistoryFile{std::move(path), std::move(home.chosen_by)};
}

// Written only where the package that chose HOME may write, if one did.
void save_history(History& history) {
  // HOME is read again here, as code run in the session may have changed it since the load.
  auto file = history_file();
  if (!file) return;
  // Must stay alive across the save call, because the file is opened from inside it.
  PackageContextGuard as_chooser(file->chosen_by);
  history.save([&file]() -> int {
    // History::save calls this only when it has something to write, and it closes the descriptor.
    // O_NONBLOCK keeps the open from waiting on a pipe, which save then turns down as not a
    // regular file.
    auto opened = open_within_grants("fs:write", "the REPL's history", file->path, O_WRONLY | O_CREAT | O_NONBLOCK, 0600);
    return opened ? *opened : -1;
  });
}

std::optional<std::string> current_directory() {
  // With an error code, a directory that cannot be read gives no value instead of an exception.
  std::error_code failed;
  auto path = std::filesystem::current_path(failed);
  if (failed) return std::nullopt;
  return path.string();
}

void print(std::string_view text) { write_stdout(text); }

void evaluate(VmSession& session, ReplHelper& helper, const std::string& input, bool colour) {
  auto shown = [&](std::string_view message) { print(print_repl_error(input, message, colour) + "\n"); };
  auto result = run_snippet(session, input);
  // An error can come from running the snippet or from forcing its value, and both are shown the
  // same way. A null result prints nothing.
  if (!result.ok()) {
    shown(result.error());
  } else if (auto forced = force_value(result.value()); !forced.ok()) {
    shown(forced.error());
  } else if (!forced.value().is_null()) {
    print(colour_text("=>", kPromptColour, colour) + " " + display_value(forced.value()) + "\n");
  }
  // Runs after errors too, so completion follows whatever the snippet left in the globals.
  refresh_completions(helper, session.globals);
}

}  // namespace

bool repl_colour() {
  auto force = env_get("CLICOLOR_FORCE");
  // Tested first, so it wins over NO_COLOR and over output that is not a terminal. "0" or an empty
  // value does not turn colour off; it only leaves the choice to the tests below.
  if (force.ok() && force.value() && !force.value()->empty() && *force.value() != "0") return true;
  auto no_colour = env_get("NO_COLOR");
  // Being set is enough, even to an empty value.
  if (no_colour.ok() && no_colour.value()) return false;
  return is_terminal(STDOUT_FILENO);
}

std::string repl_help_text() {
  std::string text = "vemo v" VEMO_VERSION " // REPL help\n\n";
  for (const HelpRow& row : help_rows()) {
    std::string line(row.name);
    // 11 is the length of "Collections", the longest name; resize would cut a longer one. With the
    // two spaces added next, items start at column 13, the indent that wrapped lines use.
    line.resize(11, ' ');
    line += "  ";
    bool first = true;
    for (std::string_view item : row.items) {
      std::string_view separator = first ? "" : ", ";
      // In the Collections row the line is 76 wide after "filter"; ", map" would make it 81, so
      // "map" opens the next line.
      if (utf8_length(line) + separator.size() + utf8_length(item) <= kHelpWidth) {
        line += separator;
        line += item;
      } else {
        text += trim_right(std::move(line)) + ",\n";
        line = std::string(13, ' ');
        line += item;
      }
      first = false;
    }
    text += trim_right(std::move(line)) + "\n";
  }
  text += "\nTAB completes names, :help shows this, :exit leaves.\ndocs: ";
  text += kDocsAddress;
  text += "\n";
  return text;
}

void run_repl() {
  const bool colour = repl_colour();
  print("vemo v" VEMO_VERSION " // REPL on Linux // " + std::string(kWebAddress) + "\n");
  VmSession session = new_vm_session();
  // On failure source_path keeps what new_vm_session gave it.
  if (auto cwd = current_directory()) session.source_path = std::move(*cwd);
  ReplHelper helper(colour);
  // The editor holds a reference to the helper, so the helper is declared first and destroyed
  // last.
  LineEditor editor(helper);
  refresh_completions(helper, session.globals);
  if (auto file = history_file()) editor.history().load(file->path);

  for (;;) {
    ReadResult read = editor.read_line(kPrompt);
    if (read.status == ReadStatus::EndOfInput) break;
    if (read.status == ReadStatus::Failed) {
      // Pushes out what was printed so far, so that it comes before the error.
      flush_stdout();
      report_error("Error: " + read.text);
      break;
    }
    if (read.status == ReadStatus::Interrupted) {
      print(colour_text("(ctrl-c - :exit or ctrl-d to leave)", kNoteColour, colour) + "\n");
      continue;
    }
    // The trimmed view serves only to recognise blanks and commands; history and evaluation get
    // the text as it was typed.
    std::string_view command = trim_whitespace(read.text);
    if (command.empty()) continue;
    if (command == ":q" || command == ":exit" || command == ":quit" || command == "exit" || command == "quit") break;
    if (command == ":h" || command == ":help" || command == "help") {
      print(repl_help_text());
      continue;
    }
    // Added before evaluation, so input that fails can still be recalled and corrected. Commands
    // never get this far and stay out of the history.
    editor.history().add(read.text);
    evaluate(session, helper, read.text, colour);
  }

  save_history(editor.history());
  print(colour_text("keep echoing.", kNoteColour, colour) + "\n");
  flush_stdout();
}

}  // namespace vemo
