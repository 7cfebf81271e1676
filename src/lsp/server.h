// The serve loop: JSON-RPC 2.0 over framed standard input and output, the protocol's
// lifecycle, and the answers for methods the server does not offer.
#pragma once

namespace vemo::lsp {

// Serves until the input ends, `exit` arrives or the editor's process is gone.
void serve(int in_fd, int out_fd);

}  // namespace vemo::lsp
