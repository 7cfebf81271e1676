// Cells, upvalues, compiled and tree-walker closures and function definitions, down to
// the faults of malformed code that only hand-assembled chunks reach.
#include <gtest/gtest.h>

#include "../interpreter/value_builders.h"
#include "runtime/shared_cell.h"
#include "machine.h"

namespace vemo {
namespace {
using namespace test;

// A chunk that returns upvalue 0 of its running closure.
ChunkRef upvalue_reader() {
  ChunkBuilder b("read");
  b.op(Op::LoadUpvalue, {.x = 0}).ret();
  return b.build();
}

// Each row assembles a chunk by hand and compares the text of its result, where a fault reads as
// "error: " plus its message. Slots number the stack from the bottom of the frame, so the first
// value pushed is slot 0.
TEST(VmClosures, CellOpcodes) {
  struct Row {
    const char* what;
    std::function<void(ChunkBuilder&)> code;
    std::string want;
  };
  std::vector<Row> rows = {
      {"MakeCell on an empty stack holds null",
       [](ChunkBuilder& b) { b.op(Op::MakeCell).op(Op::LoadLocalCell, {.x = 0}).ret(); },
       "Null"},
      {"StoreLocalCell replaces the value inside the cell",
       [](ChunkBuilder& b) {
         // MakeCell turns the 1 in slot 0 into a cell, then 2 is pushed above it and
         // StoreLocalCell moves it into that cell. The load reads through the cell and gets 2.
         b.load(I(1)).op(Op::MakeCell).load(I(2)).op(Op::StoreLocalCell, {.x = 0});
         b.op(Op::LoadLocalCell, {.x = 0}).ret();
       },
       "Int(2)"},
      {"LoadLocalCell of a plain slot",
       [](ChunkBuilder& b) { b.load(I(1)).op(Op::LoadLocalCell, {.x = 0}).ret(); },
       "error: VM internal error: expected a cell slot"},
      {"StoreLocalCell pops before it checks the slot",
       [](ChunkBuilder& b) {
         // The stack is 1, 2 when the store faults on the plain slot 0. Because 2 is popped first,
         // the handler finds 1 with the error on top, Pop drops the error, and the list takes 1.
         // Were the slot checked first, 2 would still be there and the list would be [2].
         b.load(I(1)).load(I(2)).jump(Op::PushTry, "caught").op(Op::StoreLocalCell, {.x = 0}).ret();
         b.label("caught").op(Op::Pop).op(Op::MakeList, {.x = 1}).ret();
       },
       "List([Int(1)])"},
      {"LoadUpvalue in the main chunk", [](ChunkBuilder& b) { b.op(Op::LoadUpvalue, {.x = 0}).ret(); },
       "error: VM internal error: upvalue without closure"},
      {"StoreUpvalue in the main chunk",
       [](ChunkBuilder& b) { b.load(I(1)).op(Op::StoreUpvalue, {.x = 0}).ret(); },
       "error: VM internal error: upvalue without closure"},
  };
  // A new Machine per row is needed because a failed run leaves its stack behind, which would
  // shift the slots of the next row.
  for (const Row& row : rows) {
    Machine m;
    ChunkBuilder b;
    row.code(b);
    EXPECT_EQ(m.text(b.build()), row.want) << row.what;
  }
}

TEST(VmClosures, UpvaluesMustBeCells) {
  Machine m;
  // The closures below share function 0 and differ only in their upvalue lists. Building them
  // directly, not with MakeClosure, is what lets a list hold a plain value or be too short.
  m.install({function("read", {}, upvalue_reader())});
  m.define("plain", m.closure(0, {I(5)}));
  // This closure has no upvalues at all, so index 0 lies past the end of its list. That must end
  // in the same error as a value that is not a cell, not in a read out of bounds.
  m.define("missing", m.closure(0));
  m.define("boxed", m.closure(0, {make_cell(I(6))}));
  for (auto [name, want] : std::vector<std::pair<const char*, const char*>>{
           {"plain", "error: VM internal error: upvalue is not a cell"},
           {"missing", "error: VM internal error: upvalue is not a cell"},
           {"boxed", "Int(6)"}}) {
    ChunkBuilder main;
    main.named(Op::CallName, name, {.y = 0}).ret();
    EXPECT_EQ(m.text(main.build()), want) << name;
  }
}

// fn outer() { mut n = 1; let inc = fn() { n = n + 1 }; inc(); [n, inc] }: the closure
// and its frame share the variable, which outlives the frame.
TEST(VmClosures, AClosureAndItsFrameShareTheCell) {
  // The body reads the cell, adds 1, writes the sum back and reads the cell again, so each call
  // returns the new value.
  ChunkBuilder inc("inc");
  inc.op(Op::LoadUpvalue, {.x = 0}).load(I(1)).op(Op::BinAdd).op(Op::StoreUpvalue, {.x = 0});
  inc.op(Op::LoadUpvalue, {.x = 0}).ret();
  CompiledFunction inc_fn = function("<lambda>", {}, inc.build());
  // A first member of 1 captures a local slot of the frame that makes the closure, here slot 0,
  // where outer keeps the cell of n. With 0 it would capture an upvalue of the running closure
  // instead.
  inc_fn.upvalues = {UpvalueDescriptor{1, 0}};
  ChunkBuilder outer("outer");
  outer.load(I(1)).op(Op::MakeCell);                                  // slot 0: n
  outer.op(Op::MakeClosure, {.x = 1});                                // slot 1: inc
  // LoadLocal pushes a copy of the closure for the call, so slot 1 still holds it for the list
  // below. The call returns 2, which Pop discards; only its effect on the cell matters.
  outer.op(Op::LoadLocal, {.x = 1}).op(Op::CallValue, {.x = 0}).op(Op::Pop);
  // LoadLocalCell puts the content of the cell, 2, into the list and not the cell itself, so later
  // calls of the closure leave that element alone.
  outer.op(Op::LoadLocalCell, {.x = 0}).op(Op::LoadLocal, {.x = 1}).op(Op::MakeList, {.x = 2}).ret();
  Machine m;
  // The order matters: MakeClosure above names inc as function 1, and CallFunctionSlot below names
  // outer as function 0.
  m.install({function("outer", {}, outer.build()), std::move(inc_fn)});
  ChunkBuilder main;
  main.op(Op::CallFunctionSlot, {.x = 0});  // slot 0: [n, inc]
  // The frame is gone; the closure still counts on from the value the frame saw.
  main.op(Op::LoadLocal, {.x = 0}).load(I(1)).op(Op::IndexGet).op(Op::CallValue, {.x = 0});
  // Element 0 is read after the second call, yet it is still 2, while that call took the cell from
  // 2 to 3. Hence [3, 2].
  main.op(Op::LoadLocal, {.x = 0}).load(I(0)).op(Op::IndexGet).op(Op::MakeList, {.x = 2}).ret();
  EXPECT_EQ(m.text(main.build()), "List([Int(3), Int(2)])");
}

TEST(VmClosures, AnUpvalueOfAnUpvalueNeedsARunningClosure) {
  CompiledFunction inner = function("inner", {}, upvalue_reader());
  // The 0 in front asks for upvalue 0 of the closure that is running, and a main chunk runs
  // without one.
  inner.upvalues = {UpvalueDescriptor{0, 0}};
  Machine m;
  m.install({std::move(inner)});
  ChunkBuilder main;
  main.op(Op::MakeClosure, {.x = 0}).ret();
  EXPECT_EQ(m.text(main.build()), "error: VM internal error: upvalue without closure");
  // DefineFunction captures upvalues just as MakeClosure does, so it meets the same fault before
  // it can bind the name.
  ChunkBuilder define;
  define.op(Op::DefineFunction, {.x = 0}).load(N()).ret();
  EXPECT_EQ(m.text(define.build()), "error: VM internal error: upvalue without closure");
}

TEST(VmClosures, RedefiningAFunctionRebindsItsNameAndKeepsBothFlags) {
  ChunkBuilder first("twice");
  first.load(S("first")).ret();
  ChunkBuilder second("twice");
  second.load(S("second")).ret();
  Machine m;
  // Nothing counts as defined at the start, so the flags checked at the end must have been set by
  // DefineFunction.
  m.install({function("twice", {}, first.build()), function("twice", {}, second.build())}, /*all_defined=*/false);
  ChunkBuilder main;
  main.op(Op::DefineFunction, {.x = 0}).named(Op::CallName, "twice", {.y = 0});
  main.op(Op::DefineFunction, {.x = 1}).named(Op::CallName, "twice", {.y = 0});
  // Calling by slot goes past the name, so function 0 still answers "first" after the name has
  // moved on to function 1.
  main.op(Op::CallFunctionSlot, {.x = 0}).op(Op::MakeList, {.x = 3}).ret();
  EXPECT_EQ(m.text(main.build()), "List([String(\"first\"), String(\"second\"), String(\"first\")])");
  EXPECT_EQ((*m.flags)[0].load(), 1);
  EXPECT_EQ((*m.flags)[1].load(), 1);
  // The binding is immutable.
  ChunkBuilder store;
  store.load(I(1)).named(Op::StoreName, "twice").load(N()).ret();
  // Searching backwards from position 0 can only match at the start, so this is a prefix test and
  // the message may go on after the name.
  EXPECT_EQ(m.text(store.build()).rfind("error: Can't reassign immutable variable 'twice'", 0), 0u);
}

// A tree-walker function whose body reads the captured `x`.
AstPrototype reader_prototype(uint64_t kind) {
  AstPrototype p;
  p.name = "reader";
  p.params = std::make_shared<const std::vector<Param>>();
  // Kind 0 takes slot 0 of the frame and kind 1 takes upvalue 0 of the running closure; the
  // function sees the captured cell under the name "x".
  p.captures = {AstCapture{kind, 0, "x", 1}};
  p.body = make_expr(Span{1, 1}, ExprKind::Identifier{"x"});
  return p;
}

TEST(VmClosures, TreeWalkerClosuresReadTheFramesCells) {
  Machine m;
  ChunkBuilder main;
  // The builder has no call for prototypes here, so the prototype goes straight into the chunk, at
  // the index 0 that MakeAstClosure names.
  main.raw().ast_prototypes.push_back(reader_prototype(0));
  main.load(I(4)).op(Op::MakeCell).op(Op::MakeAstClosure, {.x = 0});
  // The frame changes the variable after the function was made; the function sees it.
  main.load(I(9)).op(Op::StoreLocalCell, {.x = 0}).op(Op::CallValue, {.x = 0}).ret();
  EXPECT_EQ(m.text(main.build()), "Int(9)");

  struct Row {
    uint64_t kind;
    bool boxed;
    const char* want;
  };
  // The first row boxes slot 0, so only the lack of a running closure can fail. The second
  // captures from the frame but leaves the slot a plain 4.
  for (const Row& row : std::vector<Row>{{1, true, "error: VM internal error: AST capture without closure"},
                                         {0, false, "error: VM internal error: AST capture is not a lexical cell"}}) {
    // Both opcodes build a function from a prototype, one as a value and one under a name, and
    // must refuse a bad capture alike.
    for (Op op : {Op::MakeAstClosure, Op::DefineAstFunction}) {
      Machine fresh;  // a failed run leaves its stack as it was
      ChunkBuilder b;
      b.raw().ast_prototypes.push_back(reader_prototype(row.kind));
      b.load(I(4));
      if (row.boxed) b.op(Op::MakeCell);
      b.op(op, {.x = 0}).ret();
      EXPECT_EQ(fresh.text(b.build()), row.want) << row.kind;
    }
  }
}

}  // namespace
}  // namespace vemo
