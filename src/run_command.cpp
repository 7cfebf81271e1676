#include "run_command.h"

#include "check_command.h"
#include "interpreter/builtins/stdout.h"
#include "lib/script_state.h"
#include "lib/std_modules.h"
#include "run_manifest.h"
#include "report.h"
#include "support/files.h"
#include "vm/runner.h"

namespace vemo {

int cmd_run(const std::string& script_path) {
  // The manifest is checked before the script is read, so its errors come first.
  auto applied = apply_manifest(manifest_path_for(script_path));
  if (!applied) {
    report_error("error: " + applied.error());
    return 1;
  }
  if (!prerun_check(script_path)) return 1;
  register_std_modules();
  auto text = read_whole_file(script_path);
  if (!text) {
    report_error(text.error());
    return 1;
  }
  return run_source_for_status(std::move(*text), script_path);
}

int run_source_for_status(std::string source, const std::string& path) {
  auto result = spawn_evaluation_thread(std::move(source), path);
  (void)flush_stdout();
  // The program's own error comes first; a lost write may well be its cause.
  auto lost = take_stdout_failure();
  if (!result.ok()) {
    report_error(result.error());
    return 1;
  }
  if (lost) {
    report_error(*lost);
    return 1;
  }
  return test_counters_read().failed == 0 ? 0 : 1;
}

}  // namespace vemo
