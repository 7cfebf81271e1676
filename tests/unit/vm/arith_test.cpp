// Arithmetic, comparison, unary and fused opcodes. Every integer fast path must give
// exactly `binary_op`'s result or message.
#include <gtest/gtest.h>

#include "machine.h"
#include "runtime/binary_op.h"
#include "runtime/shared_cell.h"
#include "runtime/task_state.h"
#include "../interpreter/value_builders.h"

namespace vemo {
namespace {
using namespace test;

// Edge values for overflow and division: INT64_MIN divided by -1 would be 2^63, one more than
// INT64_MAX, and INT64_MIN + 1 is the lowest value whose negation still fits.
const std::vector<int64_t> kInts = {0, 1, -1, 2, 3, -3, 7, -7, 63, 64, -64, INT64_MAX, INT64_MIN, INT64_MIN + 1};

// Crosses the 14 integers with themselves, giving 196 ordered pairs, then adds 15 mixed ones. Both
// (a, b) and (b, a) occur, so an opcode that swaps its operands fails on subtraction: 7 - 3 is 4,
// but 3 - 7 is -4.
std::vector<std::pair<Value, Value>> operand_pairs() {
  std::vector<std::pair<Value, Value>> pairs;
  for (int64_t a : kInts)
    for (int64_t b : kInts) pairs.emplace_back(I(a), I(b));
  // Kinds the fast paths must leave alone.
  std::vector<std::pair<Value, Value>> mixed = {
      {F(1.5), I(2)},        {I(2), F(0.0)},       {D("1.5"), F(1.0)},   {D("2.5"), I(2)},
      {S("ab"), S("c")},     {S("ab"), I(3)},      {I(3), S("ab")},      {S("x"), Value::secret(S("y"))},
      {L({I(1)}), L({I(2)})}, {R(0, 2), L({I(9)})}, {N(), I(1)},         {B(true), I(1)},
      {Bytes("\x0f"), Bytes("\xf0")},               {I(5), Bytes("\x01")}, {S("a"), N()},
  };
  pairs.insert(pairs.end(), mixed.begin(), mixed.end());
  return pairs;
}

// Renders the outcome in the form the tests compare with `Machine::text`. The debug text carries
// the type, so an Int where a Float is due counts as a mismatch, and a failure must match in its
// whole message.
std::string reference(BinaryOp op, const Value& l, const Value& r) {
  auto res = binary_op(op, l, r);
  return res.ok() ? debug_value(*res) : "error: " + res.error();
}

std::string label(const Value& l, const Value& r) { return debug_value(l) + ", " + debug_value(r); }

TEST(VmArith, BinaryOpcodesAgreeWithBinaryOp) {
  for (int op = 0; op < kBinaryOpCount; ++op) {
    auto bop = static_cast<BinaryOp>(op);
    // These two have no plain binary opcode to compare: `LogicalOperatorOpcodesAreNeverEmitted`
    // expects theirs to end in an internal error.
    if (bop == BinaryOp::And || bop == BinaryOp::Or) continue;
    for (const auto& [l, r] : operand_pairs()) {
      Machine m;
      ChunkBuilder b;
      b.load(l).load(r).op(binary_opcode(bop)).ret();
      EXPECT_EQ(m.text(b.build()), reference(bop, l, r)) << op_name(static_cast<uint8_t>(binary_opcode(bop))) << " "
                                                         << label(l, r);
    }
  }
}

TEST(VmArith, FusedOpcodesAgreeWithBinaryOp) {
  for (uint8_t code : {0, 1, 2, 3, 4, 7}) {
    // Codes 0 to 3 are the numeric values of `BinaryOp` itself. Codes 4 and 7 must both behave as
    // Mod, so a cast cannot serve for the two of them.
    BinaryOp bop = code <= 3 ? static_cast<BinaryOp>(code) : BinaryOp::Mod;
    for (const auto& [l, r] : operand_pairs()) {
      std::string want = reference(bop, l, r);
      std::string where = "code " + std::to_string(code) + " " + label(l, r);
      {
        Machine m;
        ChunkBuilder b;
        // The first value pushed lands in slot 0, so loading an operand is all it takes to create
        // the local that the fused opcode names by slot.
        b.load(l);
        b.op(Op::LocalOpConst, {.x = 0, .y = b.constant(r), .a = code}).ret();
        EXPECT_EQ(m.text(b.build()), want) << "LocalOpConst " << where;
      }
      {
        Machine m;
        ChunkBuilder b;
        b.load(l).load(r).op(Op::LocalOpLocal, {.x = 0, .y = 1, .a = code}).ret();
        EXPECT_EQ(m.text(b.build()), want) << "LocalOpLocal " << where;
      }
      {
        Machine m;
        ChunkBuilder b;
        // Here the local is the right operand and the constant the left, so `r` goes into the slot
        // and `l` into the constant table.
        b.load(r);
        b.op(Op::ConstOpLocal, {.x = b.constant(l), .y = 0, .a = code}).ret();
        EXPECT_EQ(m.text(b.build()), want) << "ConstOpLocal " << where;
      }
      {
        Machine m;
        ChunkBuilder b;
        // `r` is loaded first to become slot 0, which leaves `l` on top of the stack as the left
        // operand.
        b.load(r).load(l).op(Op::TopOpLocal, {.x = 0, .a = code}).ret();
        EXPECT_EQ(m.text(b.build()), want) << "TopOpLocal " << where;
      }
      {
        // The right operand in the cell of the running closure.
        Machine m;
        ChunkBuilder body("fixture");
        body.load(l).op(Op::TopOpUpvalue, {.x = 0, .a = code}).ret();
        // The function has to be installed before `closure(0, ...)` can refer to it by its index
        // in the table. The callee takes no arguments, so `l` becomes slot 0 of its own frame and
        // `r` is reached only through upvalue 0.
        m.install({function("fixture", {}, body.build())});
        ChunkBuilder b;
        b.load(m.closure(0, {make_cell(r)})).op(Op::CallValue, {.x = 0}).ret();
        EXPECT_EQ(m.text(b.build()), want) << "TopOpUpvalue " << where;
      }
      {
        Machine m;
        ChunkBuilder b;
        b.load(l);
        // The assigning form writes to the slot, so the slot is loaded again to check what was
        // stored there.
        b.op(Op::LocalOpConstAssign, {.x = 0, .y = b.constant(r), .a = code}).op(Op::LoadLocal, {.x = 0}).ret();
        EXPECT_EQ(m.text(b.build()), want) << "LocalOpConstAssign " << where;
      }
    }
  }
}

TEST(VmArith, AddingOpcodesAgreeWithBinaryOp) {
  for (const auto& [l, r] : operand_pairs()) {
    std::string want = reference(BinaryOp::Add, l, r);
    {
      Machine m;
      ChunkBuilder b;
      // The slot is the left operand and the popped value the right one, which shows with texts:
      // "ab" in the slot and "c" on the stack must give "abc".
      b.load(l).load(r).op(Op::AddToLocal, {.x = 0}).op(Op::LoadLocal, {.x = 0}).ret();
      EXPECT_EQ(m.text(b.build()), want) << "AddToLocal " << label(l, r);
    }
    {
      Machine m;
      ChunkBuilder b;
      b.load(l);
      b.op(Op::LocalOpConstAssign, {.x = 0, .y = b.constant(r), .a = 0}).op(Op::LoadLocal, {.x = 0}).ret();
      EXPECT_EQ(m.text(b.build()), want) << "LocalOpConstAssign add " << label(l, r);
    }
    // The immediate is a raw 64-bit operand, so only an integer can stand on the right. The cast
    // wraps negatives, -1 becoming 2^64 - 1, and the opcode must read them back as signed. The
    // local may still be of another kind, such as the float 1.5.
    if (r.is_int()) {
      Machine m;
      ChunkBuilder b;
      b.load(l).op(Op::AddLocalImm, {.x = 0, .y = static_cast<uint64_t>(r.as_int())}).op(Op::LoadLocal, {.x = 0}).ret();
      EXPECT_EQ(m.text(b.build()), want) << "AddLocalImm " << label(l, r);
    }
  }
}

TEST(VmArith, CompareJumpsAgreeWithBinaryOp) {
  // The order of this array is the encoding of the comparison kinds: 0 is Lt and 5 is Neq.
  // Reordering it would test each kind against the wrong operator.
  const BinaryOp ops[] = {BinaryOp::Lt, BinaryOp::Gt, BinaryOp::Lte, BinaryOp::Gte, BinaryOp::Eq, BinaryOp::Neq};
  for (uint8_t kind = 0; kind <= 6; ++kind) {
    // Kind 6 is one past the array and is expected to act as Neq too, so it shares index 5.
    BinaryOp bop = ops[kind < 6 ? kind : 5];
    for (const auto& [l, r] : operand_pairs()) {
      auto ref = binary_op(bop, l, r);
      // The jump is taken when the comparison is false. With kind 0, operands 2 and 3 make 2 < 3
      // true, so control falls through to "fell"; 3 and 2 give "jumped". An incomparable pair must
      // raise the operator's own error instead of choosing a branch.
      std::string want = !ref.ok() ? "error: " + ref.error() : is_truthy(*ref) ? "String(\"fell\")" : "String(\"jumped\")";
      std::string where = "kind " + std::to_string(kind) + " " + label(l, r);
      {
        Machine m;
        ChunkBuilder b;
        b.load(l).load(r).jump(Op::CompareJump, "no", {.x = kind}).load(S("fell")).ret();
        b.label("no").load(S("jumped")).ret();
        EXPECT_EQ(m.text(b.build()), want) << "CompareJump " << where;
      }
      {
        Machine m;
        ChunkBuilder b;
        b.load(l);
        uint32_t c = static_cast<uint32_t>(b.constant(r));
        // The constant's index and the jump target share operand x. The target is packed as 0 for
        // now and filled in by `build()`, which must leave the constant's half as it is.
        b.jump(Op::CompareLocalConstJump, "no", {.x = pack_const_target(c, 0), .a = kind, .d = 0});
        b.load(S("fell")).ret().label("no").load(S("jumped")).ret();
        EXPECT_EQ(m.text(b.build()), want) << "CompareLocalConstJump " << where;
      }
    }
  }
}

// `slot 0 = initial; try { update } catch { }; slot 0`
std::string local_after_failed_update(Value initial, const std::function<void(ChunkBuilder&)>& update) {
  Machine m;
  ChunkBuilder b;
  // The initial value is already in slot 0 when the handler is set up, so it lies beneath anything
  // the unwinding drops.
  b.load(std::move(initial)).jump(Op::PushTry, "caught");
  update(b);
  b.op(Op::PopTry).op(Op::LoadLocal, {.x = 0}).ret();
  // The handler starts with the caught error on the stack. It is popped and the caught state ended
  // before the slot is read, so the returned text is the local's value and not the error.
  b.label("caught").op(Op::Pop).op(Op::PopCaught).op(Op::LoadLocal, {.x = 0}).ret();
  return m.text(b.build());
}

TEST(VmArith, FailedUpdatesLeaveTheLocal) {
  // INT64_MAX + 1 overflows, and the slot must hold neither a wrapped sum nor an emptied value
  // afterwards.
  EXPECT_EQ(local_after_failed_update(I(INT64_MAX), [](ChunkBuilder& b) { b.op(Op::AddLocalImm, {.x = 0, .y = 1}); }),
            "Int(9223372036854775807)");
  EXPECT_EQ(local_after_failed_update(I(INT64_MAX),
                                      [](ChunkBuilder& b) {
                                        b.load(I(1)).op(Op::AddToLocal, {.x = 0});
                                      }),
            "Int(9223372036854775807)");
  EXPECT_EQ(local_after_failed_update(S("text"),
                                      [](ChunkBuilder& b) {
                                        b.load(Value::secret(S("pw"))).op(Op::AddToLocal, {.x = 0});
                                      }),
            "String(\"text\")");
  EXPECT_EQ(local_after_failed_update(I(5),
                                      [](ChunkBuilder& b) {
                                        b.op(Op::LocalOpConstAssign, {.x = 0, .y = b.constant(I(0)), .a = 3});
                                      }),
            "Int(5)");
}

TEST(VmArith, UnaryOpcodes) {
  struct Row {
    Op op;
    Value v;
    std::string want;
  };
  // INT64_MIN has no positive counterpart in 64 bits, so negating it is an error. Negating 0.0
  // must flip the sign bit, as 0 - x would give +0. For integers bnot n equals -n - 1, so
  // INT64_MIN becomes INT64_MAX. The byte strings pass an explicit length because a zero byte
  // would otherwise end the literal.
  std::vector<Row> rows = {
      {Op::Negate, I(5), "Int(-5)"},
      {Op::Negate, I(INT64_MIN), "error: That negation overflowed - the result is too big for a 64-bit integer."},
      {Op::Negate, I(INT64_MIN + 1), "Int(9223372036854775807)"},
      {Op::Negate, F(0.0), "Float(-0)"},
      {Op::Negate, D("1.50"), "Decimal(-1.50)"},
      {Op::Negate, S("x"), "error: Can't negate string"},
      {Op::Negate, R(1, 3), "error: Can't negate list"},
      {Op::Negate, N(), "error: Can't negate null"},
      {Op::BitNot, I(0), "Int(-1)"},
      {Op::BitNot, I(INT64_MIN), "Int(9223372036854775807)"},
      {Op::BitNot, Bytes(std::string("\x00\xff", 2)), debug_value(Bytes(std::string("\xff\x00", 2)))},
      {Op::BitNot, F(1.0), "error: Can't apply bnot to float - it works on int and bytes"},
  };
  for (const Row& row : rows) {
    Machine m;
    ChunkBuilder b;
    b.load(row.v).op(row.op).ret();
    EXPECT_EQ(m.text(b.build()), row.want) << op_name(static_cast<uint8_t>(row.op)) << " " << debug_value(row.v);
  }
}

TEST(VmArith, LogicalOperatorOpcodesAreNeverEmitted) {
  for (Op op : {Op::BinAnd, Op::BinOr}) {
    Machine m;
    ChunkBuilder b;
    b.load(B(true)).load(B(false)).op(op).ret();
    // `rfind` with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(m.text(b.build()).rfind("error: VM internal error: ", 0), 0u) << op_name(static_cast<uint8_t>(op));
  }
}

// Builds a stream that already has its outcome, a value or an error, so forcing it has nothing to
// wait for. The returned Value takes over the newly allocated state, so callers must not delete
// it.
Value finished_stream(Expected<Value> result) {
  auto* s = new StreamingState;
  s->done = true;
  s->final_result = std::move(result);
  return Value::adopt(Tag::StreamingResult, s);
}

// Nothing ever finishes this stream, so use it only with opcodes that must not force their
// operand.
Value pending_stream() { return Value::adopt(Tag::StreamingResult, new StreamingState); }

TEST(VmArith, OperatorsForceStreamsAndBranchesDoNot) {
  struct Row {
    const char* what;
    std::function<void(ChunkBuilder&)> code;
    std::string want;
  };
  std::vector<Row> rows = {
      {"BinLt compares a stream's final value",
       [](ChunkBuilder& b) { b.load(finished_stream(I(3))).load(I(5)).op(Op::BinLt).ret(); }, "Bool(true)"},
      {"BinAdd forces its right operand",
       [](ChunkBuilder& b) { b.load(I(1)).load(finished_stream(I(2))).op(Op::BinAdd).ret(); }, "Int(3)"},
      {"a failed stream's error is the operator's",
       [](ChunkBuilder& b) {
         b.load(finished_stream(error_text("model went away"))).load(I(1)).op(Op::BinAdd).ret();
       },
       "error: model went away"},
      {"LogicalNot takes a pending stream as true",
       [](ChunkBuilder& b) { b.load(pending_stream()).op(Op::LogicalNot).ret(); }, "Bool(false)"},
      {"CompareJump does not force",
       [](ChunkBuilder& b) {
         // The label sits right after the jump, so both branches would return Null and only an
         // error can show. Had the stream been forced, 3 < 5 would have compared without one.
         b.load(finished_stream(I(3))).load(I(5)).jump(Op::CompareJump, "x", {.x = 0}).label("x").load(N()).ret();
       },
       "error: Can't compare stream and int"},
  };
  for (const Row& row : rows) {
    Machine m;
    ChunkBuilder b;
    row.code(b);
    EXPECT_EQ(m.text(b.build()), row.want) << row.what;
  }
}

TEST(VmArith, AddToNameUpdatesGlobals) {
  struct Row {
    const char* what;
    std::function<void(Machine&)> setup;
    Value added;
    // The program loads null after the update, so every successful row reads "Null" here and the
    // sum itself shows only in `want_global`.
    std::string want_result;
    std::string want_global;
  };
  std::vector<Row> rows = {
      {"a mutable text grows", [](Machine& m) { m.define("s", S("ab"), true); }, S("cd"), "Null",
       "String(\"abcd\")"},
      {"a mutable int adds", [](Machine& m) { m.define("s", I(40), true); }, I(2), "Null", "Int(42)"},
      {"an immutable global keeps its value", [](Machine& m) { m.define("s", I(1)); }, I(2),
       "error: Can't reassign immutable variable 's' (declared with let/const; use 'mut' to allow reassignment)",
       "Int(1)"},
      {"a failed add puts the taken value back", [](Machine& m) { m.define("s", S("ab"), true); },
       Value::secret(S("pw")), "error: Can't add string and secret - use reveal(s) to use the value deliberately",
       "String(\"ab\")"},
      {"an unbound name is undefined", [](Machine&) {}, I(1),
       "error: Undefined variable 's' - is it defined, in scope, and spelled right?", "<unbound>"},
  };
  for (const Row& row : rows) {
    Machine m;
    row.setup(m);
    ChunkBuilder b;
    b.load(row.added).named(Op::AddToName, "s").load(N()).ret();
    EXPECT_EQ(m.text(b.build()), row.want_result) << row.what;
    // The global is read after failed runs as well: a refused add must leave the old value bound,
    // and an undefined name must not come into being.
    EXPECT_EQ(m.global_text("s"), row.want_global) << row.what;
  }
}

}  // namespace
}  // namespace vemo
