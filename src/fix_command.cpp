/*
 * Runs a program, and if it fails, shows the error and asks a model for a correction. The run
 * takes place in a fresh session on the evaluation thread, and its error text travels back as an
 * optional string that decides which way the command goes. The suggestion is printed and the
 * source file is not rewritten. Since the program really executes, its side effects happen too.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "ai_command_io.h"
#include "ai_commands.h"
#include "runtime/ai/ai_hooks.h"
#include "report.h"
#include "driver/runner.h"
#include "driver/session.h"
#include "support/files.h"

namespace vemo {
namespace {

// The error_code overload reports failure without throwing, for example when the directory has
// been deleted. The session then keeps its default source path.
std::optional<std::string> current_directory() {
  std::error_code failed;
  auto path = std::filesystem::current_path(failed);
  if (failed) return std::nullopt;
  return path.string();
}

// The error text of the run, or none when it went through. The program runs for real,
// on the deep stack every program gets, and its output comes before anything of ours.
Expected<std::optional<std::string>> run_for_error(const std::string& source) {
  // Two failures are kept apart: this optional holds the program's own error, while the Expected's
  // error means the thread could not be started. It lives outside the lambda because the session
  // and result are gone when the lambda ends.
  std::optional<std::string> failure;
  int err = run_on_evaluation_thread([&] {
    VmSession session = new_vm_session();
    if (auto cwd = current_directory()) session.source_path = std::move(*cwd);
    auto result = run_snippet(session, source);
    if (!result.ok()) failure = result.error();
  });
  if (err != 0) return error_text("spawn the evaluation thread: " + os_error_text(err));
  return failure;
}

std::string fix_prompt(std::string_view source, std::string_view error) {
  std::string prompt = "I have an Vemo programming language file with this code:\n\n" + fenced_source(source) +
                       "\n\nIt produces this error:\n\n";
  prompt += error;
  prompt += "\n\nExplain what's wrong and show the corrected code. Be concise.";
  return prompt;
}

}  // namespace

// Finding an error in the program still gives 0, with or without a suggestion; 1 is for a file
// that can't be read or a thread that can't start.
int cmd_fix(const std::string& path) {
  auto source = read_text_file(path);
  if (!source.ok()) {
    report_error("Error reading '" + path + "': " + source.error());
    return 1;
  }
  auto run = run_for_error(source.value());
  if (!run.ok()) {
    report_error(run.error());
    return finish_command(1);
  }
  if (!run.value()) {
    print_out("'" + path + "' looks clean - no errors found.\n");
    return finish_command(0);
  }
  // Refers into `run`, which has to stay alive and unmoved until the prompt is built.
  const std::string& error = *run.value();
  print_out("Found an error: " + error + "\n\n");
  if (!ai_is_configured()) {
    print_out("Set VEMO_API_KEY (or VEMO_AI_PROVIDER=ollama) and I can suggest a fix.\n");
    return finish_command(0);
  }
  print_out("Thinking it over with AI...\n");
  ask_model_and_print(fix_prompt(source.value(), error), "\n--- here is a fix to try ---\n\n");
  return finish_command(0);
}

}  // namespace vemo
