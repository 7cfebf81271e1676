/*
 * Connects the YAML reader and writer to the shared format module: text goes straight to the
 * reader, while a value becomes a JSON tree before it is written, and a fault on either path is
 * given the yaml name.
 */
#include "yaml/yaml_module.h"

#include "data_formats/format_module.h"
#include "runtime/builtins/json_codec.h"
#include "yaml/yaml_reader.h"
#include "yaml/yaml_writer.h"

namespace vemo {

Expected<Value> yaml_text_to_value(std::string_view text) {
  auto v = read_yaml_document(text);
  if (!v) return format_parse_error("yaml", v.error());
  return v;
}

// Nothing deeper than the reader takes back is written.
Expected<std::string> value_to_yaml_text(const Value& v) {
  auto tree = value_to_json(v, kFormatMaxDepth);
  if (!tree) return error_text("yaml: " + tree.error());
  return write_yaml_document(*tree);
}

void module_init_yaml(ValueMap& exports) {
  make_format_module(exports, "yaml", yaml_text_to_value, value_to_yaml_text);
}

}  // namespace vemo
