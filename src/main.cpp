#include <csignal>
#include <string>
#include <vector>

#include "bundle.h"
#include "dispatch.h"
#include "global_options.h"
#include "lib/std_modules.h"
#include "report.h"
#include "support/process_exit.h"
#include "support/utf8.h"

int main(int argc, char** argv) {
  // A write past the file-size limit then fails as a write, with EFBIG, which the caller
  // sees as an error it can catch, instead of the signal ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Every command, even --version, runs with the library's modules in place.
  vemo::register_std_modules();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  vemo::scrub_api_keys(argc, argv);
  for (size_t i = 0; i < args.size(); ++i) {
    if (!vemo::utf8_valid(args[i])) {
      vemo::report_error("error: argument " + std::to_string(i + 1) + " is not valid UTF-8 text");
      vemo::exit_process(1);
    }
  }
  std::vector<std::string> remaining = vemo::apply_global_options(args);
  // Task threads may still run: the process ends without static destructors.
  // An executable that carries a program runs it and reads no command word.
  vemo::run_bundle_if_present(remaining);
  vemo::exit_process(vemo::dispatch(remaining));
}
