// The tree-walker's entries for the code beneath it: builtins that call a tree-walker
// function back, background jobs, compiled code calling one, and the module loader.
#include <memory>
#include <string>
#include <utility>

#include "modules/module_loader.h"
#include "runtime/builtins/callbacks.h"
#include "tree/evaluator.h"
#include "tree/tree_walker.h"
#include "runtime/function_value.h"
#include "runtime/tasks/task_runtime.h"

namespace vemo {
namespace {

// Gives the call an evaluator of its own, in the caller's scope. Cancellation token and task flag
// are carried over, so the callee runs under the same cancellation as the code that called it.
Outcome call_on_new_evaluator(const CallContext& from, const Value& callee, std::vector<Value>& args,
                              NamedArgs named, StackFrame frame) {
  Evaluator ev = new_evaluator(from.scope);
  if (ev.cancel_token != from.cancel_token) ev.cancel_token = from.cancel_token;
  ev.in_task = from.in_task;
  return call_function_keep_args(ev, callee, args, std::move(named), std::move(frame));
}

// Keeps one evaluator for all the calls a builtin makes to its callee, rather than setting one up
// for each element.
class TreeRunner final : public CalleeRunner {
 public:
  // `callee` must hold a function, as its name is read here for `own_frame_`.
  TreeRunner(const Value& callee, const EnvRef& scope, std::string_view builtin)
      : callee_(callee),
        frame_(bracketed_frame(builtin)),
        own_frame_{function_name(callee.as_function()), 0, 0},
        ev_(new_evaluator(scope)),
        async_(is_async_function(callee)) {}

  Expected<Value> call1(Value&& arg) override {
    std::vector<Value> args;
    args.push_back(std::move(arg));
    // An async callee isn't run on `ev_`: a task is started for it in the same scope, and the
    // result of starting it is the answer. This is the one use of `frame_`, which names the
    // builtin.
    if (async_) return spawn_task(callee_, std::move(args), {}, frame_, ev_.scope);
    return callback_answer(call_function(ev_, callee_, std::move(args), {}, own_frame_));
  }

  Expected<Value> call2(Value&& first, Value&& second) override {
    std::vector<Value> args;
    args.reserve(2);
    args.push_back(std::move(first));
    args.push_back(std::move(second));
    return callback_answer(call_function(ev_, callee_, std::move(args), {}, own_frame_));
  }

  // Hands back the outcome as the call left it, without the conversion by `callback_answer`.
  Outcome call1_outcome(Value&& arg) override {
    std::vector<Value> args;
    args.push_back(std::move(arg));
    return call_function(ev_, callee_, std::move(args), {}, own_frame_);
  }

 private:
  Value callee_;
  StackFrame frame_;
  // A call's failure reaches the builtin's caller without the call's stack: the frame
  // names the function, as its arity failure does on the machine.
  StackFrame own_frame_;
  Evaluator ev_;
  bool async_;
};

std::unique_ptr<CalleeRunner> new_tree_runner(const Value& callee, const EnvRef& scope, std::string_view builtin) {
  return std::make_unique<TreeRunner>(callee, scope, builtin);
}

}  // namespace

Outcome run_module_on_tree_walker(const ModuleBody& body) {
  Evaluator ev = new_evaluator(body.scope);
  // The evaluator's module fields are set before the first statement runs, since an import among
  // the statements is resolved from this directory.
  ev.module_dir = module_parent_dir(body.path);
  ev.tree = body.tree;
  ev.file = body.file;
  return exec_statement(ev, body.program);
}

void install_tree_walker() {
  // Initialising a function-local static runs the lambda once, even when threads race here; the
  // others wait until both installs are done.
  static const bool installed = [] {
    // Static because its address is handed over and must stay valid after this function returns.
    static const EngineEntries entries{&call_on_new_evaluator, &new_tree_runner};
    install_tree_walker_entries(&entries);
    install_module_runner(&run_module_on_tree_walker);
    return true;
  }();
  (void)installed;
}

}  // namespace vemo
