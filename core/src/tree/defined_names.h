// The names a statement defines, as `export` records them and the analyser reads them.
#pragma once

#include <string>
#include <vector>

namespace vemo {

struct Stmt;

std::vector<std::string> defined_names(const Stmt& stmt);

}  // namespace vemo
