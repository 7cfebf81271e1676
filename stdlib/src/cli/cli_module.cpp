// Pure functions over a spec map: no state, no capability.
#include "cli/cli_module.h"

#include <string>
#include <vector>

#include "cli/cli_spec.h"
#include "runtime/value_text.h"
#include "native/exports.h"

namespace vemo {
namespace {

Expected<Value> cli_parse(NativeCall& call) {
  auto spec = call.map(0, "a spec map as its first argument");
  if (!spec) return ErrorText{std::move(spec).error()};
  auto list = call.tagged(1, Tag::List, "a list of arguments as its second argument");
  if (!list) return ErrorText{std::move(list).error()};
  std::vector<std::string> words;
  // Other values are turned into their display text, so the list ["--port", 8080] parses just like
  // ["--port", "8080"].
  for (const Value& item : (*list)->as_list())
    words.push_back(item.is_string() ? std::string(item.as_string()) : display_value(item));
  return cli_parse_words(**spec, words);
}

Expected<Value> cli_help(NativeCall& call) {
  auto spec = call.map(0, "a spec map");
  if (!spec) return ErrorText{std::move(spec).error()};
  return Value::string(cli_help_text(**spec));
}

}  // namespace

// Scripts see the functions in the order they are registered here. The module's test pins that
// order, the arities and the internal names with their "cli_" prefix, so a change here needs one
// there.
void module_init_cli(ValueMap& exports) {
  ExportBuilder cli(exports, "cli");
  cli.function("parse", 2, cli_parse);
  cli.function("help", 1, cli_help);
}

}  // namespace vemo
