// A small chunk assembler for tests: instructions with symbolic jump labels, constants
// and positions, and function records over the assembled chunks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bytecode/program.h"

namespace vemo::test {

// Operands by name, so a table row reads like the instruction table.
struct Operands {
  uint64_t x = 0, y = 0, z = 0;
  uint8_t a = 0, b = 0, c = 0;
  uint32_t d = 0;
};

class ChunkBuilder {
 public:
  explicit ChunkBuilder(std::string name = "") { chunk_.name = std::move(name); }

  // Position stamped on every following instruction.
  ChunkBuilder& at(uint32_t line, uint32_t col) {
    pos_ = Position{line, col};
    return *this;
  }
  ChunkBuilder& op(Op op, Operands o = {}) {
    chunk_.code.push_back(Instruction{op, o.a, o.b, o.c, o.d, o.x, o.y, o.z});
    chunk_.positions.push_back(pos_);
    return *this;
  }
  // Appends a constant (always a new entry) and returns its index.
  uint64_t constant(Value v) {
    chunk_.constants.push_back(std::move(v));
    return chunk_.constants.size() - 1;
  }
  ChunkBuilder& load(Value v) { return op(Op::LoadConst, {.x = constant(std::move(v))}); }
  ChunkBuilder& ret() { return op(Op::ReturnValue); }
  // An instruction whose named operand is a string constant.
  ChunkBuilder& named(Op o, const std::string& name, Operands rest = {}) {
    rest.x = constant(Value::string(name));
    return op(o, rest);
  }

  // Jumps to labels: the target operand, wherever the opcode keeps it, is resolved when
  // the chunk is built.
  ChunkBuilder& jump(Op o, const std::string& label, Operands rest = {}) {
    fixups_.push_back({chunk_.code.size(), label});
    return op(o, rest);
  }
  ChunkBuilder& label(const std::string& name) {
    labels_[name] = chunk_.code.size();
    return *this;
  }
  uint64_t here() const { return chunk_.code.size(); }

  Chunk& raw() { return chunk_; }

  ChunkRef build() {
    for (const auto& [index, label] : fixups_) {
      set_jump_target(chunk_.code[index], labels_.at(label));
    }
    fixups_.clear();
    return std::make_shared<Chunk>(std::move(chunk_));
  }

 private:
  Chunk chunk_;
  Position pos_;
  std::vector<std::pair<size_t, std::string>> fixups_;
  std::map<std::string, size_t> labels_;
};

// A compiled function record over an assembled chunk. `defaults` lists the parameters
// that have a default value; `required` follows from it as the compiler computes it.
inline CompiledFunction function(const std::string& name, std::vector<std::string> params, ChunkRef chunk,
                                 std::vector<size_t> defaults = {}) {
  CompiledFunction f;
  f.name = name;
  f.param_count = params.size();
  f.defaults = supplied_args_bitset(params.size(), 0);
  for (size_t i : defaults) set_supplied_arg_bit(f.defaults, i);
  f.required = 0;
  for (size_t i = 0; i < params.size(); ++i)
    if (!supplied_arg_bit(f.defaults, i)) f.required = i + 1;
  f.param_names = std::make_shared<const std::vector<std::string>>(std::move(params));
  f.chunk = std::move(chunk);
  return f;
}

}  // namespace vemo::test
