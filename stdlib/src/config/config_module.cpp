/*
 * Loads settings for one call: the spec is checked, the optional file is parsed into `file`, and
 * resolve_settings merges it with the environment and the defaults, a failure being returned
 * before the next step starts.
 */
#include "config/config_module.h"

#include <optional>
#include <string>
#include <utility>

#include "config/config_file.h"
#include "config/config_settings.h"
#include "native/exports.h"

namespace vemo {
namespace {

// Nothing is cached: each call reads the environment and the file again.
Expected<Value> config_load(NativeCall& call) {
  if (!call.has(0)) return call.needs("a spec map");
  if (!call.arg(0).is_map()) return call.fail("the spec must be a map");
  const ValueMap& spec = call.arg(0).as_map();
  std::optional<Value> file;
  if (const Value* path = call.optional(1)) {
    if (!path->is_string()) return call.fail("the second argument must be a file path");
    // The secret keys are gathered before the file is read, since its parse error may quote their
    // values.
    auto values = read_config_file(call, std::string(path->as_string()), secret_keys(spec));
    if (!values) return ErrorText{std::move(values).error()};
    file = std::move(*values);
  }
  return resolve_settings(spec, file ? &file->as_map() : nullptr);
}

}  // namespace

void module_init_config(ValueMap& exports) {
  ExportBuilder config(exports, "config");
  config.function("load", 1, config_load);
}

}  // namespace vemo
