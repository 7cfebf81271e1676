// The instruction set of the virtual machine. The numbers are fixed: compiled chunks,
// the dispatch table and `BinAdd + BinaryOp` arithmetic rely on them.
#pragma once

#include <cstdint>
#include <string_view>

#include "parser/operators.h"

// Every opcode in number order; the dispatch table and the name table expand it.
#define VEMO_OPCODE_LIST(X) \
  X(LoadConst) X(Pop) X(PopN) X(PopUnder) X(BinAdd) \
  X(BinSub) X(BinMul) X(BinDiv) X(BinMod) X(BinEq) \
  X(BinNeq) X(BinLt) X(BinGt) X(BinLte) X(BinGte) \
  X(BinAnd) X(BinOr) X(BinBAnd) X(BinBOr) X(BinBXor) \
  X(BinShl) X(BinShr) X(Negate) X(LogicalNot) X(BitNot) \
  X(Truthy) X(LoadLocal) X(StoreLocal) X(LoadName) X(StoreName) \
  X(DefineName) X(RaiseConst) X(Jump) X(JumpIfFalse) X(JumpIfFalseKeep) \
  X(JumpIfTrueKeep) X(IterLen) X(IterNext) X(DestructureList) X(CountLoopNext) \
  X(MakeList) X(Concat) X(IndexGet) X(SliceGet) X(MakeRange) \
  X(CountLoopInit) X(GetField) X(MakeStruct) X(AssignPath) X(Swap) \
  X(MatchPattern) X(BoxTop) X(DefineType) X(ImportModule) X(AppendText) \
  X(TemplateInput) X(PushTry) X(PopTry) X(PopTryN) X(PopCaught) \
  X(Rethrow) X(DefineAstFunction) X(MakeAstClosure) X(AwaitTask) X(AiCall) \
  X(CallPython) X(TakeLocal) X(TakeLocalCell) X(TakeName) X(AddLocalImm) \
  X(LocalOpConstAssign) X(AddToLocal) X(AddToName) X(CompareJump) X(CompareLocalConstJump) \
  X(LocalOpConst) X(LocalOpLocal) X(ConstOpLocal) X(CallNameSite) X(MakeCell) \
  X(BoxLocals) X(LoadLocalCell) X(StoreLocalCell) X(LoadUpvalue) X(StoreUpvalue) \
  X(MakeClosure) X(DefineFunction) X(JumpIfArgGiven) X(CallFunctionSlot) X(CallName) \
  X(CallValue) X(CallValueNamed) X(ReturnValue)

namespace vemo {

enum class Op : uint8_t {
  LoadConst = 0,
  Pop = 1,
  PopN = 2,
  PopUnder = 3,
  BinAdd = 4,
  BinSub = 5,
  BinMul = 6,
  BinDiv = 7,
  BinMod = 8,
  BinEq = 9,
  BinNeq = 10,
  BinLt = 11,
  BinGt = 12,
  BinLte = 13,
  BinGte = 14,
  BinAnd = 15,
  BinOr = 16,
  BinBAnd = 17,
  BinBOr = 18,
  BinBXor = 19,
  BinShl = 20,
  BinShr = 21,
  Negate = 22,
  LogicalNot = 23,
  BitNot = 24,
  Truthy = 25,
  LoadLocal = 26,
  StoreLocal = 27,
  LoadName = 28,
  StoreName = 29,
  DefineName = 30,
  RaiseConst = 31,
  Jump = 32,
  JumpIfFalse = 33,
  JumpIfFalseKeep = 34,
  JumpIfTrueKeep = 35,
  IterLen = 36,
  IterNext = 37,
  DestructureList = 38,
  CountLoopNext = 39,
  MakeList = 40,
  Concat = 41,
  IndexGet = 42,
  SliceGet = 43,
  MakeRange = 44,
  CountLoopInit = 45,
  GetField = 46,
  MakeStruct = 47,
  AssignPath = 48,
  Swap = 49,
  MatchPattern = 50,
  BoxTop = 51,
  DefineType = 52,
  ImportModule = 53,
  AppendText = 54,
  TemplateInput = 55,
  PushTry = 56,
  PopTry = 57,
  PopTryN = 58,
  PopCaught = 59,
  Rethrow = 60,
  DefineAstFunction = 61,
  MakeAstClosure = 62,
  AwaitTask = 63,
  AiCall = 64,
  CallPython = 65,
  TakeLocal = 66,
  TakeLocalCell = 67,
  TakeName = 68,
  AddLocalImm = 69,
  LocalOpConstAssign = 70,
  AddToLocal = 71,
  AddToName = 72,
  CompareJump = 73,
  CompareLocalConstJump = 74,
  LocalOpConst = 75,
  LocalOpLocal = 76,
  ConstOpLocal = 77,
  CallNameSite = 78,
  MakeCell = 79,
  BoxLocals = 80,
  LoadLocalCell = 81,
  StoreLocalCell = 82,
  LoadUpvalue = 83,
  StoreUpvalue = 84,
  MakeClosure = 85,
  DefineFunction = 86,
  JumpIfArgGiven = 87,
  CallFunctionSlot = 88,
  CallName = 89,
  CallValue = 90,
  CallValueNamed = 91,
  ReturnValue = 92,
};
inline constexpr int kOpCount = 93;

// The name of an opcode as the instruction table spells it; "?" past the last one.
std::string_view op_name(uint8_t op);

inline constexpr Op binary_opcode(BinaryOp op) {
  return static_cast<Op>(static_cast<uint8_t>(Op::BinAdd) + static_cast<uint8_t>(op));
}

// Operand a of LocalOpConstAssign, LocalOpConst, LocalOpLocal and ConstOpLocal; any
// code above Mod acts as Mod.
enum class ArithCode : uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3, Mod = 4 };

// Operand x of CompareJump and a of CompareLocalConstJump; any kind above Ne acts as Ne.
enum class CompareKind : uint8_t { Lt = 0, Gt = 1, Le = 2, Ge = 3, Eq = 4, Ne = 5 };

}  // namespace vemo
