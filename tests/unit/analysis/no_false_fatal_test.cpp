// Every script of the tree that is expected to run cleanly must pass the check that
// runs before a program starts: a fatal finding there would refuse a good program.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "analysis/analyze.h"

namespace vemo::test {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The exit status an expectation file names (0 when it names none).
int expected_status(const std::string& expect) {
  std::istringstream lines(expect);
  std::string line;
  bool in_status = false;
  while (std::getline(lines, line)) {
    if (line.rfind("=== ", 0) == 0) {
      in_status = line == "=== status";
      continue;
    }
    if (in_status && !line.empty()) return std::stoi(line);
  }
  return 0;
}

// What `vemo` itself is expected to do with the script: the engine-specific file first.
std::optional<std::string> expectation_of(const fs::path& script) {
  fs::path vm = script;
  vm.replace_extension(".vm.expect");
  if (fs::exists(vm)) return read(vm);
  fs::path plain = script;
  plain.replace_extension(".expect");
  if (fs::exists(plain)) return read(plain);
  return std::nullopt;
}

TEST(NoFalseFatal, CleanScriptsOfTheTreeHaveNoFatalFinding) {
  const fs::path root = fs::path(VEMO_UNIT_DATA_DIR).parent_path().parent_path().parent_path();
  size_t checked = 0;
  for (const char* top : {"tests/scripts", "examples", "stdlib/src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".vemo") continue;
      auto expect = expectation_of(entry.path());
      // A test's helper modules have no expectation and run as part of the tests that
      // import them; every example is meant to run.
      if (!expect && std::string_view(top) != "examples") continue;
      if (expect && expected_status(*expect) != 0) continue;
      // The check and lint goldens are findings on purpose.
      if (expect && (expect->find("=== args\ncheck") != std::string::npos ||
                     expect->find("=== args\nlint") != std::string::npos))
        continue;
      ++checked;
      // From the script's directory, as `vemo` reads the types its imports bring.
      auto findings = analyze_file(read(entry.path()), std::nullopt, entry.path().parent_path().string());
      if (!findings.ok()) continue;  // the run reports a syntax error itself
      for (const Finding& f : findings.value())
        EXPECT_FALSE(is_fatal_diagnostic(f.code))
            << fs::relative(entry.path(), root).string() << ":" << f.line << ": " << f.code << ": " << f.message;
    }
  }
  EXPECT_GT(checked, 50u) << "the scripts of the tree were not found under " << root;
}

}  // namespace
}  // namespace vemo::test
