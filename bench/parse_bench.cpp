// Front-end throughput: lexes and parses a generated 100,000-line script and reports
// lines per second for the lexer alone, the parser alone and both together, and the time
// to free the tree.
// Usage: parse_bench [rounds]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lexer/lexer.h"
#include "parser/parser.h"

namespace {

constexpr int kLinesPerUnit = 10;
constexpr int kUnits = 10000;

// The same ten-line unit as the lexer benchmark, so the figures compare.
std::string generated_script() {
  const std::string unit =
      "## Adds the numbers and reports them.\n"
      "fn add(a, b) {\n"
      "  let total = a + b * 2 # doubled\n"
      "  if total >= 100 and not done { return total |> clamp(0, 1_000) }\n"
      "  let name = \"hello {user.name}, you owe {amount}\"\n"
      "  let price = 2.50m\n"
      "  let items = [1, 2, 3, 4.5, 'x', r\"c:\\dir\", b\"\\x41\"]\n"
      "  for (k, v) in items { print(k, v) }\n"
      "  match total { 0 => \"zero\", n when n > 1 => \"many\", _ => \"one\" }\n"
      "}\n";
  std::string source;
  source.reserve(unit.size() * kUnits);
  for (int i = 0; i < kUnits; ++i) source += unit;
  return source;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the process: first touches of fresh pages cost far more than
  // lexing and parsing on some hosts, and the figure wanted is the front end's own speed.
  // The first round runs on fresh memory and is reported apart.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, -1);
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string source = generated_script();
  const double lines = static_cast<double>(kLinesPerUnit) * kUnits;

  std::printf("%.0f lines, %zu bytes, %d rounds\n", lines, source.size(), rounds);
  std::vector<double> lex_times, parse_times, total_times, free_times;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    vemo::Lexer lexer(source);
    auto tokens = vemo::tokenize(lexer);
    double lexed = seconds_since(start);
    if (!tokens) {
      std::fprintf(stderr, "lexer failed: %s\n", tokens.error().c_str());
      return 1;
    }
    auto parse_start = std::chrono::steady_clock::now();
    auto program = vemo::parse_program(tokens.value());
    double parsed = seconds_since(parse_start);
    if (!program) {
      std::fprintf(stderr, "parser failed: %s\n", program.error().c_str());
      return 1;
    }
    auto free_start = std::chrono::steady_clock::now();
    program.value().clear();
    double freed = seconds_since(free_start);
    lex_times.push_back(lexed);
    parse_times.push_back(parsed);
    total_times.push_back(lexed + parsed);
    free_times.push_back(freed);
  }

  std::printf("first round on fresh memory: %.2f M lines/s\n", lines / total_times[0] / 1e6);
  if (rounds > 1) {
    lex_times.erase(lex_times.begin());
    parse_times.erase(parse_times.begin());
    total_times.erase(total_times.begin());
    free_times.erase(free_times.begin());
  }
  auto report = [&](const char* what, const std::vector<double>& times) {
    double best = *std::min_element(times.begin(), times.end());
    std::printf("%-14s median %6.2f M lines/s   best %6.2f M lines/s\n", what,
                lines / median(times) / 1e6, lines / best / 1e6);
  };
  report("lexer", lex_times);
  report("parser", parse_times);
  report("lexer+parser", total_times);
  std::printf("%-14s median %6.0f ns per line\n", "freeing tree", median(free_times) / lines * 1e9);
  return 0;
}
