#include "vm/tree_bridge.h"

#include "ai/eval_ai.h"
#include "modules/module_loader.h"
#include "tree/tree_walker.h"
#include "bytecode/chunk.h"

namespace vemo::tree_bridge {

void install_tree_walker() { vemo::install_tree_walker(); }

Outcome run_module(const ModuleBody& body) { return run_module_on_tree_walker(body); }

Outcome ai_call(const EnvRef& globals, const AiDescriptor& d, AiCallOperands ops) {
  Evaluator ev = new_evaluator(globals);
  const TypeAnn* type = d.type_ann.get();
  if (ops.images) return ai_with_images(ev, ops.prompt, type, *ops.images);
  if (ops.session) return ai_with_session(ev, ops.prompt, type, *ops.session, d.line, d.col);
  if (ops.tools) return ai_tool_loop(ev, ops.prompt, type, std::move(*ops.tools), d.line, d.col);
  return eval_ai_after_prompt(ev, ops.prompt, type, d.tools.get(), d.stream, d.votes, std::nullopt, d.line, d.col);
}

}  // namespace vemo::tree_bridge
