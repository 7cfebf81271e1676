/*
 * Sends a prompt to the model and prints the answer, or reports why none came. The answer leaves
 * through print_out, which ends the process when a write fails, while finish_command catches
 * output whose loss shows only at the flush.
 */
#include "ai_command_io.h"

#include "runtime/ai/ai_hooks.h"
#include "runtime/builtins/stdout.h"
#include "report.h"
#include "support/process_exit.h"

namespace vemo {

void print_out(std::string_view text) {
  if (int err = write_stdout(text); err != 0) {
    auto lost = take_stdout_failure();
    report_error(lost ? *lost : stdout_failure_text(err));
    exit_process(1);
  }
}

int finish_command(int status) {
  (void)flush_stdout();
  if (auto lost = take_stdout_failure()) {
    report_error(*lost);
    return 1;
  }
  return status;
}

std::string fenced_source(std::string_view source) {
  std::string out = "```\n";
  out += source;
  out += "\n```";
  return out;
}

void ask_model_and_print(std::string_view prompt, std::string_view lead) {
  const AiProviderHooks* hooks = ai_provider_hooks();
  // A missing hook table and a table without ai_complete_text both become an error value, so the
  // one branch below handles them like a failed call.
  Expected<std::string> answer = hooks && hooks->ai_complete_text
                                     ? hooks->ai_complete_text(std::nullopt, prompt)
                                     : Expected<std::string>(error_text(ai_no_provider_table_text()));
  if (!answer.ok()) {
    (void)flush_stdout();
    report_error("Couldn't reach the AI: " + answer.error());
    return;
  }
  std::string text(lead);
  text += answer.value();
  text += "\n";
  print_out(text);
}

}  // namespace vemo
