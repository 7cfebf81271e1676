// A module scope with the builtins in which pieces of source run one after another on the
// tree-walker, each piece kept alive for closures that outlive its run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "runtime/builtins/registry.h"
#include "runtime/environment.h"
#include "tree/tree_walker.h"
#include "runtime/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

namespace vemo::test {

class TreeModule {
 public:
  TreeModule() {
    root_ = new_root_env();
    register_builtins(*root_);
    ev_ = std::make_unique<Evaluator>(new_evaluator(new_child_env(root_)));
  }
  // The scope's functions may hold the scope itself: emptying it breaks those rings.
  ~TreeModule() {
    std::unique_lock lock(ev_->scope->lock);
    auto bindings = take_bindings_locked(*ev_->scope);
    lock.unlock();
  }

  Outcome run(const std::string& source) {
    Lexer lexer(source);
    auto tokens = tokenize(lexer);
    EXPECT_TRUE(tokens.ok()) << tokens.error();
    auto parsed = parse_program(tokens.value());
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    auto program = std::make_shared<const std::vector<Stmt>>(std::move(parsed).value());
    programs_.push_back(program);
    ev_->tree = program;
    return exec_statement(*ev_, *program);
  }
  // The display text of the value, or the error message.
  std::string text(const std::string& source) {
    Outcome o = run(source);
    if (o.is_value()) return display_value(o.value());
    if (o.signal().is_error()) return o.signal().err().message;
    return "<signal>";
  }
  // The debug text of the value, or "error: " and the message.
  std::string debug(const std::string& source) {
    Outcome o = run(source);
    if (o.is_value()) return debug_value(o.value());
    if (o.signal().is_error()) return "error: " + o.signal().err().message;
    return "<signal>";
  }
  Value get(const char* name) {
    std::shared_lock lock(ev_->scope->lock);
    return get_variable(*ev_->scope, name).value_or(Value::null());
  }
  void set(const char* name, Value v) {
    std::unique_lock lock(ev_->scope->lock);
    define_mutable(*ev_->scope, name, std::move(v));
  }
  Evaluator& ev() { return *ev_; }
  Environment& registry() { return *ev_->scope; }

 private:
  EnvRef root_;
  std::unique_ptr<Evaluator> ev_;
  std::vector<std::shared_ptr<const std::vector<Stmt>>> programs_;
};

}  // namespace vemo::test
