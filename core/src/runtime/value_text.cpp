/*
 * Builds two text forms of a value. Display text first tries append_flat, which finishes any value
 * that holds no others; lists, maps, structs and cells go through a work stack that append_display
 * unwinds piece by piece. Debug text comes from append_debug, which recurses, wraps values in
 * their type's name and cuts off at a fixed depth. Both forms keep a record of the cells currently
 * open, so a cell that contains itself ends in a short marker instead of looping.
 */
#include "runtime/value_text.h"

#include <cmath>
#include <deque>
#include <vector>

#include "runtime/cells_in_progress.h"
#include "runtime/function_value.h"
#include "runtime/shared_cell.h"
#include "runtime/vm_function_value.h"
#include "parser/ast_debug.h"

namespace vemo {

namespace {

// Only the display of struct fields skips these names; map keys and debug text show them.
bool hidden_field(const std::string& name) { return name.size() >= 2 && name[0] == '_' && name[1] == '_'; }

void append_range(std::string& out, const Value& range) {
  // Start 3 with count 4 gives "[3, 4, 5, 6]"; a count of 0 gives "[]".
  const int64_t start = range.range_start(), n = range.range_count();
  if (n > kMaxRangeListElements) {
    // Too long to list in memory: the range shows as its bounds.
    out += range_span_text(range);
    return;
  }
  out += '[';
  for (int64_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += std::to_string(start + i);
  }
  out += ']';
}

// Displays scalars and texts; false for values that contain other values.
bool append_flat(std::string& out, const Value& v) {
  switch (v.tag()) {
    case Tag::Null: out += "null"; return true;
    case Tag::Bool: out += v.as_bool() ? "true" : "false"; return true;
    case Tag::Int: append_int(out, v.as_int()); return true;
    case Tag::Float: append_float_display(out, v.as_float()); return true;
    case Tag::Decimal: out += v.as_decimal().to_string(); return true;
    case Tag::String: out += v.as_string(); return true;
    case Tag::Bytes: out += bytes_literal_text(v.as_bytes()); return true;
    case Tag::Range: append_range(out, v); return true;
    case Tag::Function: out += function_display_text(v.as_function()); return true;
    case Tag::NativeFn: out += "<native " + v.as_native().name + ">"; return true;
    case Tag::Task: out += "<task>"; return true;
    case Tag::Channel: out += "<channel>"; return true;
    case Tag::Module: out += "<module>"; return true;
    case Tag::StreamingResult: out += "<stream>"; return true;
    case Tag::VmFunction: {
      out += "fn(";
      // The name list may be null, and the function then shows as "fn()".
      const auto& names = v.as_vm_function().param_names;
      if (names) {
        for (size_t i = 0; i < names->size(); ++i) {
          if (i) out += ", ";
          out += (*names)[i];
        }
      }
      out += ")";
      return true;
    }
    // The payload is not read: display and debug text both print a fixed marker.
    case Tag::Secret: out += "[secret]"; return true;
    // False sends the four container tags on to the stack walk in append_display, with nothing
    // written to `out` yet.
    case Tag::List:
    case Tag::Map:
    case Tag::Struct:
    case Tag::Cell: return false;
  }
  return true;
}

}  // namespace

void append_int(std::string& out, int64_t i) {
  char digits[kMaxIntText];
  // put_int returns the end of what it wrote and adds no terminator, so the pointer difference is
  // the length. The longest case, the smallest int64_t, is a minus sign and 19 digits, exactly
  // kMaxIntText.
  out.append(digits, static_cast<size_t>(put_int(digits, i) - digits));
}

void append_display(std::string& out, const Value& root) {
  // A root without children is done here, before any stack is set up.
  if (append_flat(out, root)) return;

  // `value` is set for Visit and `text` for Text; EndCell uses neither. Both only point at data
  // owned elsewhere: the root's tree, cell_copies or string literals.
  struct Item {
    enum Kind : uint8_t { Visit, Text, EndCell } kind;
    const Value* value;
    std::string_view text;
  };
  std::vector<Item> stack;
  CellsInProgress cells_in_progress;
  // A deque keeps its elements in place when it grows at the end; in a vector, growth would leave
  // the pointers already on the stack dangling.
  std::deque<Value> cell_copies;  // cell contents are copied out and must outlive the walk

  // Pushes in reverse, since the last item pushed is written first. For a: 1, b: 2 the pushes are
  // "}", 2, ": ", b, ", ", 1, ": ", a, which pop as "a: 1, b: 2}". Hidden fields are dropped
  // beforehand so that the `i > 0` comma test counts shown entries only.
  auto push_entries = [&](const std::vector<const ValueMap::Entry*>& entries, bool skip_hidden) {
    std::vector<const ValueMap::Entry*> shown;
    shown.reserve(entries.size());
    for (const auto* e : entries)
      if (!skip_hidden || !hidden_field(e->key)) shown.push_back(e);
    stack.push_back({Item::Text, nullptr, "}"});
    for (size_t i = shown.size(); i-- > 0;) {
      stack.push_back({Item::Visit, &shown[i]->value, {}});
      stack.push_back({Item::Text, nullptr, ": "});
      stack.push_back({Item::Text, nullptr, shown[i]->key});
      if (i > 0) stack.push_back({Item::Text, nullptr, ", "});
    }
  };

  stack.push_back({Item::Visit, &root, {}});
  while (!stack.empty()) {
    // Copied, not referenced: the pushes below may reallocate the stack.
    Item item = stack.back();
    stack.pop_back();
    if (item.kind == Item::Text) {
      out += item.text;
      continue;
    }
    // This marker lies beneath its cell's contents and closing parenthesis, so it surfaces once
    // they are written. Cells therefore close in the reverse order of entering.
    if (item.kind == Item::EndCell) {
      cells_in_progress.leave();
      continue;
    }
    const Value& v = *item.value;
    if (append_flat(out, v)) continue;
    switch (v.tag()) {
      case Tag::List: {
        const auto& items = v.as_list();
        out += '[';
        stack.push_back({Item::Text, nullptr, "]"});
        for (size_t i = items.size(); i-- > 0;) {
          stack.push_back({Item::Visit, &items[i], {}});
          if (i > 0) stack.push_back({Item::Text, nullptr, ", "});
        }
        break;
      }
      case Tag::Map:
        out += '{';
        // Display order is by key, whereas debug text follows the map's own entry order.
        push_entries(v.as_map().sorted_entries(), false);
        break;
      case Tag::Struct:
        out += v.as_struct().name;
        out += '{';
        push_entries(v.as_struct().fields.sorted_entries(), true);
        break;
      case Tag::Cell: {
        const SharedCell* cell = &v.as_cell();
        // On refusal no EndCell is pushed, so leave() runs exactly once for each successful
        // enter().
        if (!cells_in_progress.enter(cell)) {
          out += "cell(...)";
          break;
        }
        cell_copies.push_back(cell->get());
        out += "cell(";
        // Pushed last to first again: contents, then ")", then the end of the cell.
        stack.push_back({Item::EndCell, nullptr, {}});
        stack.push_back({Item::Text, nullptr, ")"});
        stack.push_back({Item::Visit, &cell_copies.back(), {}});
        break;
      }
      default:
        break;
    }
  }
}

std::string display_value(const Value& v) {
  std::string out;
  append_display(out, v);
  return out;
}

// --- debug text ---------------------------------------------------------------

namespace {

// Debug text is for fault reports only; past this depth nested values print as "...".
constexpr int kMaxDebugDepth = 512;

// `cells` holds the open cells on the path from the root to `v`, not every cell seen so far.
void append_debug(std::string& out, const Value& v, int depth, std::vector<const SharedCell*>& cells) {
  // The root has depth 0, so values down to depth 512 print and those at 513 become "...". This
  // also bounds the recursion, which uses the native call stack.
  if (depth > kMaxDebugDepth) {
    out += "...";
    return;
  }
  // Generic because maps and struct fields are different types that both iterate as key and value
  // entries. Nothing is filtered or sorted.
  auto append_map = [&](const auto& m) {
    out += "{";
    bool first = true;
    for (const auto& e : m) {
      if (!first) out += ", ";
      first = false;
      debug_quoted(out, e.key);
      out += ": ";
      append_debug(out, e.value, depth + 1, cells);
    }
    out += "}";
  };
  // The type wrappers keep apart values whose display text is the same, such as the Int 1 and the
  // string 1.
  switch (v.tag()) {
    case Tag::Null: out += "Null"; return;
    case Tag::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case Tag::Int: out += "Int(" + std::to_string(v.as_int()) + ")"; return;
    case Tag::Float: out += "Float(" + float_display_text(v.as_float()) + ")"; return;
    case Tag::Decimal: out += "Decimal(" + v.as_decimal().to_string() + ")"; return;
    case Tag::String:
      out += "String(";
      debug_quoted(out, v.as_string());
      out += ")";
      return;
    case Tag::Bytes: out += "Bytes(" + bytes_literal_text(v.as_bytes()) + ")"; return;
    case Tag::List: {
      out += "List([";
      const auto& items = v.as_list();
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_debug(out, items[i], depth + 1, cells);
      }
      out += "])";
      return;
    }
    // Shows the bounds even for a short range, which display text would list in full.
    case Tag::Range:
      out += "Range(" + range_span_text(v) + ")";
      return;
    case Tag::Map:
      out += "Map(";
      append_map(v.as_map());
      out += ")";
      return;
    case Tag::Struct:
      out += "Struct(" + v.as_struct().name + ", ";
      append_map(v.as_struct().fields);
      out += ")";
      return;
    case Tag::Function: out += function_debug_text(v.as_function()); return;
    case Tag::NativeFn: out += "NativeFn(" + v.as_native().name + ")"; return;
    case Tag::Task: out += "Task(<pending>)"; return;
    case Tag::Channel: out += "Channel(..)"; return;
    case Tag::Module: out += "Module(..)"; return;
    case Tag::StreamingResult: out += "StreamingResult(<pending>)"; return;
    case Tag::Cell: {
      const SharedCell* cell = &v.as_cell();
      // A cell holding a list of itself prints as "Cell(List([Cell(...)]))".
      for (const auto* c : cells) {
        if (c == cell) {
          out += "Cell(...)";
          return;
        }
      }
      cells.push_back(cell);
      // The local copy keeps the contents alive while the recursion refers to them.
      Value copy = cell->get();
      out += "Cell(";
      append_debug(out, copy, depth + 1, cells);
      out += ")";
      // Removed once written, so the same cell met again beside this one prints in full; only
      // nesting within itself is cut short.
      cells.pop_back();
      return;
    }
    case Tag::VmFunction: {
      out += "VmFunction([";
      const auto& names = v.as_vm_function().param_names;
      if (names) {
        for (size_t i = 0; i < names->size(); ++i) {
          if (i) out += ", ";
          debug_quoted(out, (*names)[i]);
        }
      }
      out += "])";
      return;
    }
    case Tag::Secret: out += "Secret([secret])"; return;
  }
}

}  // namespace

std::string debug_value(const Value& v) {
  std::string out;
  std::vector<const SharedCell*> cells;
  append_debug(out, v, 0, cells);
  return out;
}

}  // namespace vemo
