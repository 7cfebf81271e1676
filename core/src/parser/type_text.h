// The canonical text of a type annotation, as messages name declared types and as the
// formatter writes them back ("map<string, list<int>>", "{name: string}").
#pragma once

#include <string>

#include "parser/ast.h"

namespace vemo {

std::string type_to_text(const TypeAnn& type);

}  // namespace vemo
