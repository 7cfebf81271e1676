// The payload of a tree-walker `Function`: parameters, attributes and body shared with
// the syntax tree they came from (never copied per evaluation), and the defining scope.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/outcome.h"
#include "runtime/value.h"

namespace vemo {

struct Param;
struct FnAttr;
struct Expr;
struct PackageContext;

struct FunctionValue : HeapObject {
  std::shared_ptr<const std::vector<Param>> params;
  std::shared_ptr<const std::vector<FnAttr>> attrs;
  std::shared_ptr<const Expr> body;
  EnvRef scope;
  std::shared_ptr<const PackageContext> package;
  SourceFileRef file;  // where the body is written
  // A `fn` statement's name, which a builtin calling the function back names it by;
  // null for a lambda.
  std::shared_ptr<const std::string> name;
  bool is_async = false;
};

// The name a builtin's callback failure gives the function: its own, or "<lambda>".
inline const std::string& function_name(const FunctionValue& f) {
  static const std::string kLambda = "<lambda>";
  return f.name ? *f.name : kLambda;
}

// "fn(a, b)" and the debug form with the parameters' debug texts.
std::string function_display_text(const FunctionValue& f);
std::string function_debug_text(const FunctionValue& f);

inline const FunctionValue& Value::as_function() const {
  return *static_cast<const FunctionValue*>(heap_object());
}

}  // namespace vemo
