// Lexing throughput in lines per second: `bench_lexer [file] [rounds]`. Without a file it
// lexes a generated script that mixes the common token kinds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lexer/lexer.h"

namespace {

// Reads the given file or builds a script, lexes the whole text again in each round, and prints
// the mean time of a round with the lines per second it gives. The text is ready before the clock
// starts, so the timing covers creating the lexer, tokenizing and freeing that round's tokens. An
// unreadable file or a lexing error ends the program with exit code 1.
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
  for (int i = 0; i < 2000; ++i) source += unit;
  return source;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    source = text.str();
  } else {
    source = generated_script();
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
  // Starting at one counts a last line that has no newline. The generated script ends in a
  // newline, so its 2,000 units of ten lines give 20,001.
  std::size_t lines = 1;
  for (char c : source) lines += c == '\n';

  std::size_t tokens = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    vemo::Lexer lexer(source);
    auto result = vemo::tokenize(lexer);
    if (!result.ok()) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    tokens = result.value().size();
  }
  // A mean over all rounds, so a slow first round is part of the figure.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
  std::printf("%zu lines, %zu tokens: %.2f ms per round, %.2f million lines/s\n", lines, tokens,
              seconds * 1000, static_cast<double>(lines) / seconds / 1e6);
  return 0;
}
