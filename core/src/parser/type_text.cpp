/*
 * Turns a type annotation tree into text by appending to one string that type_to_text creates and
 * the helpers share. write_type is the way in for nested types: it secures stack room, then
 * write_type_here picks the spelling by the alternative held and returns through write_type,
 * write_boxed or write_list for inner types. Text is only appended, so each piece must be written
 * in its final left-to-right order.
 */
#include "parser/type_text.h"

#include <type_traits>
#include <variant>

#include "support/native_stack.h"

namespace vemo {
namespace {

// Declared ahead because the helpers and write_type_here call each other in a cycle.
void write_type(std::string& out, const TypeAnn& type);
void write_type_here(std::string& out, const TypeAnn& type);

// A null pointer becomes '_', so a List with no element type reads List<_>.
void write_boxed(std::string& out, const std::unique_ptr<TypeAnn>& type) {
  if (type) write_type(out, *type);
  else out += '_';
}

void write_list(std::string& out, const std::vector<TypeAnn>& types) {
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) out += ", ";
    write_type(out, types[i]);
  }
}

// Inner types must come through here rather than call write_type_here directly, or a deep
// annotation would recurse without the stack check.
void write_type(std::string& out, const TypeAnn& type) {
  // Nested types are written by recursion, on a fresh stack when this one runs low.
  with_stack_room([&] { write_type_here(out, type); });
}

void write_type_here(std::string& out, const TypeAnn& type) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, TypeAnn::Named>) {
          out += n.name;
        } else if constexpr (std::is_same_v<T, TypeAnn::Generic>) {
          out += n.name;
          out += '<';
          write_list(out, n.args);
          out += '>';
        } else if constexpr (std::is_same_v<T, TypeAnn::Fn>) {
          out += "Fn(";
          write_list(out, n.params);
          out += ") -> ";
          // Parameters int and string with a null result give "Fn(int, string) -> _".
          write_boxed(out, n.result);
        } else if constexpr (std::is_same_v<T, TypeAnn::Struct>) {
          out += '{';
          for (size_t i = 0; i < n.fields.size(); ++i) {
            if (i) out += ", ";
            out += n.fields[i].first;
            out += ": ";
            write_type(out, n.fields[i].second);
          }
          out += '}';
        } else if constexpr (std::is_same_v<T, TypeAnn::List>) {
          out += "List<";
          write_boxed(out, n.elem);
          out += '>';
        } else if constexpr (std::is_same_v<T, TypeAnn::Map>) {
          out += "Map<";
          write_boxed(out, n.key);
          out += ", ";
          write_boxed(out, n.value);
          out += '>';
        } else if constexpr (std::is_same_v<T, TypeAnn::Option>) {
          out += "Option<";
          write_boxed(out, n.inner);
          out += '>';
        } else if constexpr (std::is_same_v<T, TypeAnn::Result>) {
          out += "Result<";
          write_boxed(out, n.ok);
          out += ", ";
          write_boxed(out, n.err);
          out += '>';
        } else {
          // Takes every alternative not named above, so a newly added kind would print as '_'
          // without a compile error.
          out += '_';
        }
      },
      type);
}

}  // namespace

std::string type_to_text(const TypeAnn& type) {
  std::string out;
  write_type(out, type);
  return out;
}

}  // namespace vemo
