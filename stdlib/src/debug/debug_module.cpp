/*
 * Renders runtime values as text that names each value's kind, and measures time in seconds for
 * scripts. Script calls arrive through the functions that module_init_debug registers; each takes
 * its arguments from the call and hands back an error when one is missing or unusable. The text is
 * built by one recursive walk that appends to a single string, and inspect_text gives C++ callers
 * that same walk.
 */
#include "debug/debug_module.h"

#include <string>
#include <string_view>

#include "runtime/task_state.h"
#include "native/exports.h"
#include "native/monotonic.h"
#include "support/float_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// A range answers "list" and both function tags answer "function", so a script can't tell those
// representations apart.
std::string_view kind_name(const Value& v) {
  switch (v.tag()) {
    case Tag::Null: return "null";
    case Tag::Bool: return "bool";
    case Tag::Int: return "int";
    case Tag::Float: return "float";
    case Tag::Decimal: return "decimal";
    case Tag::String: return "string";
    case Tag::Bytes: return "bytes";
    case Tag::List:
    case Tag::Range: return "list";
    case Tag::Map: return "map";
    case Tag::Struct: return "struct";
    case Tag::Function:
    case Tag::VmFunction: return "function";
    case Tag::NativeFn: return "native_function";
    case Tag::Task: return "task";
    case Tag::Channel: return "channel";
    case Tag::Module: return "module";
    case Tag::StreamingResult: return "stream";
    case Tag::Cell: return "cell";
    case Tag::Secret: return "secret";
  }
  // The switch has no default, which lets a compiler warn about a new tag without a case; such a
  // value lands here.
  return "unknown";
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text, true);
  out += '"';
}

// Lists, maps and structs recurse into their values, so nesting depth costs stack. Map keys are
// written bare, without quotes: a map holding 1 under a gives "map{1} {a: int 1}".
void append_inspect(std::string& out, const Value& v) {
  switch (v.tag()) {
    case Tag::Null: out += "null"; return;
    case Tag::Bool: out += v.as_bool() ? "bool true" : "bool false"; return;
    case Tag::Int: out += "int " + std::to_string(v.as_int()); return;
    case Tag::Float: out += "float "; append_float_display(out, v.as_float()); return;
    case Tag::Decimal: out += "decimal " + v.as_decimal().to_string(); return;
    case Tag::String: out += "string "; append_quoted(out, v.as_string()); return;
    case Tag::List: {
      const auto& items = v.as_list();
      out += "list[" + std::to_string(items.size()) + "] [";
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_inspect(out, items[i]);
      }
      out += ']';
      return;
    }
    case Tag::Map: {
      const ValueMap& m = v.as_map();
      out += "map{" + std::to_string(m.size()) + "} {";
      bool first = true;
      for (const auto* e : m.sorted_entries()) {
        if (!first) out += ", ";
        first = false;
        out += e->key;
        out += ": ";
        append_inspect(out, e->value);
      }
      out += '}';
      return;
    }
    case Tag::Struct: {
      const StructObj& s = v.as_struct();
      out += "struct " + s.name + " {";
      bool first = true;
      for (const auto* e : s.fields.sorted_entries()) {
        if (!first) out += ", ";
        first = false;
        out += e->key;
        out += ": ";
        append_inspect(out, e->value);
      }
      out += '}';
      return;
    }
    case Tag::Function:
    case Tag::VmFunction: out += "function <fn>"; return;
    case Tag::NativeFn: out += "native_function <" + v.as_native().name + ">"; return;
    // The payload is never read here, so a secret nested in a list or map stays hidden as well.
    case Tag::Secret: out += "secret [secret]"; return;
    // Bytes, tasks, channels and the like show their kind alone. A range also ends here and prints
    // "list" without a count or items.
    default: out += kind_name(v); return;
  }
}

constexpr std::string_view kOne = "one argument";

Expected<Value> inspect(NativeCall& call) {
  auto v = call.value(0, kOne);
  if (!v) return ErrorText{std::move(v).error()};
  return Value::string(inspect_text(**v));
}

Expected<Value> type(NativeCall& call) {
  auto v = call.value(0, kOne);
  if (!v) return ErrorText{std::move(v).error()};
  return Value::string(kind_name(**v));
}

Expected<Value> timer(NativeCall&) { return Value::floating(monotonic_seconds()); }

Expected<Value> elapsed(NativeCall& call) {
  auto start = call.number(0, "the value from debug.timer()");
  if (!start) return ErrorText{std::move(start).error()};
  // A start later than the present reading gives 0 rather than a negative time: start 10 read at
  // 12.5 gives 2.5, start 20 gives 0. A NaN start fails the comparison and gives 0 too.
  double d = monotonic_seconds() - *start;
  return Value::floating(d > 0 ? d : 0.0);
}

}  // namespace

std::string inspect_text(const Value& v) {
  std::string out;
  append_inspect(out, v);
  return out;
}

void module_init_debug(ValueMap& exports) {
  ExportBuilder debug(exports, "debug");
  debug.function("inspect", 1, inspect);
  debug.function("type", 1, type);
  debug.function("timer", 0, timer);
  debug.function("elapsed", 1, elapsed);
}

}  // namespace vemo
