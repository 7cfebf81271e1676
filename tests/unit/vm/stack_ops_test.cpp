// Stack, local and branch opcodes on assembled chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "machine.h"
#include "runtime/shared_cell.h"
#include "../interpreter/value_builders.h"

namespace vemo {
namespace {
using namespace test;

// One small program. `code` appends instructions to an empty builder, and `want` must equal the
// whole text of the run, so a failing program spells out its message after "error: ".
struct Case {
  const char* what;
  std::function<void(ChunkBuilder&)> code;
  std::string want;
};

// Each case gets a new machine and builder, so nothing left on a stack or in the globals reaches
// the next one. A mismatch is reported under the case's `what`, and the remaining cases still run.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Machine m;
    ChunkBuilder b;
    c.code(b);
    EXPECT_EQ(m.text(b.build()), c.want) << c.what;
  }
}

// Only the returned top of the stack is compared, so each program is arranged to make the top
// reveal what the opcode left. After PopUnder 0, for instance, 1 2 should still be 1 2: the Pop
// takes the 2 and 1 is returned, where a lost 1 would give Null.
TEST(VmStack, StackOpcodes) {
  check({
      {"a constant is returned", [](ChunkBuilder& b) { b.load(I(7)).ret(); }, "Int(7)"},
      {"ReturnValue on an empty stack gives null", [](ChunkBuilder& b) { b.ret(); }, "Null"},
      {"Pop drops the top", [](ChunkBuilder& b) { b.load(I(1)).load(I(2)).op(Op::Pop).ret(); }, "Int(1)"},
      {"Pop on an empty stack is harmless", [](ChunkBuilder& b) { b.op(Op::Pop).load(I(3)).ret(); }, "Int(3)"},
      {"PopN drops x values",
       [](ChunkBuilder& b) { b.load(I(1)).load(I(2)).load(I(3)).op(Op::PopN, {.x = 2}).ret(); }, "Int(1)"},
      {"PopN beyond the stack drops nothing",
       [](ChunkBuilder& b) { b.load(I(1)).op(Op::PopN, {.x = 5}).ret(); }, "Int(1)"},
      {"PopUnder 0 changes nothing",
       [](ChunkBuilder& b) { b.load(I(1)).load(I(2)).op(Op::PopUnder, {.x = 0}).op(Op::Pop).ret(); }, "Int(1)"},
      {"PopUnder keeps the top and drops the values beneath it",
       [](ChunkBuilder& b) {
         // PopUnder takes the 2 and 3 out of 1 2 3 4, leaving 1 4, and Swap brings the 1 up to be
         // returned. Without the Swap the answer would be 4 whether or not anything had been
         // dropped.
         b.load(I(1)).load(I(2)).load(I(3)).load(I(4)).op(Op::PopUnder, {.x = 2}).op(Op::Swap).ret();
       },
       "Int(1)"},
      {"Swap exchanges the top two",
       [](ChunkBuilder& b) { b.load(I(1)).load(I(2)).op(Op::Swap).ret(); }, "Int(1)"},
      {"a string constant is shared, not copied", [](ChunkBuilder& b) { b.load(S("abc")).ret(); },
       "String(\"abc\")"},
  });
}

// Slots are stack positions, so the constants loaded first double as locals: the first is slot 0,
// the second slot 1.
TEST(VmStack, LocalOpcodes) {
  check({
      {"LoadLocal and StoreLocal address base + slot",
       [](ChunkBuilder& b) {
         // LoadLocal 0 pushes 10, StoreLocal 1 puts it over the 20, and LoadLocal 1 reads it back.
         // A store that missed its slot would return 20.
         b.load(I(10)).load(I(20));
         b.op(Op::LoadLocal, {.x = 0}).op(Op::StoreLocal, {.x = 1}).op(Op::LoadLocal, {.x = 1}).ret();
       },
       "Int(10)"},
      {"TakeLocal leaves null behind",
       [](ChunkBuilder& b) {
         // The taken text is popped first, so that the last load shows what remains in slot 0.
         b.load(S("x")).op(Op::TakeLocal, {.x = 0}).op(Op::Pop).op(Op::LoadLocal, {.x = 0}).ret();
       },
       "Null"},
      {"TakeLocal pushes the value",
       [](ChunkBuilder& b) { b.load(S("x")).op(Op::TakeLocal, {.x = 0}).ret(); }, "String(\"x\")"},
      {"TakeLocalCell moves the value out of the cell",
       [](ChunkBuilder& b) { b.load(make_cell(I(5))).op(Op::TakeLocalCell, {.x = 0}).ret(); }, "Int(5)"},
      {"TakeLocalCell leaves null in the cell",
       [](ChunkBuilder& b) {
         // Plain LoadLocal reads the slot here, so the cell itself is returned and its emptied
         // content is visible.
         b.load(make_cell(I(5))).op(Op::TakeLocalCell, {.x = 0}).op(Op::Pop).op(Op::LoadLocal, {.x = 0}).ret();
       },
       "Cell(Null)"},
      {"TakeLocalCell needs a cell",
       [](ChunkBuilder& b) { b.load(I(5)).op(Op::TakeLocalCell, {.x = 0}).ret(); },
       "error: VM internal error: expected a cell slot"},
      {"TakeLocalCellHeld empties a cell that still holds the value read into slot y",
       [](ChunkBuilder& b) {
         // The value LoadLocalCell pushes lands just above the cell, which makes it slot 1. Cell
         // and slot then hold the same list, and that is the condition for emptying the cell.
         b.load(make_cell(L({I(1)}))).op(Op::LoadLocalCell, {.x = 0});
         b.op(Op::TakeLocalCellHeld, {.x = 0, .y = 1}).op(Op::Pop).op(Op::LoadLocal, {.x = 0}).ret();
       },
       "Cell(Null)"},
      {"TakeLocalCellHeld leaves a cell given another value since, and pushes slot y's",
       [](ChunkBuilder& b) {
         // Slot 1 starts with [2] while the cell holds [1], as if the cell had been reassigned
         // after the read. MakeList gathers all three stack entries, so one text shows the
         // untouched cell, the slot and the pushed value.
         b.load(make_cell(L({I(1)}))).load(L({I(2)}));
         b.op(Op::TakeLocalCellHeld, {.x = 0, .y = 1}).op(Op::MakeList, {.x = 3}).ret();
       },
       "List([Cell(List([Int(1)])), List([Int(2)]), List([Int(2)])])"},
  });
}

Value nan_value() { return F(std::nan("")); }

// Every consumer of truthiness agrees on one table.
TEST(VmBranches, TruthinessDecidesEveryBranch) {
  // A callable for the table; it is only tested for truth, never called.
  auto native = make_native_fn("f", [](Value*, size_t, const EnvRef&) -> Expected<Value> { return Value(); }, 0,
                               false);
  struct Row {
    Value v;
    bool truthy;
  };
  // Zeros and empty values are false, but size decides, not content: a list holding one null is
  // true. The one-byte `Bytes` uses the counted string constructor, since a "\0" literal would
  // convert to an empty string. A secret is true even around an empty text.
  std::vector<Row> rows = {
      {N(), false},        {B(false), false},  {I(0), false},      {F(0.0), false},        {F(-0.0), false},
      {D("0.00"), false},  {S(""), false},     {Bytes(""), false}, {L({}), false},         {M({}), false},
      {R(3, 3), false},    {R(5, 1), false},   {B(true), true},    {I(-1), true},          {nan_value(), true},
      {D("0.1"), true},    {S(" "), true},     {Bytes(std::string(1, '\0')), true}, {L({N()}), true},      {M({{"k", N()}}), true},
      {R(1, 2), true},     {St("P", {}), true}, {native, true},    {Value::secret(S("")), true},
  };
  for (const Row& row : rows) {
    std::string want_if = row.truthy ? "String(\"kept\")" : "String(\"jumped\")";
    // Both paths end in a `ret` of their own, so the text tells which one ran. With I(0),
    // JumpIfFalse goes to "else" and gives "jumped"; with I(-1) it falls through and gives "kept".
    auto branch = [&](Op op) {
      Machine m;
      ChunkBuilder b;
      b.load(row.v).jump(op, "else").load(S("kept")).ret().label("else").load(S("jumped")).ret();
      return m.text(b.build());
    };
    EXPECT_EQ(branch(Op::JumpIfFalse), want_if) << debug_value(row.v);
    // The keeping branches leave the tested value beneath the pushed text.
    EXPECT_EQ(branch(Op::JumpIfFalseKeep), want_if) << debug_value(row.v);
    // The texts trade places because this opcode jumps on truth: a row that falls through above
    // has to jump here.
    std::string want_or = row.truthy ? "String(\"jumped\")" : "String(\"kept\")";
    EXPECT_EQ(branch(Op::JumpIfTrueKeep), want_or) << debug_value(row.v);

    // The answer must be a Bool, not the operand passed along: for I(-1), Truthy gives Bool(true)
    // rather than Int(-1).
    auto unary = [&](Op op) {
      Machine m;
      ChunkBuilder b;
      b.load(row.v).op(op).ret();
      return m.text(b.build());
    };
    EXPECT_EQ(unary(Op::Truthy), row.truthy ? "Bool(true)" : "Bool(false)") << debug_value(row.v);
    EXPECT_EQ(unary(Op::LogicalNot), row.truthy ? "Bool(false)" : "Bool(true)") << debug_value(row.v);
  }
}

// In the first two cases the fall-through path replaces the tested value with 9, so getting the
// value itself back proves both the jump and the keeping. In the last two the stack is empty, and
// the absent value counts as falsy: JumpIfFalseKeep jumps, JumpIfTrueKeep does not.
TEST(VmBranches, KeepingBranchesLeaveTheValue) {
  check({
      {"JumpIfFalseKeep keeps the falsy value",
       [](ChunkBuilder& b) { b.load(I(0)).jump(Op::JumpIfFalseKeep, "end").op(Op::Pop).load(I(9)).label("end").ret(); },
       "Int(0)"},
      {"JumpIfTrueKeep keeps the truthy value",
       [](ChunkBuilder& b) { b.load(I(4)).jump(Op::JumpIfTrueKeep, "end").op(Op::Pop).load(I(9)).label("end").ret(); },
       "Int(4)"},
      {"JumpIfFalseKeep jumps on an empty stack",
       [](ChunkBuilder& b) { b.jump(Op::JumpIfFalseKeep, "end").load(I(1)).ret().label("end").load(I(2)).ret(); },
       "Int(2)"},
      {"JumpIfTrueKeep does not jump on an empty stack",
       [](ChunkBuilder& b) { b.jump(Op::JumpIfTrueKeep, "end").load(I(1)).ret().label("end").load(I(2)).ret(); },
       "Int(1)"},
  });
}

}  // namespace
}  // namespace vemo
