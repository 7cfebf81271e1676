#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "interpreter/builtins/stdout.h"
#include "lib/std_modules.h"
#include "support/files.h"
#include "vm/runner.h"

namespace {

// Errors are written by length: a NUL in one must not cut it short.
void report(const std::string& error) {
  std::fwrite(error.data(), 1, error.size(), stderr);
  std::fputc('\n', stderr);
}

// Runs one script on the evaluation thread; its errors go to standard error.
int run_script(const std::string& path) {
  auto text = vemo::read_whole_file(path);
  if (!text) {
    report(text.error());
    return 1;
  }
  // Relative imports resolve against the script's directory ("" for the current one).
  std::optional<std::string> base;
  std::filesystem::path p(path);
  if (!path.empty() && p != p.root_path()) base = p.parent_path().string();
  auto result = vemo::spawn_evaluation_thread(std::move(*text), std::move(base));
  (void)vemo::flush_stdout();
  // The program's own error comes first; a lost write may well be its cause.
  auto lost = vemo::take_stdout_failure();
  if (!result.ok()) {
    report(result.error());
    return 1;
  }
  if (lost) {
    report(*lost);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vemo::register_std_modules();
  if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
    std::printf("vemo v%s\n", VEMO_VERSION);
    if (std::fflush(stdout) != 0) {
      report(vemo::stdout_failure_text(errno));
      return 1;
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return run_script(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "run") != 0) return run_script(argv[1]);
  std::fprintf(stderr, "usage: vemo run <file.vemo>\n");
  return 1;
}
