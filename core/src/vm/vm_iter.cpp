// Iteration, collections and text: the handlers behind `for` loops, counted loops,
// list and range literals, interpolated strings and templates.
#include <cstring>

#include "runtime/iteration.h"
#include "runtime/shared_cell.h"
#include "runtime/template_markers.h"
#include "runtime/value_helpers.h"
#include "runtime/value_text.h"
#include "support/out_of_memory.h"
#include "support/utf8.h"
#include "vm/vm_data.h"

namespace vemo {
namespace {

// The machine keeps no loop state beside the position local, so one cursor per thread
// serves every loop over a string or a map; nested loops over different values take
// turns with it.
thread_local IterCursor step_cursor;

}  // namespace

Expected<Value> iter_length(const Value& v) {
  switch (v.tag()) {
    case Tag::String: return Value::integer(static_cast<int64_t>(utf8_length(v.as_string())));
    case Tag::List: return Value::integer(static_cast<int64_t>(v.as_list().size()));
    case Tag::Map: return Value::integer(static_cast<int64_t>(v.as_map().size()));
    default: return error_text("can't iterate over " + std::string(type_name(v)));
  }
}

VmExpected<bool> iter_next(VmState& state, uint64_t base, uint64_t coll, uint64_t idx) {
  const Value& idx_slot = state.stack[base + idx];
  const bool idx_in_cell = idx_slot.is(Tag::Cell);
  Value position_value = idx_in_cell ? idx_slot.as_cell().get() : idx_slot;
  if (!position_value.is_int()) return vm_internal_error("loop position is not an int");
  const auto position = static_cast<uint64_t>(position_value.as_int());
  Value in_cell;
  const Value* iterable = &state.stack[base + coll];
  if (iterable->is(Tag::Cell)) {
    in_cell = iterable->as_cell().get();
    iterable = &in_cell;
  }
  IterStep step = iter_element(*iterable, position, state.cancel_token, step_cursor);
  switch (step.kind) {
    case IterStep::Kind::Item: break;
    case IterStep::Kind::End: return false;
    case IterStep::Kind::Cancelled: return cancelled_error();
    case IterStep::Kind::NotIterable: return vm_error_new(cant_iterate_text(*iterable));
    case IterStep::Kind::Failed: return vm_error_new(std::string(step.item.as_string()));
  }
  Value next = Value::integer(static_cast<int64_t>(position + 1));
  Value& slot = state.stack[base + idx];
  if (idx_in_cell) {
    slot.as_cell().set(std::move(next));
  } else {
    slot = std::move(next);
  }
  state.stack.push_back(std::move(step.item));
  return true;
}

Expected<std::pair<int64_t, int64_t>> count_loop_init(const Value& start, const Value& end, uint8_t inclusive,
                                                      uint8_t call_form) {
  if ((call_form & 1) && !(start.is_int() && end.is_int())) return error_text("range needs integer arguments");
  auto counted = counted_range(start, end, inclusive);
  if (!counted.ok()) return error_text(std::move(counted).error());
  return std::pair<int64_t, int64_t>(counted->start, counted->count);
}

Expected<Value> concat_top(ValueStack& stack, uint64_t n) {
  if (n > stack.size()) n = stack.size();
  const size_t first = stack.size() - n;
  return catch_out_of_memory(kInterpolationBuild, [&]() -> Expected<Value> {
    // Texts and Ints, the usual parts, are written through a cursor straight into the
    // new string, made once at its exact size; other parts are displayed one by one.
    const Value* const parts = stack.data() + first;
    const Value* const end = parts + n;
    size_t room = 0;
    bool plain = true;
    for (const Value* p = parts; p != end; ++p) {
      if (p->is_string()) {
        room += p->as_string().size();
      } else if (p->is_int()) {
        room += int_text_size(p->as_int());
      } else {
        plain = false;
        break;
      }
    }
    if (plain) {
      // Made at its exact size: most such texts are kept (in lists, maps), so bytes to
      // spare would cost more than the moves they save.
      char* w = nullptr;
      Value out = Value::string_to_fill(room, &w);
      for (const Value* p = parts; p != end; ++p) {
        if (p->is_int()) {
          w = put_int(w, p->as_int());
        } else {
          w = put_text_exact(w, p->as_string());
        }
      }
      *w = '\0';
      stack.truncate(first);
      return out;
    }
    std::string out;
    for (size_t i = first; i < stack.size(); ++i) {
      if (stack[i].is(Tag::StreamingResult)) [[unlikely]] {
        auto forced = force_value(stack[i]);
        if (!forced) {
          stack.truncate(first);
          return forced;
        }
        append_display(out, *forced);
        continue;
      }
      append_display(out, stack[i]);
    }
    stack.truncate(first);
    return Value::string(std::move(out));
  });
}

Expected<Value> append_text(Value acc, const Value& v) {
  if (v.is(Tag::StreamingResult)) [[unlikely]] {
    auto forced = force_value(v);
    if (!forced) return forced;
    return append_text(std::move(acc), *forced);
  }
  return catch_out_of_memory(kTemplateBuild, [&]() -> Expected<Value> {
    if (acc.is_string()) {
      if (v.is_string()) {
        acc.string_append(v.as_string());
      } else {
        std::string shown;
        append_display(shown, v);
        acc.string_append(shown);
      }
      return std::move(acc);
    }
    std::string out = display_value(acc);
    append_display(out, v);
    return Value::string(std::move(out));
  });
}

Expected<Value> template_input(const Value& v) {
  if (v.is(Tag::StreamingResult)) [[unlikely]] {
    auto forced = force_value(v);
    if (!forced) return forced;
    return template_input(*forced);
  }
  return catch_out_of_memory(kTemplateBuild, [&]() -> Expected<Value> {
    std::string out;
    append_input_part(out, display_value(v));
    return Value::string(std::move(out));
  });
}

}  // namespace vemo
