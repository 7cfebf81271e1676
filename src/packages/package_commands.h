// vemo init, get, install, remove and update: the project in the current directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/expected.h"

namespace vemo::packages {

int cmd_init();
int cmd_get(const std::optional<std::string>& spec);
int cmd_install();
int cmd_remove(const std::optional<std::string>& name);
int cmd_update(const std::vector<std::string>& args);

// Fetches, installs and records one package in the project at `dir`; the name scripts
// import it under, or one line of error text. A failure leaves vendor/ and the three
// project files as they were.
Expected<std::string> get_package(const std::string& spec, const std::string& dir);

// The import name of a module path: its last segment, with every character other than
// a-z, 0-9 and "_" made a "-" when the result then begins with a letter.
std::string dependency_name(const std::string& module);

}  // namespace vemo::packages
