// `try`/`catch`/`finally`: VM try handlers around the try block, and a second, outer
// handler that runs the finally block before an error goes on.
#include "compiler/compiler_state.h"

namespace vemo {

CompileStatus compile_try(Compiler& c, Chunk& chunk, const ExprKind::TryCatch& node) {
  const Expr* finally = node.finally_block.get();
  ctx(c).try_contexts.push_back(TryContext{finally, finally ? 2u : 1u, false, ctx(c).locals.size()});
  size_t outer = finally ? emit(chunk, Op::PushTry, 0) : 0;
  size_t inner = emit(chunk, Op::PushTry, 0);
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.try_block));
  emit(chunk, Op::PopTry);
  size_t skip_catch = emit(chunk, Op::Jump, 0);

  patch_jump_here(ctx(c), chunk, inner);
  ctx(c).try_contexts.back().handlers = finally ? 1 : 0;
  ctx(c).try_contexts.back().in_catch = true;
  if (node.catch_var) {
    begin_scope(ctx(c));
    // Reassignable, as loop variables and pattern bindings are.
    declare_local_value(c, chunk, *node.catch_var, true);
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.catch_block));
    end_scope(ctx(c), chunk, Op::PopUnder, true);
  } else {
    emit(chunk, Op::Pop);
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.catch_block));
  }
  emit(chunk, Op::PopCaught);
  patch_jump_here(ctx(c), chunk, skip_catch);
  ctx(c).try_contexts.back().in_catch = false;

  // The finally copies run after this construct's handlers are gone: a `return`,
  // `break` or `continue` inside them leaves only the constructs around it (and, in
  // the copy that runs before rethrowing, the error caught for it).
  ctx(c).try_contexts.pop_back();
  if (!finally) return std::nullopt;
  emit(chunk, Op::PopTry);
  push_temp_local(ctx(c));
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *finally));
  pop_locals(ctx(c), 1);
  emit(chunk, Op::Pop);
  size_t done = emit(chunk, Op::Jump, 0);
  patch_jump_here(ctx(c), chunk, outer);
  emit(chunk, Op::Pop);
  ctx(c).try_contexts.push_back(TryContext{nullptr, 0, true});
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *finally));
  ctx(c).try_contexts.pop_back();
  emit(chunk, Op::Pop);
  emit(chunk, Op::Rethrow);
  patch_jump_here(ctx(c), chunk, done);
  return std::nullopt;
}

}  // namespace vemo
