// The verifier on chunks with one operand out of range.
#include "bytecode/verifier.h"

#include <gtest/gtest.h>

#include <functional>

#include "assembler.h"
#include "../interpreter/value_builders.h"

namespace vemo {
namespace {
using namespace test;

// Each row breaks one operand of a small well-formed chunk.
TEST(VmVerifier, FindsEveryKindOfOutOfRangeOperand) {
  struct Row {
    const char* what;
    // Edits the built chunk in place, after assembly, so the damage reaches the verifier exactly
    // as written.
    std::function<void(Chunk&)> breaks;
    std::string problem;
  };
  // Indexes into code match the numbers beside the builder calls below. The packed rows spoil one
  // half at a time: pack_const_target(5, 3) keeps target 3 inside the seven instructions, so only
  // constant 5 can be reported.
  std::vector<Row> rows = {
      {"well formed", [](Chunk&) {}, ""},
      {"constant", [](Chunk& c) { c.code[0].x = 9; }, "LoadConst at 0: constant 9 out of range"},
      {"jump target", [](Chunk& c) { c.code[1].x = 40; }, "Jump at 1: jump target 40 out of range"},
      {"packed target", [](Chunk& c) { c.code[2].x = pack_const_target(0, 99); },
       "CompareLocalConstJump at 2: jump target 99 out of range"},
      {"packed constant", [](Chunk& c) { c.code[2].x = pack_const_target(5, 3); },
       "CompareLocalConstJump at 2: constant 5 out of range"},
      {"call site", [](Chunk& c) { c.code[3].x = 1; }, "CallNameSite at 3: record 1 out of range"},
      {"function", [](Chunk& c) { c.code[4].x = 2; }, "CallFunctionSlot at 4: function 2 out of range"},
      {"opcode", [](Chunk& c) { c.code[5].op = static_cast<Op>(200); }, "unknown opcode 200 at 5"},
      {"positions", [](Chunk& c) { c.positions.pop_back(); }, "7 instructions but 6 positions"},
      {"falling off the end", [](Chunk& c) { c.code[6].op = Op::Pop; },
       "the last instruction falls through the end of the code"},
      {"empty", [](Chunk& c) { c.code.clear(); c.positions.clear(); }, "no instructions"},
  };
  for (const Row& row : rows) {
    // Building inside the loop gives each row a fresh chunk, so one row's damage can't leak into
    // the next.
    ChunkBuilder b;
    b.load(I(0));                                                        // 0
    b.jump(Op::Jump, "next").label("next");                              // 1
    b.jump(Op::CompareLocalConstJump, "end", {.x = pack_const_target(0, 0)});  // 2
    // Adds record 0, the one the next instruction names; with a single record, index 1 is already
    // out of range.
    b.raw().name_call_sites.emplace_back();
    b.op(Op::CallNameSite, {.x = 0, .y = b.constant(S("f"))});          // 3
    b.op(Op::CallFunctionSlot, {.x = 1});                                // 4
    b.op(Op::Pop);                                                       // 5
    // Instruction 6 must stay last: one row swaps this return for a Pop to make execution run off
    // the end.
    b.label("end").ret();                                                // 6
    Chunk chunk = std::move(*std::const_pointer_cast<Chunk>(b.build()));
    row.breaks(chunk);
    // With a function count of 2, slot 1 is the last valid one and slot 2 the first rejected.
    auto problem = verify_chunk(chunk, 2);
    EXPECT_EQ(problem.value_or(""), row.problem) << row.what;
  }
}

}  // namespace
}  // namespace vemo
