// A formatted program does what the original did: run through the real `vemo`, it prints
// the same, fails with the same message and ends with the same status. For the script
// tests the original's run is the one their expectation records; the differential
// fuzzer's programs run before and after formatting.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "unit/cli/run_binary.h"
#include "formatter/format_source.h"
#include "program_gen.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

fs::path repository_root() { return fs::path(VEMO_UNIT_DATA_DIR).parent_path().parent_path().parent_path(); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The message an uncaught error ends with, without where it stands: formatting moves
// lines and columns ("main.vemo:12:", "3:5", "line: 3, col: 5") and the source lines
// quoted under it.
std::string error_message(const std::string& err) {
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line) && line.empty()) {
  }
  auto digits_end = [&](std::size_t j) {
    while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
    return j;
  };
  auto after = [&](const std::string& out, std::string_view tail) {
    return out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
  };
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t end = digits_end(i);
    if (end == i) {
      out += line[i++];
      continue;
    }
    const bool column_follows = end + 1 < line.size() && line[end] == ':' && digits_end(end + 1) > end + 1;
    out += column_follows || after(out, ".vemo:") || after(out, "line: ") || after(out, "col: ") ? "N"
                                                                                                : line.substr(i, end - i);
    i = end;
  }
  return out;
}

struct Outcome {
  std::string out;
  std::string error;
  int status = -1;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "status " << o.status << ", error '" << o.error << "', output:\n" << o.out;
}

struct Script {
  fs::path path;
  std::vector<std::string> env;
  std::string stdin_text;
  Outcome expected;
};

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// What a run depends on besides its text. A script that names any of these may print
// something else on a second run, so it is left out.
bool depends_on_the_world(const std::string& source) {
  static const char* const kWords[] = {"sleep",   "now",     "random",   "time",     "std.web", "std.net",
                                       "std.http", "std.dns", "std.ws",  "std.time", "std.random",
                                       "std.os",  "std.proc", "std.fs",  "std.llm"};
  for (const char* word : kWords) {
    const std::string_view w(word);
    for (std::size_t at = source.find(w); at != std::string::npos; at = source.find(w, at + 1)) {
      const bool starts = at == 0 || !is_word_char(source[at - 1]);
      const bool ends = at + w.size() == source.size() || !is_word_char(source[at + w.size()]);
      if (starts && ends) return true;
    }
  }
  return false;
}

// The script tests that run their file as a program, with the environment and input their
// expectation gives. Those with arguments of their own test the command line instead.
std::vector<Script> runnable_scripts() {
  std::vector<Script> found;
  for (const auto& entry : fs::recursive_directory_iterator(repository_root() / "tests" / "scripts")) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || path.extension() != ".vemo") continue;
    if (path.string().find("/fixtures/") != std::string::npos) continue;
    // `vemo` reads name.vm.expect where the engines' texts differ.
    fs::path expect = path;
    expect.replace_extension(".vm.expect");
    if (!fs::exists(expect)) expect.replace_extension("").replace_extension(".expect");
    if (!fs::exists(expect) || depends_on_the_world(read_text(path))) continue;
    Script script{path, {}, {}, {"", "", 0}};
    std::string section, stderr_text;
    bool runs_the_file = true;
    std::istringstream lines(read_text(expect));
    auto close_section = [&](bool noeol) {
      std::string* text = section == "stdout" ? &script.expected.out
                          : section == "stdin" ? &script.stdin_text
                          : section == "stderr" ? &stderr_text
                                                : nullptr;
      if (noeol && text && !text->empty()) text->pop_back();
    };
    bool noeol = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("=== ", 0) == 0) {
        close_section(noeol);
        section = line.substr(4);
        noeol = section.size() > 6 && section.compare(section.size() - 6, 6, " noeol") == 0;
        if (noeol) section.resize(section.size() - 6);
        if (section == "args" || section == "stdout-to") runs_the_file = false;
      } else if (section == "env" && !line.empty()) {
        script.env.push_back(line);
      } else if (section == "stdin") {
        script.stdin_text += line + "\n";
      } else if (section == "stdout") {
        script.expected.out += line + "\n";
      } else if (section == "stderr") {
        stderr_text += line + "\n";
      } else if (section == "status" && !line.empty()) {
        script.expected.status = std::stoi(line);
      }
    }
    close_section(noeol);
    script.expected.error = error_message(stderr_text);
    if (runs_the_file) found.push_back(std::move(script));
  }
  std::sort(found.begin(), found.end(), [](const Script& a, const Script& b) { return a.path < b.path; });
  return found;
}

// A directory of its own whose entries are links to those beside `original`, so that the
// program's imports and fixtures are found; the program itself is written in by the caller.
fs::path mirror_directory(const fs::path& original) {
  static int made = 0;
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("vemo_fmt_run_" + std::to_string(::getpid()) + "_" + std::to_string(++made));
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(original.parent_path())) {
    if (entry.path().filename() != original.filename()) {
      fs::create_symlink(fs::absolute(entry.path()), dir / entry.path().filename());
    }
  }
  return dir;
}

Outcome run_in(const fs::path& dir, const std::string& file, const std::vector<std::string>& env,
               const std::string& stdin_text) {
  const test::BinaryRun run = test::run_vemo_in(dir.string(), {file}, env, stdin_text);
  return {run.out, error_message(run.err), run.status};
}

// Each case runs a few scripts, which keeps it short under the sanitizers.
constexpr std::size_t kScriptShards = 50;

class FormattedRuns : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FormattedRuns, SameOutputAndStatus) {
  const std::vector<Script> scripts = runnable_scripts();
  ASSERT_GT(scripts.size(), 100u) << "the walk found too few scripts to mean anything";
  for (std::size_t i = GetParam(); i < scripts.size(); i += kScriptShards) {
    const Script& script = scripts[i];
    const std::string source = read_text(script.path);
    auto formatted = format_source(source);
    if (!formatted.ok()) continue;  // a test of a syntax error: the formatter leaves it alone
    if (*formatted == source) continue;  // the same text is the same program
    const fs::path dir = mirror_directory(script.path);
    const std::string name = script.path.filename().string();
    write_text(dir / name, *formatted);
    const Outcome after = run_in(dir, name, script.env, script.stdin_text);
    EXPECT_EQ(after, script.expected) << script.path << "\nformatted:\n" << *formatted;
    fs::remove_all(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, FormattedRuns, ::testing::Range<std::size_t>(0, kScriptShards));

constexpr uint64_t kRunSeedsPerCase = 2;

class FormattedGeneratedRuns : public ::testing::TestWithParam<uint64_t> {};

// The generated programs and the modules they import are formatted together.
TEST_P(FormattedGeneratedRuns, SameOutputAndStatus) {
  const uint64_t first = 1 + GetParam() * kRunSeedsPerCase;
  for (uint64_t seed = first; seed < first + kRunSeedsPerCase; ++seed) {
    const fuzz::GeneratedProgram project = fuzz::generate_project(seed);
    std::vector<fuzz::GeneratedFile> files{{"main.vemo", project.main}};
    files.insert(files.end(), project.modules.begin(), project.modules.end());
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("vemo_fmt_gen_" + std::to_string(::getpid()) + "_" + std::to_string(seed));
    fs::create_directories(dir);
    for (const fuzz::GeneratedFile& file : files) write_text(dir / file.name, file.text);
    const Outcome before = run_in(dir, "main.vemo", {}, {});
    std::string all_formatted;
    for (const fuzz::GeneratedFile& file : files) {
      auto formatted = format_source(file.text);
      ASSERT_TRUE(formatted.ok()) << "seed " << seed << ": " << formatted.error();
      write_text(dir / file.name, *formatted);
      all_formatted += "# " + file.name + "\n" + *formatted;
    }
    const Outcome after = run_in(dir, "main.vemo", {}, {});
    EXPECT_EQ(after, before) << "seed " << seed << "\nformatted:\n" << all_formatted;
    fs::remove_all(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FormattedGeneratedRuns, ::testing::Range<uint64_t>(0, 30));

}  // namespace
}  // namespace vemo
