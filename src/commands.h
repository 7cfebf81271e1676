// The one table of commands: each row gives the word that picks it, the line `vemo
// --help` shows for it and its handler. Dispatch, the help text and the answers for
// commands still to come all read it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// A handler receives every argument, the command's word first, global options removed.
using CommandHandler = int (*)(const std::vector<std::string>& args);

struct Command {
  std::string_view word;     // what picks the row; empty for a row only the help shows
  std::string_view alias;    // a second word for it, or empty
  std::string_view usage;    // the help line's text after "vemo "
  std::string_view summary;  // the help line's description
  CommandHandler handler;    // null while the command is not built
};

std::span<const Command> command_table();

// The answer of a command that is not built: the text on standard error, status 1.
int command_not_built(std::string_view what);

}  // namespace vemo
