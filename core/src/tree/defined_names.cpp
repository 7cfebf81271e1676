/*
 * Tests a statement's variant alternatives in turn and gives the names it binds, or an empty list
 * when it binds none.
 */
#include "tree/defined_names.h"

#include <variant>

#include "parser/ast.h"

namespace vemo {

std::vector<std::string> defined_names(const Stmt& stmt) {
  const StmtKind& k = stmt.kind;
  if (const auto* s = std::get_if<StmtKind::Let>(&k)) return {s->name};
  if (const auto* s = std::get_if<StmtKind::Const>(&k)) return {s->name};
  if (const auto* s = std::get_if<StmtKind::Fn>(&k)) return {s->name};
  if (const auto* s = std::get_if<StmtKind::LetDestructure>(&k)) return s->names;
  if (const auto* s = std::get_if<StmtKind::TypeDef>(&k)) {
    // A type `Shape` with variants `Circle` and `Square` gives all three names, the type's first.
    std::vector<std::string> names{s->name};
    for (const auto& variant : s->variants) names.push_back(variant.first);
    return names;
  }
  if (const auto* s = std::get_if<StmtKind::Assign>(&k)) {
    if (const auto* name = std::get_if<AssignTarget::Name>(&s->target)) return {name->name};
  }
  return {};
}

}  // namespace vemo
