#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "vm/runner.h"

namespace {

// Runs one script on the evaluation thread; its errors go to standard error.
int run_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    std::fprintf(stderr, "Couldn't read file '%s': %s (os error %d)\n", path.c_str(), std::strerror(err), err);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Relative imports resolve against the script's directory ("" for the current one).
  std::optional<std::string> base;
  std::filesystem::path p(path);
  if (!path.empty() && p != p.root_path()) base = p.parent_path().string();
  auto result = vemo::spawn_evaluation_thread(text.str(), std::move(base));
  std::fflush(stdout);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
    std::printf("vemo v%s\n", VEMO_VERSION);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return run_script(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "run") != 0) return run_script(argv[1]);
  std::fprintf(stderr, "usage: vemo run <file.vemo>\n");
  return 1;
}
