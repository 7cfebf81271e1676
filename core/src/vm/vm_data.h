// The handlers of the data opcodes that need more than a few lines: iteration,
// collections and text, cells and closures, pattern matching, struct literals and
// path assignment. The dispatch loop calls them with the operands it decoded; each
// returns its result or the error that the loop's error path takes. Internal to the VM.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "support/expected.h"
#include "bytecode/chunk.h"
#include "bytecode/program.h"
#include "vm/vm_error.h"
#include "vm/vm_state.h"

namespace vemo {

// --- iteration, collections, text (vm_iter.cpp) ------------------------------------

// IterLen: the length of a string, list or map.
Expected<Value> iter_length(const Value& v);
// IterNext over the iterable in local `coll` and the position in local `idx` (either
// may be a cell): pushes the element and advances, or answers false at the end.
VmExpected<bool> iter_next(VmState& state, uint64_t base, uint64_t coll, uint64_t idx);
// CountLoopInit: the first value and the iteration count.
Expected<std::pair<int64_t, int64_t>> count_loop_init(const Value& start, const Value& end, uint8_t inclusive,
                                                      uint8_t call_form);
// The text-building opcodes fail only by running out of memory.
// Concat: the display texts of the top `n` values, joined.
Expected<Value> concat_top(ValueStack& stack, uint64_t n);
// AppendText: in place when the accumulator holds its text alone.
Expected<Value> append_text(Value acc, const Value& v);
Expected<Value> template_input(const Value& v);

// --- cells and closures (vm_closures.cpp) ----------------------------------------------

// MakeClosure and DefineFunction: a `VmFunction` of record `index`, its upvalues
// captured from the frame at `base` or the running closure.
VmExpected<Value> make_vm_function(VmState& state, const FunctionTableRef& program, const FilledFlags& flags,
                                   uint64_t index, uint64_t base, const Value& closure);
// DefineFunction: MakeClosure's function, its slot filled and its name bound.
VmExpected<bool> define_vm_function(VmState& state, const FunctionTableRef& program, const FilledFlags& flags,
                                    uint64_t index, uint64_t base, const Value& closure);
// MakeAstClosure and DefineAstFunction: a tree-walker function sharing its captured
// cells with the frame.
VmExpected<Value> make_ast_function(VmState& state, const AstPrototype& proto, uint64_t base, const Value& closure,
                                    SourceFileRef file);
// DefineAstFunction: MakeAstClosure's function, its name bound.
VmExpected<bool> define_ast_function(VmState& state, const AstPrototype& proto, uint64_t base, const Value& closure,
                                     SourceFileRef file);
// Empties the cells of the frame at `base` that only closures of the same frame can
// reach, before the frame's slots are dropped (vm_cycles.cpp).
void release_frame_cycles(ValueStack& stack, uint64_t base);
// The same for the slots [from, to) of a scope about to be popped.
void release_scope_cycles(ValueStack& stack, uint64_t from, uint64_t to);
// Rings that outlived their frame are kept as suspects and swept from time to time;
// this sweeps them all now (the end of a program, tests).
void sweep_escaped_closure_rings();
// BoxTop and BoxLocals.
void box_top(ValueStack& stack, uint64_t n);
void box_locals(ValueStack& stack, uint64_t base, uint64_t n);

// --- declarations and the world outside (vm_types.cpp, vm_external.cpp) -------------------

// DefineType: the hidden bindings, registry entries and constructors of a declaration.
void define_type(VmState& state, const TypeDecl& decl);
// AwaitTask: a task's outcome (waiting for it), or any other value unchanged.
VmExpected<Value> await_value(VmState& state, Value awaited);
// ImportModule, instruction `at` of `chunk`: binds a module or its selected names into
// the globals. A module whose own code failed is reported from this import into it.
VmExpected<bool> import_module(VmState& state, const Value& meta, const Chunk& chunk, size_t at);
// AiCall: pops the descriptor's operands and asks the model.
VmExpected<Value> ai_call_op(VmState& state, const AiDescriptor& d);
// RequireCapability: the running package's refusal of the construct that follows, which
// reaches outside the program, before its operands are evaluated.
VmExpected<bool> require_capability(const Value& capability, const Value& operation);
// CallPython: the `argc` arguments and the function name below them.
VmExpected<Value> call_python(VmState& state, uint64_t argc);

// --- contracts (vm_contracts.cpp) ---------------------------------------------------------

// CheckRequiresProse: the sentence `contract` about the parameters `names`, whose values
// are the frame's first slots; an error when the model denies it or cannot answer.
VmExpected<bool> check_requires_prose(VmState& state, uint64_t base, const Value& contract, const Value& names);
// CheckEnsuresProse: the sentence `contract` about the value in local `slot`.
VmExpected<bool> check_ensures_prose(VmState& state, uint64_t base, const Value& contract, uint64_t slot);

// --- list updates (vm_taken_args.cpp) ---------------------------------------------------

// After the native called at instruction `call` with `argc` arguments failed: when the
// call's code moved a variable into an argument, the variable gets the value back.
void give_back_taken_argument(VmState& state, const Chunk& chunk, size_t call, uint64_t base, uint64_t argc);
// TakeLocalCellHeld and TakeNameHeld: the variable's value when it still holds the very
// payload of `held`, read from it earlier (the variable then holds null), else a copy of
// `held`.
Value take_cell_held(VmState& state, const Value& cell, const Value& held);
Value take_global_held(VmState& state, std::string_view name, const Value& held);

// --- matching (vm_match.cpp) ------------------------------------------------------------

// MatchPattern: on a match the bindings are pushed and the answer is true.
VmExpected<bool> match_pattern(VmState& state, const Chunk& chunk, uint64_t record, uint64_t base, uint64_t subject);

// --- structs and nested assignment (vm_struct.cpp) ---------------------------------------

// The variable whose value AssignPath at instruction `at` updates in place, when the
// instructions around it load and store one and the same variable.
enum class RootHome { None, Local, Cell, Upvalue, Global };
RootHome root_home(const Chunk& chunk, size_t at);

// MakeStruct from the top `count` values.
Expected<Value> make_struct(VmState& state, const StructLiteral& literal, uint64_t count);
// AssignPath at instruction `at`: pops the root, the value and the keys (the last step's
// on top); the new root.
// `local.field = value` where AssignPath sits between a load and a store of one local
// holding a struct that already has the field and the value fits its declared type:
// writes the field in the local itself, drops both operands and answers true, so the
// store after it has nothing left to do. False, touching nothing, for every other case.
bool assign_field_of_local(VmState& state, const Value& path_kinds, const Chunk& chunk, size_t at, uint64_t base);
// `slot.field = value` where `slot` holds a struct that already has the field and
// `value` fits its declared type: the field takes `value` (in place when nothing else
// holds the struct), `value` gets the old one back, and the answer is true. False, touching nothing, for every other case. The writing
// instruction, `at` in `chunk`, keeps the field's place for structs of one shape.
bool set_field_in_place(VmState& state, const Chunk& chunk, const Instruction* at, Value& slot,
                        std::string_view field, Value& value);
// `slot.field = value` by the general path; the error text when it fails, with `slot`
// as it was.
std::optional<std::string> assign_field(VmState& state, Value& slot, std::string_view field, Value value);
Expected<Value> assign_path_op(VmState& state, const Value& path_kinds, const Chunk& chunk, size_t at, uint64_t base,
                               const Value& closure);

// IndexGet on a map with a text key present in it or a list with an index inside it:
// replaces the two operands with the element and answers true. False, touching
// nothing, for every other case, which takes the general path and its messages.
bool index_in_place(ValueStack& stack);
// `local[key] = value` on a map with a text key or a list with an index inside it, with
// AssignPath between a load and a store of that local: writes in the local itself (in
// place when nothing else holds its payload), drops the operands and answers true. False,
// touching nothing, for every other case (vm_index.cpp).
bool assign_index_of_local(VmState& state, const Value& path_kinds, const Chunk& chunk, size_t at, uint64_t base);

}  // namespace vemo
