/*
 * Matches a call's arguments to a parameter list and tells a sink, in parameter order, where each
 * value comes from. Names are resolved first, then the count and overlaps are checked, so those
 * failures leave the sink untouched. A missing argument is found later, when earlier parameters
 * may already be bound. Failures come back as text.
 */
#include "runtime/arg_binding.h"

#include <vector>

namespace vemo {
namespace {

std::string quoted_parameter_text(std::string_view before, std::string_view name, std::string_view after) {
  std::string out(before);
  out += '\'';
  out += name;
  out += '\'';
  out += after;
  return out;
}

// Named arguments up to this many are matched without allocating.
constexpr size_t kInlineNames = 8;

// The parameter of each named argument (`param_of[j]` for argument j, in call order),
// or the first name's failure.
std::optional<std::string> match_names(const ParamList& params, std::span<const std::string_view> names,
                                       std::span<size_t> param_of) {
  for (size_t j = 0; j < names.size(); ++j) {
    size_t i = 0;
    while (i < params.count() && params.name(i) != names[j]) ++i;
    if (i == params.count()) return quoted_parameter_text("Unknown named argument ", names[j], "");
    // Reads only the entries before j, which are already written; the later ones may still be
    // uninitialized.
    for (size_t earlier = 0; earlier < j; ++earlier) {
      if (param_of[earlier] == i) {
        return quoted_parameter_text("Parameter ", names[j], " was specified more than once by name");
      }
    }
    param_of[j] = i;
  }
  return std::nullopt;
}

// The first named argument, in call order, that repeats a positional one.
std::optional<size_t> overlapping_name(const CallArguments& call, std::span<const size_t> param_of) {
  for (size_t j = 0; j < param_of.size(); ++j) {
    // Positional arguments fill parameters 0 to positional - 1. With two of them, a name that
    // resolves to index 1 repeats the second.
    if (param_of[j] < call.positional) return j;
  }
  return std::nullopt;
}

}  // namespace

std::string arity_error_text(std::string_view name, size_t minimum, size_t maximum, size_t given) {
  std::string out = "'";
  out += name;
  out += "' expects ";
  if (minimum != maximum) {
    out += std::to_string(minimum);
    out += "..";
  }
  out += std::to_string(maximum);
  out += " argument(s), got ";
  out += std::to_string(given);
  return out;
}

std::string missing_argument_text(std::string_view function, std::string_view parameter) {
  std::string out = "'";
  out += function;
  out += "' is missing required argument '";
  out += parameter;
  out += "'";
  return out;
}

std::optional<std::string> bind_arguments(const ParamList& params, const CallArguments& call, ArgumentSink& sink) {
  size_t inline_slots[kInlineNames];
  std::vector<size_t> heap_slots;
  std::span<size_t> param_of;
  if (call.names.size() <= kInlineNames) {
    param_of = std::span<size_t>(inline_slots, call.names.size());
  } else {
    heap_slots.resize(call.names.size());
    param_of = heap_slots;
  }
  if (auto failed = match_names(params, call.names, param_of)) return failed;
  const size_t given = call.positional + call.names.size();
  // Runs before the overlap check: two parameters given two positional arguments and one name
  // yield the arity message (3 given), not the overlap one.
  if (given < params.required() || given > params.count()) {
    return arity_error_text(call.function, params.required(), params.count(), given);
  }
  if (auto j = overlapping_name(call, param_of)) {
    return quoted_parameter_text("Parameter ", call.names[*j], " was passed both positionally and by name");
  }
  sink.begin();
  for (size_t i = 0; i < params.count(); ++i) {
    ArgSource source;
    // A positional parameter keeps the default-constructed ArgSource.
    if (i >= call.positional) {
      size_t j = 0;
      while (j < param_of.size() && param_of[j] != i) ++j;
      if (j < param_of.size()) {
        source = ArgSource{ArgSource::Kind::Named, j};
      } else if (params.has_default(i)) {
        source = ArgSource{ArgSource::Kind::Default, 0};
      } else {
        // Reachable although the count passed: with a and b required and c defaulted, one
        // positional argument plus c makes two, yet b has no source.
        return missing_argument_text(call.function, params.name(i));
      }
    }
    // A sink that returns false ends the loop with nullopt, the same result as a complete binding,
    // so the return value alone does not tell them apart.
    if (!sink.bind(i, source)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vemo
