/*
 * Renders the help screen of a spec as one string, in a fixed order: title, usage, options,
 * arguments, commands. The spec is read through the shared spec helpers, so a missing or mistyped
 * key leads to a default, empty text or an omitted part rather than an error. Nothing is printed
 * here.
 */
#include <string>

#include "cli/cli_spec.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

std::string_view text_of(const ValueMap& spec, std::string_view key) {
  const Value* v = spec_string(spec, key);
  return v != nullptr ? v->as_string() : std::string_view{};
}

// Text made only of whitespace ends up empty: the search finds nothing and the erase starts at 0.
void trim_right(std::string& text) {
  size_t end = text.find_last_not_of(" \t\n\r\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
}

}  // namespace

std::string cli_help_text(const ValueMap& spec) {
  const Value* own_name = spec_string(spec, "name");
  std::string name = own_name != nullptr ? std::string(own_name->as_string()) : "program";
  // The key's presence alone decides, as in cli_parse_words, even if its list is empty; the
  // section further down needs at least one command.
  bool command_mode = spec.contains("commands");
  std::string out;
  if (const Value* about = spec_string(spec, "about")) {
    out += name + " - ";
    out += about->as_string();
    out += "\n\n";
  }
  std::vector<const ValueMap*> args = spec_maps(spec, "args");
  if (command_mode) {
    out += "Usage: " + name + " [options] <command> [args]\n";
  } else {
    std::string list;
    for (const ValueMap* arg : args)
      if (const Value* arg_name = spec_string(*arg, "name")) {
        list += '<';
        list += arg_name->as_string();
        list += "> ";
      }
    trim_right(list);
    out += "Usage: " + name + " [options] " + list + "\n";
  }

  out += "\nOptions:\n";
  for (const ValueMap* option : spec_maps(spec, "options")) {
    bool flag = spec_truthy(*option, "flag");
    out += "  ";
    if (const Value* short_name = spec_string(*option, "short")) {
      out += '-';
      out += short_name->as_string();
      out += ", ";
    } else {
      // As wide as "-x, ", so long names line up whether or not there is a short one.
      out += "    ";
    }
    out += "--";
    out += text_of(*option, "name");
    if (!flag) out += " <value>";
    out += "    ";
    out += text_of(*option, "help");
    const Value* def = option->find("default");
    if (def != nullptr && !flag) out += " (default: " + display_value(*def) + ")";
    out += '\n';
  }
  out += "      --help    show this help\n";

  if (!args.empty()) {
    out += "\nArguments:\n";
    for (const ValueMap* arg : args) {
      out += "  <";
      out += text_of(*arg, "name");
      out += ">    ";
      out += text_of(*arg, "help");
      if (spec_truthy(*arg, "required")) out += " (required)";
      out += '\n';
    }
  }

  std::vector<const ValueMap*> commands = spec_maps(spec, "commands");
  if (!commands.empty()) {
    out += "\nCommands:\n";
    for (const ValueMap* command : commands) {
      out += "  ";
      out += text_of(*command, "name");
      out += "    ";
      out += text_of(*command, "about");
      out += '\n';
    }
  }
  // Takes off the last line's newline, so the text ends without one.
  trim_right(out);
  return out;
}

}  // namespace vemo
