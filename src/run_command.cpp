#include "run_command.h"

#include <optional>

#include "check_command.h"
#include "runtime/builtins/stdout.h"
#include "lib/std_modules.h"
#include "native/script_state.h"
#include "run_manifest.h"
#include "report.h"
#include "parser/ast.h"
#include "support/files.h"
#include "driver/runner.h"

namespace vemo {

int cmd_run(const std::string& script_path) {
  // The manifest is checked before the script is read, so its errors come first.
  auto applied = apply_manifest(manifest_path_for(script_path));
  if (!applied) {
    report_error("error: " + applied.error());
    return 1;
  }
  auto text = read_script_file(script_path);
  if (!text) {
    report_error(text.error());
    return 1;
  }
  return run_source_for_status(
      std::move(*text), script_path, script_path,
      "program not started - fix the error(s) above (vemo check " + script_path + " shows all findings)");
}

int run_source_for_status(std::string source, const std::string& path, const std::string& shown_name,
                          const std::string& refusal) {
  register_std_modules();
  std::optional<Expected<Value>> result;
  // The check walks the tree as deep as the run does, so both share the evaluation stack.
  int err = run_on_evaluation_stack([&] {
    auto program = parse_file(source);
    if (!program.ok()) {
      result.emplace(error_text(std::move(program).error()));
      return;
    }
    if (!program_passes_prerun_check(program.value(), path, shown_name, refusal)) return;
    result.emplace(run_parsed_file(std::move(program).value(), source, path));
  });
  if (err != 0) {
    // Without its deep stack a script could crash where it should report an error.
    report_error("map the evaluation stack: " + os_error_text(err));
    return 1;
  }
  if (!result) return 1;
  (void)flush_stdout();
  // The program's own error comes first; a lost write may well be its cause.
  auto lost = take_stdout_failure();
  if (!result->ok()) {
    report_error(result->error());
    return 1;
  }
  if (lost) {
    report_error(*lost);
    return 1;
  }
  return test_counters_read().failed == 0 ? 0 : 1;
}

}  // namespace vemo
