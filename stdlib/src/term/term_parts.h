// The two halves of std.term fill one export map.
#pragma once

#include "native/exports.h"

namespace vemo {

void add_term_input(ExportBuilder& term);
void add_term_output(ExportBuilder& term);

}  // namespace vemo
