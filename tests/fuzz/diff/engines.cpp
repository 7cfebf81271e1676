#include "engines.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <vector>

#include "compiler/compiler.h"
#include "modules/imported_variants.h"
#include "runtime/builtins/stdout.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/stack_thread.h"
#include "tree_run.h"
#include "driver/runner.h"

namespace vemo::fuzz {
namespace {

// Program output goes to file descriptor 1 (runtime/builtins/stdout); for one run
// that descriptor is an in-memory file.
class StdoutCapture {
 public:
  StdoutCapture() {
    flush_stdout();
    std::fflush(stdout);
    if (memfd_ < 0) memfd_ = memfd_create("vemo-fuzz-stdout", 0);
    saved_ = dup(STDOUT_FILENO);
    if (memfd_ < 0 || saved_ < 0 || dup2(memfd_, STDOUT_FILENO) < 0) {
      std::perror("capture standard output");
      std::exit(2);
    }
  }
  ~StdoutCapture() { restore(); }

  std::string take() {
    restore();
    std::string text;
    off_t size = lseek(memfd_, 0, SEEK_END);
    if (size > 0) {
      text.resize(static_cast<size_t>(size));
      ssize_t got = pread(memfd_, text.data(), text.size(), 0);
      text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    if (ftruncate(memfd_, 0) != 0) std::perror("truncate captured output");
    lseek(memfd_, 0, SEEK_SET);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    flush_stdout();
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }

  static inline int memfd_ = -1;
  int saved_ = -1;
};

// Runs `body` on an evaluation thread with the output captured; a fault that escapes an
// engine is reported as the run's error, so that it shows up as a divergence.
EngineRun captured(const std::function<void(EngineRun&)>& body) {
  EngineRun run;
  StdoutCapture capture;
  int result = 0;
  int err = start_stack_thread(
      kEvaluationStackBytes,
      [&] {
        try {
          body(run);
        } catch (const std::exception& e) {
          run.error = std::string("internal fault: ") + e.what();
        } catch (...) {
          run.error = "internal fault";
        }
        return 0;
      },
      result);
  if (err != 0) {
    std::perror("start the evaluation thread");
    std::exit(2);
  }
  run.out = capture.take();
  return run;
}

}  // namespace

EngineRun run_on_tree(const std::string& source, const std::optional<std::string>& path) {
  return captured([&](EngineRun& run) { run.error = run_tree_source(source, path); });
}

EngineRun run_on_vm(const std::string& source, const std::optional<std::string>& path) {
  return captured([&](EngineRun& run) {
    // The refusals are told apart from runtime errors by compiling once beforehand: some
    // compiler messages carry the "Runtime error: " prefix themselves.
    {
      Lexer lexer(source);
      auto tokens = tokenize(lexer);
      if (!tokens.ok()) {
        run.error = tokens.error();
        return;
      }
      auto parsed = parse_program(tokens.value());
      if (!parsed.ok()) {
        run.error = parsed.error();
        return;
      }
      auto program = compile_program(parsed.value(), {}, {}, true, nullptr, nullptr,
                                     variants_imports_may_bring(parsed.value(), path));
      if (!program.ok()) {
        run.error = program.error();
        run.refused = true;
        return;
      }
    }
    auto result = run_source(source, path);
    if (!result.ok()) run.error = result.error();
  });
}

}  // namespace vemo::fuzz
