// How an export builder fills the export map of one import. Every native export gets its
// internal name by one rule, its label for failure texts, its registered arity (recorded,
// never enforced: the body checks its own arguments) and whether named arguments reach
// it, collected into one trailing Map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/value.h"
#include "native/call.h"
#include "support/out_of_memory.h"

namespace vemo {

// A native's body.
using NativeBody = Expected<Value> (*)(NativeCall& call);
// A body that serves every row of a table, told the datum of the row it was made for.
template <class Datum>
using NativeTableBody = Expected<Value> (*)(NativeCall& call, const Datum& datum);

// One export of a table served by one body: its name and the datum its callable carries
// (a log level, an SGR code, a method name ...).
template <class Datum>
struct NativeTableRow {
  std::string_view name;
  Datum datum;
};

// Internal names are the module's short name, "_" and the export name (`fs_read`), except
// for `print` and the exports of std.encoding, whose builders keep the export name.
enum class InternalNames : uint8_t { Prefixed, AsExported };

enum class Named : uint8_t { Refused, Collected };

std::string native_internal_name(std::string_view short_name, std::string_view export_name, InternalNames rule);

class ExportBuilder {
 public:
  // `short_name` is the module's name without "std." ("fs").
  ExportBuilder(ValueMap& exports, std::string_view short_name, InternalNames names = InternalNames::Prefixed,
                FailureForm form = FailureForm::Label)
      : exports_(exports), short_name_(short_name), names_(names), form_(form) {}

  void function(std::string_view name, uint32_t arity, NativeBody body, Named named = Named::Refused) {
    insert(name, arity, named, [body](NativeCall& call) { return body(call); });
  }

  // One export per row, in row order, all with `body`, `arity` and `named`.
  template <class Datum, size_t N>
  void functions(const NativeTableRow<Datum> (&rows)[N], uint32_t arity, NativeTableBody<Datum> body,
                 Named named = Named::Refused) {
    for (const NativeTableRow<Datum>& row : rows)
      insert(row.name, arity, named, [body, datum = row.datum](NativeCall& call) { return body(call, datum); });
  }

  // A plain value (a number, a text): never guarded by a capability.
  void constant(std::string_view name, Value value) { exports_.set(std::string(name), std::move(value)); }

 private:
  template <class Body>
  void insert(std::string_view name, uint32_t arity, Named named, Body body) {
    std::string label(short_name_);
    label += '.';
    label += name;
    NativeCallable callable = [label = std::move(label), body = std::move(body), form = form_](
                                  Value* args, size_t argc, const EnvRef& context) -> Expected<Value> {
      NativeCall call(label, args, argc, context, form);
      // Running out of memory in a body is the call's error, not the end of the process.
      return catch_out_of_memory(label, [&] { return body(call); });
    };
    // A key inserted twice keeps the later value.
    exports_.set(std::string(name), make_native_fn(native_internal_name(short_name_, name, names_),
                                                   std::move(callable), arity, named == Named::Collected));
  }

  ValueMap& exports_;
  std::string_view short_name_;
  InternalNames names_;
  FailureForm form_;
};

}  // namespace vemo
