/*
 * Checks the name given to `py()` in two steps: py_call refuses a value that is not a string, then
 * py_bridge_call refuses text that is not a dotted identifier path, each with an error text.
 */
#include "interpreter/py/py_bridge.h"

namespace vemo {
namespace {

// `segment_start` is true while the current segment has no character yet. It rejects a dot or
// digit there, so ".a", "a..b" and "a.1b" fail; the final test rejects "" and "a.".
bool is_dotted_identifier(const std::string& name) {
  bool segment_start = true;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (c == '.') {
      if (segment_start) return false;
      segment_start = true;
    } else if (letter || (digit && !segment_start)) {
      segment_start = false;
    } else {
      return false;
    }
  }
  return !segment_start;
}

}  // namespace

Expected<Value> py_bridge_call(const std::string& name, std::vector<Value>) {
  if (!is_dotted_identifier(name)) {
    return error_text("py(): '" + name +
                      "' is not a valid function name - py() takes a dotted identifier path like \"math.sqrt\" or "
                      "\"os.path.join\", never a call or expression (and never a name built from untrusted data)");
  }
  return error_text("Can't start Python worker: the Python bridge is not available yet");
}

Expected<Value> py_call(const Value& name, std::vector<Value> args) {
  if (!name.is_string()) return error_text("py() needs a string function name, got " + std::string(type_name(name)));
  return py_bridge_call(name.as_string(), std::move(args));
}

}  // namespace vemo
