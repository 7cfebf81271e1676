// Interpolated strings and templates: both build one text from display texts.
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdexcept>
#include <variant>

#include "tree/eval_kinds.h"
#include "runtime/template_markers.h"
#include "runtime/value_text.h"
#include "parser/ast.h"
#include "support/native_stack.h"
#include "support/out_of_memory.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Runs one append to a text being built; false when memory ran out. Only the appends
// are guarded, as the compiled code guards only its text-building instructions.
template <class F>
bool grow(F&& append) {
  // Only the two ways a string or vector runs out of room are caught: a failed allocation and a
  // length beyond `max_size()`. Anything else thrown by `append` passes on to the caller.
  try {
    append();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

// `build` names the construct in the message: `kTemplateBuild` for templates,
// `kInterpolationBuild` for interpolated strings.
Outcome out_of_memory(std::string_view build) { return error_outcome(out_of_memory_text(build)); }

// Declared ahead because the two functions recurse into each other: a {for} body is itself a list
// of parts, which may hold another {for}.
Outcome render_parts(Evaluator& ev, const std::vector<TemplatePart>& parts, std::string& out);

// Kept out of line so that the loop's locals take no stack in `render_parts`, whose frame is
// repeated at each nesting level.
[[gnu::noinline]] Outcome render_for(Evaluator& ev, const TemplatePart::For& part, std::string& out) {
  // Evaluated before the child scope exists, so the iterable can't see the loop variable.
  VEMO_TRY(iter, eval_expr_forced(ev, *part.iter));
  std::vector<Value> items;
  if (iter.is_string()) {
    std::string_view text = iter.as_string();
    for (size_t i = 0; i < text.size();) {
      size_t start = i;
      // `utf8_decode` moves `i` past one character, so `start` to `i` spans its bytes: "aé" gives
      // "a" from byte 0 and "é" from bytes 1 and 2.
      utf8_decode(text, i);
      items.push_back(Value::string(text.substr(start, i - start)));
    }
  } else if (iter.is_list()) {
    items = iter.as_list();
  } else {
    return error_outcome("Can't iterate over " + std::string(type_name(iter)) + " in template {for}");
  }
  // One scope serves all rounds; each round defines the variable in it again.
  EnvRef scope = new_child_env(ev.scope);
  ScopeSwap swap(ev, scope);
  for (Value& item : items) {
    {
      // Held for the definition alone: the body is evaluated in this same scope, so the lock must
      // be gone before rendering starts.
      std::unique_lock lock(scope->lock);
      define_mutable(*scope, part.var, std::move(item));
    }
    std::string body;
    Outcome o = render_parts(ev, part.body, body);
    if (!o.is_value()) return o;
    if (!grow([&] { out += body; })) return out_of_memory(kTemplateBuild);
  }
  return Value::null();
}

// Appends to `out` and answers null on success; any outcome that isn't a value ends the rendering
// at once and goes up unchanged.
Outcome render_parts(Evaluator& ev, const std::vector<TemplatePart>& parts, std::string& out) {
  if (native_stack_below(kTreeWalkStackMargin)) [[unlikely]]
    return error_outcome("template nests too deeply to render - split it into smaller parts");
  for (const TemplatePart& part : parts) {
    // The numbers are the positions of the alternatives in the `TemplatePart` variant. Reordering
    // those without these cases makes `std::get` throw.
    switch (part.index()) {
      case 0:
        if (!grow([&] { out += std::get<TemplatePart::Text>(part).text; })) return out_of_memory(kTemplateBuild);
        break;
      case 1: {
        VEMO_TRY(v, eval_expr_forced(ev, *std::get<TemplatePart::Interp>(part).expr));
        if (!grow([&] { append_display(out, v); })) return out_of_memory(kTemplateBuild);
        break;
      }
      case 2: {
        VEMO_TRY(v, eval_expr_forced(ev, *std::get<TemplatePart::Input>(part).expr));
        if (!grow([&] { append_input_part(out, display_value(v)); })) return out_of_memory(kTemplateBuild);
        break;
      }
      case 3: {
        Outcome o = render_for(ev, std::get<TemplatePart::For>(part), out);
        if (!o.is_value()) return o;
        break;
      }
      case 4: {
        const auto& p = std::get<TemplatePart::If>(part);
        // Not the forced evaluation the other parts use: the condition is tested without waiting
        // for a pending stream.
        VEMO_TRY(c, eval_expr_result(ev, *p.cond));
        std::string branch;
        Outcome o = render_parts(ev, is_truthy(c) ? p.then_parts : p.else_parts, branch);
        if (!o.is_value()) return o;
        if (!grow([&] { out += branch; })) return out_of_memory(kTemplateBuild);
        break;
      }
    }
  }
  return Value::null();
}

}  // namespace

Outcome eval_template(Evaluator& ev, const ExprKind::TemplateString& node) {
  std::string out;
  Outcome o = render_parts(ev, node.parts, out);
  if (!o.is_value()) return o;
  Value text;
  // Building the value may allocate too, so it is guarded like an append.
  if (!grow([&] { text = Value::string(std::move(out)); })) return out_of_memory(kTemplateBuild);
  return text;
}

Outcome eval_interpolated(Evaluator& ev, const ExprKind::InterpolatedString& node) {
  std::string out;
  for (const auto& part : node.parts) {
    // Literal text is appended as it stands, without evaluation; a literal of another kind takes
    // the general path below.
    if (const auto* lit = std::get_if<ExprKind::Literal>(&part->kind)) {
      if (const auto* text = std::get_if<Literal::String>(&lit->value)) {
        if (!grow([&] { out += text->value; })) return out_of_memory(kInterpolationBuild);
        continue;
      }
    }
    VEMO_TRY(v, eval_expr_forced(ev, *part));
    if (!grow([&] { append_display(out, v); })) return out_of_memory(kInterpolationBuild);
  }
  Value text;
  if (!grow([&] { text = Value::string(std::move(out)); })) return out_of_memory(kInterpolationBuild);
  return text;
}

}  // namespace vemo
