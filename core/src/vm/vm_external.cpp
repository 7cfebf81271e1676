// The opcodes that reach outside the machine: modules, the language model, another
// task's outcome, the Python worker, and the capability the model and the worker need.
#include "ai/eval_ai.h"
#include "modules/import.h"
#include "parser/import_names.h"
#include "runtime/ai/ai_model.h"
#include "runtime/caps.h"
#include "runtime/native_registry.h"
#include "runtime/py/py_bridge.h"
#include "runtime/tasks/task_wait.h"
#include "runtime/value_helpers.h"
#include "vm/vm_data.h"
#include "vm/vm_ops.h"

namespace vemo {

namespace {

// Meta elements of another kind read as the empty text, and an empty text is no alias.
std::optional<std::string> meta_text(const std::vector<Value>& meta, size_t i) {
  if (i >= meta.size() || !meta[i].is(Tag::String) || meta[i].as_string().empty()) return std::nullopt;
  return std::string(meta[i].as_string());
}

// The import of `meta` itself, its failure as it comes. A module's code imports from its
// own directory, whoever called it; the program's own from the running script's.
VmExpected<bool> import_meta(VmState& state, const Value& meta, const SourceFileRef& file) {
  if (!meta.is_list()) return vm_internal_error("bad import meta");
  const std::optional<std::string>& from = file && file->path ? file->path : state.source_path;
  const std::vector<Value>& m = meta.as_list();
  if (!m.empty() && m[0].is_int()) {
    // A re-export: its kind, its source, then the selected (name, alias) pairs of an
    // `export { ... } from`.
    const int64_t kind = m[0].as_int();
    const std::string source = meta_text(m, 1).value_or(std::string());
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    for (size_t i = 2; i < m.size(); i += 2) items.emplace_back(meta_text(m, i).value_or(std::string()), meta_text(m, i + 1));
    Outcome o = reexport_into(state.globals, from, source, kind == kReExportModule,
                              kind == kReExportNamed ? &items : nullptr);
    if (o.is_value()) return true;
    return vm_error_from_outcome(o.take_signal());
  }
  const std::string path = meta_text(m, 0).value_or(std::string());
  const std::optional<std::string> alias = meta_text(m, 1);
  std::vector<std::pair<std::string, std::optional<std::string>>> items;
  for (size_t i = 2; i < m.size(); i += 2) items.emplace_back(meta_text(m, i).value_or(std::string()), meta_text(m, i + 1));

  if (!imports_std_module(path)) {
    // Script files and packages, relative to the importing code.
    Outcome o = import_package(state.globals, from, path, items, alias);
    if (o.is_value()) return true;
    return vm_error_from_outcome(o.take_signal());
  }
  auto exports = import_std_module(path);
  if (!exports.ok()) return vm_error_new(std::move(exports).error());
  if (items.empty()) {
    define_global(state, alias ? *alias : import_binding_name(path), Value::module(std::move(exports).value()), true);
    return true;
  }
  for (const auto& [name, item_alias] : items) {
    const Value* value = exports->find(name);
    if (!value) return vm_error_new("Module '" + path + "' doesn't export '" + name + "'");
    define_global(state, item_alias ? *item_alias : name, clone_value(*value), true);
  }
  return true;
}

}  // namespace

VmExpected<bool> import_module(VmState& state, const Value& meta, const Chunk& chunk, size_t at) {
  auto r = import_meta(state, meta, chunk.file);
  if (r.ok()) [[likely]]
    return r;
  // A module whose own code failed: the report goes on from this import into it.
  if (at < chunk.positions.size()) place_import(r.error().cause, chunk.positions[at], chunk.file);
  // A failed import reads as the tree-walker's when its error comes from a module's own
  // code (or the import is in a module): the import is shown among the calls of the
  // module's error, not as a position of its own.
  if (chunk.file || r.error().cause) r.error().position = Position{};
  return r;
}

VmExpected<Value> ai_call_op(VmState& state, const AiDescriptor& d) {
  // The operands go whatever the answer, so a caught failure leaves the stack as the
  // compiler counted it.
  uint64_t operands = 1 + uint64_t{d.has_input} + d.has_session + d.has_images;
  if (d.tool_names) operands += d.tool_names->size();
  if (operands > state.stack.size()) return vm_internal_error("value stack too short");
  AiOperands ops;
  if (d.tool_names) {
    std::vector<Value> fns = take_top(state.stack, d.tool_names->size());
    auto& tools = ops.tools.emplace();
    tools.reserve(fns.size());
    for (size_t i = 0; i < fns.size(); ++i) tools.emplace_back((*d.tool_names)[i], std::move(fns[i]));
  }
  if (d.has_images) ops.images = pop_or_null(state.stack);
  if (d.has_session) ops.session = pop_or_null(state.stack);
  Value prompt = pop_or_null(state.stack);
  std::optional<Value> input;
  if (d.has_input) input = pop_or_null(state.stack);
  ops.prompt = ai_prompt_text(prompt, input);
  // The call runs over the globals: the running function's locals are not visible there,
  // only the operands and the globals.
  const AiForm form{d.type_ann.get(), d.tools.get(), d.votes, d.stream, d.line, d.col};
  const CancelToken cancel_token = current_cancel_token();
  const SourceFileRef no_file;
  const AiSite site{state.globals, cancel_token, current_in_task(), no_file};
  Outcome o = eval_ai(site, form, std::move(ops), std::nullopt);
  if (o.is_value()) return o.take_value();
  return vm_error_from_outcome(o.take_signal());
}

VmExpected<Value> await_value(VmState& state, Value awaited) {
  if (!awaited.is(Tag::Task)) return awaited;
  // A task thread gives its permit back while it waits, so the task it waits for can
  // get one; never hold the permit pool and the task's lock together.
  if (state.in_task) release_task_permit();
  TaskWait w = wait_task(awaited.as_task(), state.cancel_token);
  if (w.kind == TaskWait::Kind::Cancelled) awaited.as_task().cancel->store(true, std::memory_order_release);
  if (state.in_task) acquire_task_permit();
  awaited = Value();
  switch (w.kind) {
    case TaskWait::Kind::Value: return std::move(w.value);
    case TaskWait::Kind::Cancelled: return cancelled_error();
    case TaskWait::Kind::Failed: break;
  }
  VmError e = vm_error_from_text(w.error_value ? error_message_text(*w.error_value) : std::move(w.message));
  e.value = std::move(w.error_value);
  return e;
}

VmExpected<bool> require_capability(const Value& capability, const Value& operation) {
  auto allowed = check_capability(constant_name(capability), constant_name(operation));
  if (!allowed.ok()) return vm_error_new(std::move(allowed).error());
  return true;
}

VmExpected<Value> call_python(VmState& state, uint64_t argc) {
  std::vector<Value> args = take_top(state.stack, argc);
  Value name = pop_or_null(state.stack);
  auto r = py_call(name, std::move(args));
  if (!r.ok()) return vm_error_new(std::move(r).error());
  return std::move(r).value();
}

}  // namespace vemo
