/*
 * Joins the TOML reader and writer to script values: text becomes a Value directly, while a Value
 * goes through a JSON tree first.
 */
#include "toml/toml_module.h"

#include "data_formats/format_module.h"
#include "runtime/builtins/json_codec.h"
#include "toml/toml_reader.h"
#include "toml/toml_writer.h"

namespace vemo {

Expected<Value> toml_text_to_value(std::string_view text) {
  auto v = read_toml_document(text);
  if (!v) return format_parse_error("toml", v.error());
  return v;
}

Expected<std::string> value_to_toml_text(const Value& v) {
  // The depth limit is applied here; the writer's own recursion has none.
  auto tree = value_to_json(v, kFormatMaxDepth);
  if (!tree) return error_text("toml: " + tree.error());
  auto text = write_toml_document(*tree);
  if (!text) return error_text("toml: " + text.error());
  return text;
}

void module_init_toml(ValueMap& exports) {
  make_format_module(exports, "toml", toml_text_to_value, value_to_toml_text);
}

}  // namespace vemo
