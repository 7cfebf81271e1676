#pragma once

namespace vemo {

// `vemo lsp`: the language server on standard input and output.
int cmd_lsp();

}  // namespace vemo
