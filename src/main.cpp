#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
    std::printf("vemo v%s\n", VEMO_VERSION);
    return 0;
  }
  std::fprintf(stderr, "vemo: running scripts is not available yet\n");
  return 1;
}
