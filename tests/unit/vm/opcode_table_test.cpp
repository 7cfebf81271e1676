// The opcode table against what reads it independently: the handlers of the dispatch
// loop (the stack effect each one really has) and the verifier (the operands each role
// lets it check).
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "../interpreter/value_builders.h"
#include "runtime/shared_cell.h"
#include "machine.h"
#include "bytecode/verifier.h"

namespace vemo {
namespace {
using namespace test;

// A function of one parameter "p" that returns it: the callee of the call rows.
CompiledFunction identity() {
  // The argument arrives as the first value of the frame, so slot 0 is `p` and no other code is
  // needed to find it.
  ChunkBuilder b("id");
  b.op(Op::LoadLocal, {.x = 0}).ret();
  return function("id", {"p"}, b.build());
}

// A callee that is not compiled code: it returns its first argument, or a default `Value` when it
// is called with none. One row reaches it by name as a builtin, another holds it in a local slot.
Value native_first() {
  return make_native_fn(
      "first", [](Value* args, size_t n, const EnvRef&) -> Expected<Value> { return n ? args[0] : Value(); }, 0,
      false);
}

// The smallest prototype the rows can use: an empty parameter list, allocated rather than left
// null, and a body that is the literal 1. The verifier test also uses it to fill the prototype
// table with one record.
AstPrototype constant_prototype() {
  AstPrototype p;
  p.name = "h";
  p.params = std::make_shared<const std::vector<Param>>();
  p.body = make_expr(Span{1, 1}, ExprKind::Literal{Literal::Integer{1}});
  return p;
}

// type T = V
TypeDecl one_variant_type() {
  StmtKind::TypeDef def{"T", {}};
  // The variant has a name and an empty field list, so the declaration depends on no other type.
  def.variants.emplace_back("V", std::vector<std::pair<std::string, TypeAnn>>{});
  return make_type_decl(def);
}

// One run of an opcode: `setup` pushes its inputs (and prepares globals and side
// tables), returns its operands; the run ends at the raise after it ("next") or at its
// jump target ("target"), or fails with the opcode's own message.
struct Row {
  Op op;
  // Called twice for each row, each time with a new machine and a new builder, so it must build
  // the same state both times and keep nothing between calls. Constant indexes in the returned
  // operands belong to the builder it was given.
  std::function<Operands(Machine&, ChunkBuilder&)> setup;
  // Compared with the whole error message of the run. For an opcode that fails by itself this is
  // its own message, such as "raised", and neither the "next" nor the "target" expectations then
  // apply.
  std::string ends = "next";
  bool in_closure = false;  // runs as the body of a closure with one cell
};

// Values pushed by the loads in `setup`, then the stack height at the end of the run.
struct Heights {
  // Both heights are the size of the machine's whole stack after the run has failed, so whatever
  // lies under the fixture's own values counts in both and cancels out in the comparison.
  size_t before = 0;
  size_t after = 0;
  std::string ended;
  // The chunk of the run that contains the opcode. The test needs it afterwards, because the
  // number of values an instruction takes can depend on its operands and on the chunk's tables.
  ChunkRef chunk;
};

// Measures an opcode by difference: the same setup runs once without it and once with it, on
// separate machines, and both runs are stopped by a raise. The message of the raise tells which
// path was taken, and the stack left behind gives the height at that point.
Heights run_row(const Row& row) {
  auto run = [&](bool with_op, ChunkRef* built) -> std::pair<size_t, std::string> {
    Machine m;
    // The identity function is function 0 for every row. The rows that make a closure of it,
    // define it or call it by slot rely on that index.
    m.install({identity()});
    ChunkBuilder b("fixture");
    Operands o = row.setup(m, b);
    if (with_op) {
      // An opcode with a jump target has to go through `jump`, which ties it to the label placed
      // below; the others take the operands exactly as the setup returned them.
      if (has_target(row.op)) {
        b.jump(row.op, "target", o);
      } else {
        b.op(row.op, o);
      }
      // Falling through meets the first raise, and jumping skips it to meet the second, so the two
      // paths end with different messages. These two instructions must stay the last ones: the
      // test finds the opcode by counting three back from the end of the chunk.
      b.named(Op::RaiseConst, "next").label("target").named(Op::RaiseConst, "target");
    } else {
      // The raise stands where the opcode would, so this height is the one the opcode finds on
      // entry.
      b.named(Op::RaiseConst, "before");
    }
    ChunkRef chunk = b.build();
    if (built) *built = chunk;
    ChunkRef main = chunk;
    if (row.in_closure) {
      // The identity keeps index 0 and the fixture becomes function 1, which is the index the
      // closure below is made from.
      m.install({identity(), function("fixture", {}, chunk)});
      ChunkBuilder caller;
      // The single cell holds 1 and makes upvalue 0 exist for the body. The body is expected to
      // stop at one of its own raises; if it came back instead, the message "returned" would match
      // no row.
      caller.load(m.closure(1, {make_cell(I(1))})).op(Op::CallValue, {.x = 0}).named(Op::RaiseConst, "returned");
      main = caller.build();
    }
    VmResult r = m.run(main);
    return {m.state.stack.size(), r.ok() ? "no error" : r.error().message};
  };
  Heights h;
  // If the setup itself fails, the message is not "before" and the height says nothing about the
  // opcode, so this is checked before the second run.
  auto [before, first] = run(false, nullptr);
  EXPECT_EQ(first, "before") << op_name(static_cast<uint8_t>(row.op));
  h.before = before;
  std::tie(h.after, h.ended) = run(true, &h.chunk);
  return h;
}

std::vector<Row> rows() {
  // For opcodes that need only values and no operands. The values are copied into a vector owned
  // by the lambda, because the array behind an initializer list is gone by the time the row runs.
  auto push = [](std::initializer_list<Value> values) {
    return [values = std::vector<Value>(values)](Machine&, ChunkBuilder& b) {
      for (const Value& v : values) b.load(v);
      return Operands{};
    };
  };
  using Mach = Machine;
  using Code = ChunkBuilder;
  // Values loaded by a setup are also the local slots, counted from the first load: after a list
  // and then 0, slot 0 is the list and slot 1 the index, which is what `.x = 0, .y = 1` of
  // `IterNext` names. An opcode with several outcomes or operand forms has a row for each one
  // shown here.
  std::vector<Row> rows = {
      {Op::LoadConst, [](Mach&, Code& b) { return Operands{.x = b.constant(I(1))}; }},
      {Op::Pop, push({I(1)})},
      {Op::PopN, [](Mach&, Code& b) { b.load(I(1)).load(I(2)).load(I(3)); return Operands{.x = 2}; }},
      {Op::PopUnder, [](Mach&, Code& b) { b.load(I(1)).load(I(2)).load(I(3)); return Operands{.x = 1}; }},
      {Op::Negate, push({I(1)})},
      {Op::LogicalNot, push({I(1)})},
      {Op::BitNot, push({I(1)})},
      {Op::Truthy, push({I(1)})},
      {Op::LoadLocal, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = 0}; }},
      {Op::StoreLocal, [](Mach&, Code& b) { b.load(I(1)).load(I(2)); return Operands{.x = 0}; }},
      {Op::LoadName, [](Mach& m, Code& b) { m.define("g", I(1)); return Operands{.x = b.constant(S("g"))}; }},
      {Op::StoreName,
       [](Mach& m, Code& b) {
         m.define("g", I(1), true);
         b.load(I(2));
         return Operands{.x = b.constant(S("g"))};
       }},
      {Op::DefineName, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = b.constant(S("g"))}; }},
      {Op::RaiseConst, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = b.constant(S("raised"))}; }, "raised"},
      {Op::Jump, push({I(1)}), "target"},
      {Op::JumpIfFalse, push({B(false)}), "target"},
      {Op::JumpIfFalse, push({B(true)})},
      {Op::JumpIfFalseKeep, push({B(false)}), "target"},
      {Op::JumpIfTrueKeep, push({B(true)}), "target"},
      {Op::IterLen, push({S("ab")})},
      {Op::IterNext, [](Mach&, Code& b) { b.load(L({I(1)})).load(I(0)); return Operands{.x = 0, .y = 1}; }},
      {Op::IterNext, [](Mach&, Code& b) { b.load(L({})).load(I(0)); return Operands{.x = 0, .y = 1}; }, "target"},
      {Op::DestructureList, [](Mach&, Code& b) { b.load(L({I(1), I(2), I(3)})); return Operands{.x = 3}; }},
      {Op::DestructureList, [](Mach&, Code& b) { b.load(L({I(1), I(2), I(3)})); return Operands{.x = 3, .a = 1}; }},
      {Op::CountLoopNext, [](Mach&, Code& b) { b.load(I(0)).load(I(2)); return Operands{.x = 0, .y = 1}; }},
      {Op::CountLoopNext, [](Mach&, Code& b) { b.load(I(0)).load(I(0)); return Operands{.x = 0, .y = 1}; }, "target"},
      {Op::CountLoopStep, [](Mach&, Code& b) { b.load(I(0)).load(I(2)).load(N()); return Operands{.x = 0}; }},
      {Op::CountLoopStep, [](Mach&, Code& b) { b.load(I(0)).load(I(0)).load(N()); return Operands{.x = 0}; }, "target"},
      {Op::CountLoopBack, [](Mach&, Code& b) { b.load(I(0)).load(I(2)).load(N()); return Operands{.x = 0}; }, "target"},
      {Op::CountLoopBack, [](Mach&, Code& b) { b.load(I(0)).load(I(0)).load(N()); return Operands{.x = 0}; }},
      {Op::MakeList, [](Mach&, Code& b) { b.load(I(1)).load(I(2)).load(I(3)); return Operands{.x = 3}; }},
      {Op::Concat, [](Mach&, Code& b) { b.load(I(1)).load(I(2)); return Operands{.x = 2}; }},
      {Op::IndexGet, push({L({I(1)}), I(0)})},
      {Op::SliceGet, [](Mach&, Code& b) { b.load(L({I(1), I(2)})).load(I(0)).load(I(1)); return Operands{.a = 1, .b = 1}; }},
      {Op::SliceGet, [](Mach&, Code& b) { b.load(L({I(1), I(2)})).load(I(1)); return Operands{.b = 1}; }},
      {Op::SliceGet, [](Mach&, Code& b) { b.load(L({I(1), I(2)})); return Operands{}; }},
      {Op::MakeRange, push({I(0), I(3)})},
      {Op::CountLoopInit, push({I(0), I(3)})},
      {Op::GetField, [](Mach&, Code& b) { b.load(M({{"a", I(1)}})); return Operands{.x = b.constant(S("a"))}; }},
      {Op::LocalField, [](Mach&, Code& b) { b.load(M({{"a", I(1)}})); return Operands{.x = 0, .y = b.constant(S("a"))}; }},
      {Op::SetLocalField,
       [](Mach&, Code& b) {
         // The map sits in slot 0 and the new value 2 on top of it; `y` is the constant holding
         // the field's name, not a slot.
         b.load(M({{"a", I(1)}})).load(I(2));
         return Operands{.x = 0, .y = b.constant(S("a"))};
       }},
      {Op::MakeStruct,
       [](Mach&, Code& b) {
         // `x` is the index of this record, the first in its table, and `y` is 2 to agree with its
         // two field names and the two values loaded next.
         b.raw().struct_literals.push_back(StructLiteral{"P", {"a", "b"}});
         b.load(I(1)).load(I(2));
         return Operands{.x = 0, .y = 2};
       }},
      {Op::AssignPath,  // value, one key, root; the path has one index step and one field step
       [](Mach&, Code& b) {
         // The null in the path marks the index step, whose key 0 comes from the stack, and "f" is
         // the field step, which needs no key. The row therefore stands for `root[0].f = 9`, with
         // three values on the stack for a path of two steps.
         b.load(I(9)).load(I(0)).load(L({M({{"f", I(1)}})}));
         return Operands{.x = b.constant(L({N(), S("f")}))};
       }},
      {Op::Swap, push({I(1), I(2)})},
      {Op::MatchPattern,
       [](Mach&, Code& b) {
         // The pattern has three items but binds only two names, since the wildcard binds none.
         // The two counts differ on purpose, so one cannot pass for the other in the stack effect.
         std::vector<Pattern> items;
         items.emplace_back(Pattern::Identifier{"a"});
         items.emplace_back(Pattern::Wildcard{});
         items.emplace_back(Pattern::Identifier{"c"});
         b.raw().patterns.emplace_back(Pattern::List{std::move(items)});
         // Each pattern gets an entry in `pattern_variants` too, so that the two tables keep the
         // same length and index 0 is valid in both.
         b.raw().pattern_variants.emplace_back();
         b.load(L({I(1), I(2), I(3)}));
         return Operands{.x = 0, .y = 0};
       }},
      {Op::MatchPattern,
       [](Mach&, Code& b) {
         // The pattern is the literal 1 and the value is 2, so the match fails and the run has to
         // end at the jump target.
         b.raw().patterns.emplace_back(Pattern::Literal{Literal::Integer{1}});
         b.raw().pattern_variants.emplace_back();
         b.load(I(2));
         return Operands{.x = 0, .y = 0};
       },
       "target"},
      {Op::BoxTop, [](Mach&, Code& b) { b.load(I(1)).load(I(2)); return Operands{.x = 2}; }},
      {Op::DefineType, [](Mach&, Code& b) { b.raw().type_decls.push_back(one_variant_type()); return Operands{}; }},
      {Op::AppendText, push({S("a"), S("b")})},
      {Op::TemplateInput, push({S("a")})},
      // The raise after it is caught: the handler's code starts with the caught value.
      {Op::PushTry, push({I(1)}), "target"},
      {Op::PopTry, push({I(1)})},
      {Op::PopTryN, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = 2}; }},
      {Op::PopCaught, push({I(1)})},
      {Op::Rethrow, push({I(1)}), "VM internal error: rethrow without caught error"},
      {Op::DefineAstFunction, [](Mach&, Code& b) { b.raw().ast_prototypes.push_back(constant_prototype()); return Operands{}; }},
      {Op::MakeAstClosure, [](Mach&, Code& b) { b.raw().ast_prototypes.push_back(constant_prototype()); return Operands{}; }},
      {Op::AwaitTask, push({I(1)})},
      {Op::TakeLocal, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = 0}; }},
      {Op::TakeLocalCell, [](Mach&, Code& b) { b.load(I(1)).op(Op::BoxTop, {.x = 1}); return Operands{.x = 0}; }},
      {Op::TakeName, [](Mach& m, Code& b) { m.define("g", L({}), true); return Operands{.x = b.constant(S("g"))}; }},
      // The variable read earlier into slot 1, which it still holds.
      {Op::TakeLocalCellHeld,
       [](Mach&, Code& b) {
         // The list is put into a cell in slot 0 and then read out of it, which pushes the read
         // value as slot 1. That is the slot `y` names.
         b.load(L({})).op(Op::BoxTop, {.x = 1}).op(Op::LoadLocalCell, {.x = 0});
         return Operands{.x = 0, .y = 1};
       }},
      {Op::TakeNameHeld,
       [](Mach& m, Code& b) {
         m.define("g", L({}), true);
         // A global takes no stack slot, so here the value read earlier is slot 0, unlike in the
         // row for the local cell.
         b.op(Op::LoadName, {.x = b.constant(S("g"))});
         return Operands{.x = b.constant(S("g")), .y = 0};
       }},
      {Op::AddLocalImm, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = 0, .y = 2}; }},
      {Op::LocalOpConstAssign, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = 0, .y = b.constant(I(2))}; }},
      {Op::AddToLocal, [](Mach&, Code& b) { b.load(I(1)).load(I(2)); return Operands{.x = 0}; }},
      {Op::AddLocalToLocal, [](Mach&, Code& b) { b.load(I(1)).load(I(2)); return Operands{.x = 0, .y = 1}; }},
      {Op::TopOpConst, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = b.constant(I(3)), .a = 2}; }},
      {Op::TopCompareConst, [](Mach&, Code& b) { b.load(S("a")); return Operands{.x = b.constant(S("b")), .a = 0}; }},
      {Op::TopOpLocal, [](Mach&, Code& b) { b.load(I(2)).load(I(1)); return Operands{.x = 0, .a = 2}; }},
      {Op::AddToName,
       [](Mach& m, Code& b) {
         m.define("g", I(1), true);
         b.load(I(2));
         return Operands{.x = b.constant(S("g"))};
       }},
      {Op::AddStoreName,
       [](Mach& m, Code& b) {
         m.define("g", I(1), true);
         b.load(I(2)).load(I(3));
         return Operands{.x = b.constant(S("g"))};
       }},
      {Op::AddStoreName,
       [](Mach& m, Code& b) {
         // The same opcode on text instead of integers: the effect on the stack has to be the same
         // for both kinds of operand.
         m.define("g", S("a"), true);
         b.load(S("b")).load(S("c"));
         return Operands{.x = b.constant(S("g"))};
       }},
      {Op::CompareJump, push({I(2), I(1)}), "target"},
      {Op::CompareJump, push({I(1), I(2)})},
      {Op::CompareLocalConstJump,
       [](Mach&, Code& b) { b.load(I(2)); return Operands{.x = pack_const_target(static_cast<uint32_t>(b.constant(I(1))), 0)}; },
       "target"},
      {Op::LocalOpConst, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = 0, .y = b.constant(I(2))}; }},
      {Op::LocalOpLocal, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = 0, .y = 0}; }},
      {Op::ConstOpLocal, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = b.constant(I(2)), .y = 0}; }},
      {Op::CallNameSite,
       [](Mach& m, Code& b) {
         m.builtin("first", native_first());
         // `x` refers to this empty call site record, `y` to the constant with the name to look
         // up, and `z` is the argument count, equal to the two values loaded.
         b.raw().name_call_sites.emplace_back();
         b.load(I(1)).load(I(2));
         return Operands{.x = 0, .y = b.constant(S("first")), .z = 2};
       }},
      {Op::MakeCell, push({I(1)})},
      {Op::BoxLocals, [](Mach&, Code& b) { b.load(I(1)).load(I(2)); return Operands{.x = 2}; }},
      {Op::LoadLocalCell, [](Mach&, Code& b) { b.load(I(1)).op(Op::BoxTop, {.x = 1}); return Operands{.x = 0}; }},
      {Op::StoreLocalCell,
       [](Mach&, Code& b) {
         // `BoxTop` with 1 puts the value of slot 0 into a cell, and only then is the new value
         // loaded; in the other order the new value would be the one boxed.
         b.load(I(1)).op(Op::BoxTop, {.x = 1}).load(I(2));
         return Operands{.x = 0};
       }},
      {Op::LoadUpvalue, [](Mach&, Code&) { return Operands{.x = 0}; }, "next", true},
      {Op::StoreUpvalue, push({I(2)}), "next", true},
      {Op::TopOpUpvalue, [](Mach&, Code& b) { b.load(I(2)); return Operands{.x = 0, .a = 0}; }, "next", true},
      {Op::MakeClosure, [](Mach&, Code&) { return Operands{.x = 0}; }},
      {Op::DefineFunction, [](Mach&, Code&) { return Operands{.x = 0}; }},
      {Op::JumpIfArgGiven, push({I(1)})},
      {Op::CallFunctionSlot, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = 0, .y = 1}; }},
      {Op::CallSlotExact, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = 0, .y = 1}; }},
      {Op::CallName,
       [](Mach& m, Code& b) {
         m.define("f", m.closure(0));
         b.load(I(1));
         return Operands{.x = b.constant(S("f")), .y = 1};
       }},
      // Run as the entry function, the failure stays where it is raised.
      {Op::RaiseAtCall, [](Mach&, Code& b) { b.load(I(1)); return Operands{.x = b.constant(S("unmet"))}; }, "unmet"},
      // Without a language model a sentence holds.
      {Op::CheckRequiresProse,
       [](Mach&, Code& b) {
         b.load(I(1));
         return Operands{.x = b.constant(S("p is small")), .y = b.constant(L({S("p")}))};
       }},
      {Op::CheckEnsuresProse,
       [](Mach&, Code& b) {
         b.load(I(1));
         return Operands{.x = b.constant(S("it is small")), .y = 0};
       }},
      // Outside every package the check passes.
      {Op::RequireCapability,
       [](Mach&, Code& b) {
         b.load(I(1));
         return Operands{.x = b.constant(S("net")), .y = b.constant(S("`ai`"))};
       }},
      {Op::CallValue, [](Mach& m, Code& b) { b.load(m.closure(0)).load(I(1)); return Operands{.x = 1}; }},
      // The callee stays in its slot: a compiled one, and one the machine calls as a value.
      {Op::CallLocal, [](Mach& m, Code& b) { b.load(m.closure(0)).load(I(1)); return Operands{.x = 0, .y = 1}; }},
      {Op::CallLocal, [](Mach&, Code& b) { b.load(native_first()).load(I(1)); return Operands{.x = 0, .y = 1}; }},
      {Op::CallValueNamed,
       [](Mach& m, Code& b) {
         b.load(m.closure(0)).load(I(1));
         return Operands{.x = b.constant(L({S("p")})), .y = 0};
       }},
  };
  // Goes through the binary operators by number and gives each the operands 6 and 3, so the
  // right-hand one is never zero. If an operator lies beyond this bound, its opcode gets no row
  // and the coverage loop at the end of the test reports it.
  for (int i = 0; i < 18; ++i) {
    auto op = binary_opcode(static_cast<BinaryOp>(i));
    if (op != Op::BinAnd && op != Op::BinOr) rows.push_back({op, push({I(6), I(3)})});
  }
  return rows;
}

// Opcodes whose effect no run here can show, and why.
const std::set<Op> kNotRun = {
    Op::BinAnd, Op::BinOr,  // `and` and `or` compile to jumps; the machine refuses these two
    Op::ImportModule,       // needs module files: the import tests run it
    Op::AiCall,             // needs a language model
    Op::CallPython,         // needs a Python worker
    Op::ReturnValue,        // leaves the frame: the call rows show what the caller gets
};

TEST(VmOpcodeTable, EveryHandlerHasTheStackEffectOfItsRow) {
  // Starting from the exempt opcodes lets the last loop treat them as covered; all others have to
  // earn their place through a row.
  std::set<Op> covered = kNotRun;
  for (const Row& row : rows()) {
    covered.insert(row.op);
    const OpInfo& info = op_info(row.op);
    Heights h = run_row(row);
    // The last two instructions are the raises "next" and "target", so the opcode under test is
    // the third from the end.
    const Instruction& ins = h.chunk->code[h.chunk->code.size() - 3];
    ASSERT_EQ(ins.op, row.op);
    // The counts are worked out for this instruction, not read as plain numbers. `MakeList` with
    // `x` = 3 takes three values and leaves one, so with 3 before the run the expected height is 3
    // - 3 + 1 = 1.
    const uint64_t pops = stack_values(*h.chunk, ins, info.pops).value();
    const uint64_t pushes = stack_values(*h.chunk, ins, info.pushes).value();
    // The heights are unsigned, so subtracting more than the row pushed would wrap to a huge
    // number. The row is reported as badly built and the remaining rows still run.
    if (h.before < pops) {
      ADD_FAILURE() << info.name << " takes " << pops << " values but its row pushed " << h.before;
      continue;
    }
    EXPECT_EQ(h.ended, row.ends) << info.name;
    uint64_t want = h.before - pops + pushes;
    // An opcode that raises never gets to push, so only what it takes is subtracted.
    if (info.flow == Flow::Raise) want = h.before - pops;
    // On this kind of branch the values are pushed only when execution goes on. `IterNext` over an
    // empty list finds 2 values and leaves 2 at the target, while with an element left it falls
    // through with 3.
    if (row.ends == "target" && info.flow == Flow::BranchBeforePush) want = h.before - pops;
    // The raise after the opcode is caught, and the handler starts at the height where the try
    // began plus the caught value: 1 before gives 2.
    if (row.ends == "target" && info.flow == Flow::Try) want = h.before + 1;
    EXPECT_EQ(h.after, want) << info.name << " ending at " << row.ends << ", " << h.before << " values before";
    // Ties the table's flow kind to what really happened: an opcode that reached the target must
    // be declared as one that can jump there, and below, one that reached the next instruction as
    // one that can go on.
    if (row.ends == "target") {
      EXPECT_TRUE(info.flow == Flow::Jump || info.flow == Flow::Branch || info.flow == Flow::BranchBeforePush ||
                  info.flow == Flow::Try)
          << info.name;
    }
    if (row.ends == "next") {
      EXPECT_TRUE(info.flow == Flow::Next || info.flow == Flow::Branch || info.flow == Flow::BranchBeforePush)
          << info.name;
    }
  }
  // A newly added opcode fails here until it gets a row or an entry in `kNotRun`.
  for (int op = 0; op < kOpCount; ++op)
    EXPECT_TRUE(covered.contains(static_cast<Op>(op))) << op_name(op) << " has no row";
}

// Each operand that indexes the chunk or the function table is refused one past its
// range, and only there: a chunk with every operand in range passes.
TEST(VmOpcodeTable, TheVerifierChecksEveryIndexOperand) {
  // Builds a valid two-instruction chunk, the opcode at 0 and a return at 1, with one record in
  // each table an operand can index. Operands left at 0 are therefore in range, and 1 is the first
  // record index that is not.
  auto chunk_with = [](Op op) {
    ChunkBuilder b;
    b.constant(L({}));
    b.raw().patterns.emplace_back(Pattern::Wildcard{});
    b.raw().pattern_variants.emplace_back();
    b.raw().struct_literals.emplace_back();
    b.raw().ast_prototypes.push_back(constant_prototype());
    b.raw().ai_descriptors.emplace_back();
    b.raw().name_call_sites.emplace_back();
    b.raw().type_decls.push_back(one_variant_type());
    Operands in_range;
    const OperandRoles& roles = op_info(op).operands;
    // This operand carries two indexes in one number, so both have to be packed together: constant
    // 0 and the return at 1.
    if (roles.x == OperandRole::ConstantAndTarget) in_range.x = pack_const_target(0, 1);
    for (OperandField f : {OperandField::X, OperandField::Y, OperandField::Z}) {
      uint64_t& v = f == OperandField::X ? in_range.x : f == OperandField::Y ? in_range.y : in_range.z;
      if (roles[f] == OperandRole::Target) v = 1;
    }
    b.op(op, in_range).ret();
    // The builder hands out a pointer to a constant chunk, while the test has to overwrite an
    // operand, so the content is moved into a chunk of its own.
    return std::move(*std::const_pointer_cast<Chunk>(b.build()));
  };
  struct Break {
    OperandRole role;
    const char* what;
    uint64_t (*value)(uint64_t x);
  };
  // A role paired with a bad value and the words the verifier must use for it. The packed role is
  // listed twice so that each half is broken while the other stays valid: constant 7 with target
  // 1, then constant 0 with target 7.
  const Break breaks[] = {
      {OperandRole::Constant, "constant 7", [](uint64_t) -> uint64_t { return 7; }},
      {OperandRole::Target, "jump target 7", [](uint64_t) -> uint64_t { return 7; }},
      {OperandRole::ConstantAndTarget, "constant 7", [](uint64_t) { return pack_const_target(7, 1); }},
      {OperandRole::ConstantAndTarget, "jump target 7", [](uint64_t) { return pack_const_target(0, 7); }},
      {OperandRole::Function, "function 1", [](uint64_t) -> uint64_t { return 1; }},
      {OperandRole::PatternRecord, "record 1", [](uint64_t) -> uint64_t { return 1; }},
      {OperandRole::StructRecord, "record 1", [](uint64_t) -> uint64_t { return 1; }},
      {OperandRole::PrototypeRecord, "record 1", [](uint64_t) -> uint64_t { return 1; }},
      {OperandRole::AiRecord, "record 1", [](uint64_t) -> uint64_t { return 1; }},
      {OperandRole::CallSiteRecord, "record 1", [](uint64_t) -> uint64_t { return 1; }},
      {OperandRole::TypeDeclRecord, "record 1", [](uint64_t) -> uint64_t { return 1; }},
  };
  // `index_roles` holds what the breaks cover and `seen` what some opcode really used; if they
  // differed, a break would have been listed without ever being tried.
  std::set<OperandRole> seen, index_roles;
  for (const Break& br : breaks) index_roles.insert(br.role);
  for (int i = 0; i < kOpCount; ++i) {
    const Op op = static_cast<Op>(i);
    // The unbroken chunk has to pass first, otherwise a refusal below could come from something
    // else. The 1 is the size of the function table, which makes function 0 valid and function 1
    // the first one refused.
    EXPECT_EQ(verify_chunk(chunk_with(op), 1).value_or(""), "") << op_name(i);
    for (OperandField f : kOperandFields) {
      for (const Break& br : breaks) {
        if (op_info(op).operands[f] != br.role) continue;
        seen.insert(br.role);
        // A new chunk for each break, so exactly one operand is wrong at a time.
        Chunk chunk = chunk_with(op);
        Instruction& ins = chunk.code[0];
        uint64_t& field = f == OperandField::X ? ins.x : f == OperandField::Y ? ins.y : ins.z;
        field = br.value(field);
        // The whole message is compared, so the refusal must name this opcode, its position 0 and
        // the broken operand, not just fail somehow.
        EXPECT_EQ(verify_chunk(chunk, 1).value_or(""), std::string(op_name(i)) + " at 0: " + br.what + " out of range");
      }
    }
  }
  EXPECT_EQ(seen, index_roles) << "every index role is used by some opcode";
}

// Stack accounting on hand-made chunks, each broken in one way the compiler never is.
TEST(VmOpcodeTable, StackHeightsFollowEveryPath) {
  struct Case {
    const char* what;
    std::function<void(ChunkBuilder&)> code;
    // The height at which the chunk starts, since parameters are already on the stack on entry.
    uint64_t params;
    // The exact message expected, or empty when the heights agree on every path.
    std::string problem;
  };
  // A frame of n values has slots 0 to n - 1. A counted loop uses three slots in a row, so with 4
  // values a loop at slot 1 fits in 1, 2 and 3, while one at slot 2 would also need slot 4.
  const Case cases[] = {
      {"balanced branches",
       [](ChunkBuilder& b) {
         // The two arms each load one value, so both reach the return with a height of 1.
         b.load(B(true)).jump(Op::JumpIfFalse, "else").load(I(1)).jump(Op::Jump, "end");
         b.label("else").load(I(2)).label("end").ret();
       },
       0, ""},
      {"a branch that leaves one more value",
       [](ChunkBuilder& b) {
         // The condition is taken off by the jump, so the label, instruction 3, is reached with 0
         // values from the jump and with 1 from the arm that loaded something.
         b.load(B(true)).jump(Op::JumpIfFalse, "end").load(I(1)).label("end").load(I(2)).ret();
       },
       0, "LoadConst at 3: reached with 0 and with 1 values on the stack"},
      {"a loop whose body leaves a value each round",
       [](ChunkBuilder& b) { b.label("top").load(I(1)).jump(Op::Jump, "top"); }, 0,
       "LoadConst at 0: reached with 0 and with 1 values on the stack"},
      {"a pop of the empty stack", [](ChunkBuilder& b) { b.op(Op::Pop).load(I(1)).ret(); }, 0,
       "Pop at 0: takes 1 value(s) from a stack of 0"},
      {"parameters are the first values", [](ChunkBuilder& b) { b.op(Op::LoadLocal, {.x = 1}).ret(); }, 2, ""},
      {"a slot above the frame", [](ChunkBuilder& b) { b.op(Op::LoadLocal, {.x = 2}).ret(); }, 2,
       "LoadLocal at 0: local slot 2 of a frame of 2 values"},
      {"a counted loop's three slots in the frame",
       [](ChunkBuilder& b) { b.jump(Op::CountLoopStep, "end", {.x = 1}).label("end").load(N()).ret(); }, 4, ""},
      {"a counted loop's last slot above the frame",
       [](ChunkBuilder& b) { b.jump(Op::CountLoopStep, "end", {.x = 2}).label("end").load(N()).ret(); }, 4,
       "CountLoopStep at 0: loop slots from 2 of a frame of 4 values"},
      {"the exit of a loop has no element",
       [](ChunkBuilder& b) {
         // The list and index make 2, an element makes 3, and the pop brings the height back to 2
         // before the jump to the top. The exit is reached with 2 as well, which is why `PopN` can
         // drop exactly two there.
         b.load(L({})).load(I(0)).label("top").jump(Op::IterNext, "end", {.x = 0, .y = 1});
         b.op(Op::Pop).jump(Op::Jump, "top").label("end").op(Op::PopN, {.x = 2}).load(N()).ret();
       },
       0, ""},
      {"catch code starts with the caught value",
       [](ChunkBuilder& b) {
         // The try path arrives at `PopUnder` with 1 and 2 on the stack, the catch path with 1 and
         // the caught value: 2 values either way, of which the top one is kept and returned.
         b.load(I(1)).jump(Op::PushTry, "catch").load(I(2)).op(Op::PopTry).jump(Op::Jump, "end");
         b.label("catch").label("end").op(Op::PopUnder, {.x = 1}).ret();
       },
       0, ""},
      {"catch code that forgets the caught value",
       [](ChunkBuilder& b) {
         // The try path reaches the return with 1 value, but the catch path pops the caught one
         // and gets there with 0. The expected report is about that second path.
         b.jump(Op::PushTry, "catch").load(I(2)).op(Op::PopTry).jump(Op::Jump, "end");
         b.label("catch").op(Op::Pop).label("end").ret();
       },
       0, "ReturnValue at 5: takes 1 value(s) from a stack of 0"},
  };
  for (const Case& c : cases) {
    ChunkBuilder b;
    c.code(b);
    ChunkRef chunk = b.build();
    // The operand check comes first and must pass, so that what the height check then reports is a
    // matter of heights alone. No case refers to a function, hence the table size of 0.
    ASSERT_EQ(verify_chunk(*chunk, 0).value_or(""), "") << c.what;
    EXPECT_EQ(verify_stack_heights(*chunk, c.params).value_or(""), c.problem) << c.what;
  }
}

}  // namespace
}  // namespace vemo
