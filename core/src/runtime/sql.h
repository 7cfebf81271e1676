// `sql { ... }` blocks become a parameterised query, so hole values never become SQL
// text: {"query": the text with "?" for each hole, "params": the hole values}. One
// routine serves the tree-walker and the bytecode compiler.
#pragma once

#include <string>
#include <vector>

#include "support/expected.h"
#include "parser/ast.h"

namespace vemo {

// The block's text with "?" for each hole, trimmed of white space. A hole inside a
// quoted SQL string or identifier is refused: its "?" would be plain text there.
Expected<std::string> sql_query_text(const std::vector<SqlPart>& parts);

// The map literal {query: "...", params: [holes...]} with copies of the hole
// expressions, every node at `span`.
Expected<ExprPtr> build_sql_query(const std::vector<SqlPart>& parts, Span span);

}  // namespace vemo
