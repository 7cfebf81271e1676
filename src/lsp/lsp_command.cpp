#include "lsp/lsp_command.h"

#include <csignal>
#include <unistd.h>

#include "lsp/server.h"

namespace vemo {

int cmd_lsp() {
  // An editor that goes away closes the pipe; the failed write then ends the loop
  // instead of a signal ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  lsp::serve(STDIN_FILENO, STDOUT_FILENO);
  return 0;
}

}  // namespace vemo
