#include "test_command.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/builtins/stdout.h"
#include "lib/std_modules.h"
#include "native/script_state.h"
#include "support/files.h"
#include "support/utf8.h"
#include "driver/runner.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTestExtension = "vemo";
constexpr std::string_view kTestSuffix = "_test.vemo";

// The text after the last dot; a name whose only dot leads it, and "..", have none.
bool has_test_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  return name.substr(dot + 1) == kTestExtension;
}

// The entries directly inside `dir` with the test extension, in the order the system
// lists them. What cannot be read is skipped.
std::vector<fs::path> find_test_files(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (has_test_extension(entry.filename().native())) found.push_back(dir / entry.filename());
  }
  return found;
}

// Component by component, each bytewise: "./a_test.vemo" comes before "tests/b.vemo".
void sort_by_path(std::vector<fs::path>& paths) {
  std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
}

std::vector<std::string> as_strings(std::vector<fs::path>&& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (fs::path& p : paths) out.push_back(std::move(p).native());
  return out;
}

std::vector<std::string> default_test_files() {
  std::vector<fs::path> files = find_test_files("tests");
  std::error_code ec;
  fs::directory_iterator it(".", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (name.size() >= kTestSuffix.size() && name.ends_with(kTestSuffix) && utf8_valid(name)) {
      files.push_back(fs::path(".") / name);
    }
  }
  sort_by_path(files);
  return as_strings(std::move(files));
}

// "--" and anything that begins with it are options, ignored here.
bool is_option(std::string_view arg) { return arg.starts_with("--"); }

std::vector<std::string> test_files(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  bool any_path = false;
  for (const std::string& arg : args) {
    if (is_option(arg)) continue;
    any_path = true;
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<fs::path> inside = find_test_files(arg);
      sort_by_path(inside);
      for (std::string& f : as_strings(std::move(inside))) files.push_back(std::move(f));
    } else {
      files.push_back(arg);
    }
  }
  return any_path ? files : default_test_files();
}

// The file's final value or its error text. Like every program run it gets a thread with
// a deep stack; unlike `vemo run` it reads no manifest and runs no check first.
Expected<Value> run_on_eval_thread(const std::string& path) {
  register_std_modules();
  auto source = read_script_file(path);
  if (!source) return error_text(std::move(source).error());
  std::optional<Expected<Value>> result;
  // The path's directory is the base of the file's relative imports.
  int err = run_on_evaluation_thread([&] { result.emplace(run_source(*source, path)); });
  if (err != 0) return error_text("Couldn't start the evaluation thread: " + os_error_text(err));
  return std::move(*result);
}

void print_line(std::string line) {
  line += '\n';
  (void)write_stdout(line);
}

}  // namespace

int run_test_command(const std::vector<std::string>& args) {
  // Tests never reach a paid model with the caller's key.
  ::unsetenv("VEMO_API_KEY");
  ::unsetenv("VEMO_LLM_API_KEY");

  std::vector<std::string> files = test_files(args);
  if (files.empty()) {
    std::fputs("No test files found (looked for tests/*.vemo and *_test.vemo).\n", stderr);
    return 1;
  }

  auto start = std::chrono::steady_clock::now();
  uint64_t passed = 0, failed = 0, errored = 0;
  for (const std::string& file : files) {
    print_line(file);
    test_counters_reset();
    set_script_args(file, {});
    Expected<Value> outcome = run_on_eval_thread(file);
    if (!outcome) {
      print_line("  FAIL " + file + " - " + outcome.error());
      ++errored;
    }
    // Cases that ran before a file's error still count.
    TestCounts counts = test_counters_read();
    passed += counts.passed;
    failed += counts.failed;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  char summary[160];
  std::snprintf(summary, sizeof summary, "%zu file(s), %" PRIu64 " case(s): %" PRIu64 " passed, %" PRIu64
                " failed (%.2fs)", files.size(), passed + failed, passed, failed + errored, seconds);
  print_line(summary);
  (void)flush_stdout();
  // A summary that never reached its reader is no pass.
  if (auto lost = take_stdout_failure()) {
    std::fwrite(lost->data(), 1, lost->size(), stderr);
    std::fputc('\n', stderr);
    return 1;
  }
  return failed + errored == 0 ? 0 : 1;
}

}  // namespace vemo
