// The debug text of syntax nodes: one line, variant and field names as the tree defines
// them. Users see it in "Invalid assignment target: {}" and in the debug form of
// function values, so its every character is fixed.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "parser/ast.h"

namespace vemo {

void debug_expr(std::string& out, const Expr& expr);
void debug_expr_kind(std::string& out, const ExprKind& kind);
void debug_stmt(std::string& out, const Stmt& stmt);
void debug_stmts(std::string& out, const std::vector<Stmt>& stmts);
void debug_pattern(std::string& out, const Pattern& pattern);
void debug_type_ann(std::string& out, const TypeAnn& type);
void debug_params(std::string& out, const std::vector<Param>& params);
void debug_literal(std::string& out, const Literal& literal);

// The same texts as new strings, for exactly these node types. The unions convert
// implicitly from their alternatives, so plain overloads would have the compiler try those
// conversions on every argument.
template <class Node>
concept DebugTextNode =
    std::is_same_v<Node, Expr> || std::is_same_v<Node, ExprKind> || std::is_same_v<Node, Stmt> ||
    std::is_same_v<Node, std::vector<Stmt>> || std::is_same_v<Node, Pattern> ||
    std::is_same_v<Node, TypeAnn> || std::is_same_v<Node, std::vector<Param>> ||
    std::is_same_v<Node, Literal>;

template <DebugTextNode Node>
std::string debug_text(const Node& node);

// Pieces shared with other text forms: a quoted, escaped text and a float.
void debug_quoted(std::string& out, std::string_view text);
void debug_float(std::string& out, double value);

}  // namespace vemo
