// Differential fuzzer: random programs run on the tree-walking evaluator and on the
// compiler with the virtual machine, in this process; their output, error text and exit
// status must agree, up to the compiler refusing a program (compare.h).
//
//   diff_fuzz [--seconds N] [--seed S]   seeds S, S+1, ... for N seconds (default 60;
//                                        the first seed defaults to the clock)
//   diff_fuzz --count N [--seed S]       N seeds from S (default 1)
//   diff_fuzz --print S                  the program of seed S (and its modules, or its
//                                        other forms)
//   diff_fuzz --replay S                 seed S's program, both runs and the verdict
//   diff_fuzz --file F                   the same for a program in a file
//
// A seed's modules are written beside the program in a directory of this run's own,
// which is removed at the end. A seed without modules also runs in its other forms
// (split_forms.h), which must agree with each other as well as across the engines.
// A divergence prints the seed, what differs and the program, and the exit status is 1.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "compare.h"
#include "engines.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "program_gen.h"
#include "split_forms.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

using Clock = std::chrono::steady_clock;

// What a crash or a hang reports: the program being run. Set before each run, emptied
// after it, and read by handlers that may only write; never destroyed, since the
// sanitizer's exit checks may still call them after static destructors ran.
std::string& g_current_report = *new std::string;
std::atomic<int64_t> g_deadline_ms{0};

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void report_crash() { write_all(STDERR_FILENO, g_current_report); }

void on_fatal_signal(int sig) {
  report_crash();
  signal(sig, SIG_DFL);
  raise(sig);
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// A program that runs far longer than any generated program should is a hang in an engine.
void start_watchdog() {
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      int64_t deadline = g_deadline_ms.load();
      if (deadline != 0 && now_ms() > deadline) {
        write_all(STDERR_FILENO, "diff_fuzz: a run took too long (a hang in an engine?)\n" + g_current_report);
        _exit(1);
      }
    }
  }).detach();
}

std::string program_banner(const std::string& name, const std::string& program) {
  return "--- program (" + name + "):\n" + program + "--- end of program\n";
}

std::string project_banner(const std::string& name, const vemo::fuzz::GeneratedProgram& project) {
  std::string out;
  for (const vemo::fuzz::GeneratedFile& m : project.modules)
    out += "--- module " + m.name + " (" + name + "):\n" + m.text + "--- end of module\n";
  return out + program_banner(name, project.main);
}

// The directory the modules of every seed are written to, made on first use.
const std::string& module_dir() {
  static const std::string dir = [] {
    char name[] = "/tmp/vemo-diff-fuzz-XXXXXX";
    if (!mkdtemp(name)) {
      std::perror("diff_fuzz: make a directory for modules");
      std::exit(2);
    }
    return std::string(name);
  }();
  return dir;
}

void remove_module_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(module_dir(), ignored);
}

// Writes the modules; the program's path in their directory, or none without modules.
std::optional<std::string> write_modules(const vemo::fuzz::GeneratedProgram& project) {
  if (project.modules.empty()) return std::nullopt;
  const std::string& dir = module_dir();
  for (const vemo::fuzz::GeneratedFile& m : project.modules) {
    std::ofstream file(dir + "/" + m.name, std::ios::binary | std::ios::trunc);
    file << m.text;
    if (!file) {
      std::cerr << "diff_fuzz: can't write " << dir << "/" << m.name << "\n";
      std::exit(2);
    }
  }
  return dir + "/main.vemo";
}

// Parse problems are the generator's own faults: every generated program must parse.
std::optional<std::string> parse_problem(const std::string& source) {
  vemo::Lexer lexer(source);
  auto tokens = vemo::tokenize(lexer);
  if (!tokens.ok()) return tokens.error();
  auto parsed = vemo::parse_program(tokens.value());
  if (!parsed.ok()) return parsed.error();
  return std::nullopt;
}

struct Totals {
  uint64_t programs = 0, errors = 0, refused = 0, output_bytes = 0;
};

// Runs one program on both engines: 0 when they agree, 1 with a report when not.
int check(const std::string& name, const vemo::fuzz::GeneratedProgram& project, Totals& totals, bool verbose,
          std::optional<std::string> path = std::nullopt, vemo::fuzz::EngineRun* tree_run = nullptr) {
  const std::string& program = project.main;
  const std::string banner = project_banner(name, project);
  g_current_report = "diff_fuzz: while running " + name + "\n" + banner;
  for (const vemo::fuzz::GeneratedFile& m : project.modules) {
    if (auto problem = parse_problem(m.text)) {
      std::cerr << "diff_fuzz: the generated module " << m.name << " does not parse: " << *problem << "\n" << banner;
      return 1;
    }
  }
  if (auto problem = parse_problem(program)) {
    std::cerr << "diff_fuzz: the generated program does not parse: " << *problem << "\n" << banner;
    return 1;
  }
  if (auto written = write_modules(project)) path = std::move(written);
  g_deadline_ms = now_ms() + 120'000;
  vemo::fuzz::EngineRun tree = vemo::fuzz::run_on_tree(program, path);
  vemo::fuzz::EngineRun vm = vemo::fuzz::run_on_vm(program, path);
  g_deadline_ms = 0;
  g_current_report.clear();
  vemo::fuzz::Comparison c = vemo::fuzz::compare_runs(tree, vm);
  if (tree_run) *tree_run = tree;
  ++totals.programs;
  totals.output_bytes += tree.out.size();
  if (tree.error) ++totals.errors;
  if (c.verdict == vemo::fuzz::Verdict::Refused) ++totals.refused;
  if (verbose) {
    std::cout << banner << "--- tree output:\n" << tree.out << "--- tree status "
              << tree.status() << (tree.error ? ", error:\n" + *tree.error : std::string()) << "\n--- vm output:\n"
              << vm.out << "--- vm status " << vm.status() << (vm.error ? ", error:\n" + *vm.error : std::string())
              << "\n";
  }
  if (c.verdict != vemo::fuzz::Verdict::Diverge) {
    if (verbose) std::cout << (c.verdict == vemo::fuzz::Verdict::Refused ? "refused: " + c.detail : "the engines agree") << "\n";
    return 0;
  }
  std::cerr << "diff_fuzz: the engines diverge on " << name << "\n" << c.detail << banner;
  return 1;
}

// The seed's program, then each of its other forms: 0 when every run agrees.
int check_seed(uint64_t seed, Totals& totals, bool verbose) {
  const std::string name = "seed " + std::to_string(seed);
  vemo::fuzz::GeneratedProgram project = vemo::fuzz::generate_project(seed);
  if (!project.modules.empty()) return check(name, project, totals, verbose);
  vemo::fuzz::EngineRun original;
  if (int status = check(name, project, totals, verbose, std::nullopt, &original); status != 0) return status;
  for (const vemo::fuzz::ProgramForm& form : vemo::fuzz::split_forms(vemo::fuzz::generate_marked_program(seed))) {
    const std::string form_name = name + ", its types and functions imported " + form.name;
    vemo::fuzz::EngineRun run;
    if (int status = check(form_name, form.project, totals, verbose, std::nullopt, &run); status != 0) return status;
    if (std::string detail = vemo::fuzz::compare_forms(original, run); !detail.empty()) {
      std::cerr << "diff_fuzz: " << form_name << " prints otherwise than the program\n"
                << detail << project_banner(name, project) << project_banner(form_name, form.project);
      return 1;
    }
  }
  return 0;
}

int usage() {
  std::cerr << "usage: diff_fuzz [--seconds N] [--seed S] | --count N [--seed S] | --print S | --replay S | --file F\n";
  return 2;
}

bool read_number(const char* text, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seconds = 60, count = 0, seed = 0;
  bool have_seed = false, have_count = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    uint64_t n = 0;
    if (arg == "--file") {
      std::ifstream in(value, std::ios::binary);
      if (!in) {
        std::cerr << "diff_fuzz: can't read " << value << "\n";
        return 2;
      }
      std::stringstream text;
      text << in.rdbuf();
      Totals totals;
      return check(std::string("file ") + value, vemo::fuzz::GeneratedProgram{text.str(), {}}, totals, true, value);
    }
    if (!read_number(value, n)) return usage();
    if (arg == "--seconds") {
      seconds = n;
    } else if (arg == "--seed") {
      seed = n;
      have_seed = true;
    } else if (arg == "--count") {
      count = n;
      have_count = true;
    } else if (arg == "--print") {
      vemo::fuzz::GeneratedProgram project = vemo::fuzz::generate_project(n);
      if (project.modules.empty()) {
        std::cout << project.main;
        for (const vemo::fuzz::ProgramForm& form : vemo::fuzz::split_forms(vemo::fuzz::generate_marked_program(n)))
          std::cout << project_banner("imported " + form.name, form.project);
      } else {
        std::cout << project_banner("seed " + std::to_string(n), project);
      }
      return 0;
    } else if (arg == "--replay") {
      Totals totals;
      int status = check_seed(n, totals, true);
      remove_module_dir();
      return status;
    } else {
      return usage();
    }
  }
  if (!have_seed) seed = have_count ? 1 : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1'000'000'000;

  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(report_crash);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, on_fatal_signal);
  start_watchdog();

  Totals totals;
  auto start = Clock::now();
  uint64_t first = seed;
  uint64_t next = seed;
  for (uint64_t s = seed;; ++s) {
    if (have_count ? s - first >= count : Clock::now() - start >= std::chrono::seconds(seconds)) break;
    next = s + 1;
    if (check_seed(s, totals, false) != 0) {
      remove_module_dir();
      return 1;
    }
  }
  remove_module_dir();
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr,
               "diff_fuzz: seeds %llu..%llu: %llu programs in %.1f s (%llu ended on an error, %llu refused by the "
               "compiler, %llu bytes of output), no divergence\n",
               static_cast<unsigned long long>(first), static_cast<unsigned long long>(next - 1),
               static_cast<unsigned long long>(totals.programs), took, static_cast<unsigned long long>(totals.errors),
               static_cast<unsigned long long>(totals.refused), static_cast<unsigned long long>(totals.output_bytes));
  return 0;
}
