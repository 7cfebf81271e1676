// Parsing never prints and never ends the program: every failure is the call's error.
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "cli/cli_spec.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// An option without a name gives an empty view, so error messages can use the result unchecked.
std::string_view name_of(const ValueMap& option) {
  const Value* name = spec_string(option, "name");
  return name != nullptr ? name->as_string() : std::string_view{};
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// An optional leading "+" which from_chars does not take; a second sign after it is
// still refused.
std::string_view without_plus(std::string_view text) {
  if (text.size() >= 2 && text[0] == '+' && text[1] != '-' && text[1] != '+') return text.substr(1);
  return text;
}

// The number must fill the text apart from surrounding whitespace: " 42 " gives 42, but "42x"
// fails because reading stops at the "x". A whole number beyond 64 bits fails through the error
// code.
template <class T>
bool parse_whole(std::string_view text, T& out) {
  text = without_plus(trimmed(text));
  if (text.empty()) return false;
  std::from_chars_result r;
  if constexpr (std::is_same_v<T, double>)
    r = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
  else
    r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

// The type of the option's default decides. With the default 8080 the text "90" becomes the
// integer 90, and with 1.5 the text "2" becomes 2.0. With no default, or one of another kind, the
// text is kept as it is, spaces included.
Expected<Value> coerce(const ValueMap& option, const std::string& text) {
  const Value* def = option.find("default");
  if (def != nullptr && def->is_int()) {
    int64_t n = 0;
    if (!parse_whole(text, n))
      return error_text("option '--" + std::string(name_of(option)) + "' expects a whole number, got '" + text + "'");
    return Value::integer(n);
  }
  if (def != nullptr && def->is_float()) {
    double d = 0;
    if (!parse_whole(text, d))
      return error_text("option '--" + std::string(name_of(option)) + "' expects a number, got '" + text + "'");
    return Value::floating(d);
  }
  return Value::string(text);
}

bool is_flag(const ValueMap& option) { return spec_truthy(option, "flag"); }

// Works in four passes: defaults, then the words starting at `from`, then positional words matched
// to the named arguments, then the required checks. The first error ends the parse.
Expected<Value> parse_with_spec(const ValueMap& spec, const std::vector<std::string>& words, size_t from) {
  std::vector<const ValueMap*> options = spec_maps(spec, "options");
  std::vector<const ValueMap*> args = spec_maps(spec, "args");

  // Starts with an entry for each named option, so a script can read them all. Null marks an
  // option that got neither a default nor a value, which the required check relies on.
  ValueMap values;
  for (const ValueMap* option : options) {
    const Value* name = spec_string(*option, "name");
    if (name == nullptr) continue;
    const Value* def = option->find("default");
    values.set(std::string(name->as_string()),
               def != nullptr ? *def : (is_flag(*option) ? Value::boolean(false) : Value::null()));
  }

  std::vector<std::string> positional;
  bool help = false;
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Help does not end the loop, so an unknown option after it is still an error. This test comes
    // before the spec's options, so a bare "-h" never reaches one of them.
    if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--") {
      // Words after "--" are positional even with a dash in front: "-- -x" gives "-x".
      positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    } else if (word.size() <= 1 || word[0] != '-') {
      positional.push_back(word);
    } else if (word[1] == '-') {
      std::string_view body = std::string_view(word).substr(2);
      // Only the first "=" splits, so "--define=a=b" gives the name "define" and the value "a=b".
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      const ValueMap* found = nullptr;
      for (const ValueMap* option : options) {
        const Value* own = spec_string(*option, "name");
        if (own != nullptr && own->as_string() == name) {
          found = option;
          break;
        }
      }
      if (found == nullptr) return error_text("unknown option '--" + std::string(name) + "'");
      if (is_flag(*found)) {
        values.set(std::string(name), Value::boolean(true));
        continue;
      }
      std::string text;
      if (eq != std::string_view::npos) {
        text = std::string(body.substr(eq + 1));
      } else if (i + 1 < words.size()) {
        // Takes the next word whatever it looks like, so "--offset -5" works; moving `i` on keeps
        // it from being read again as an option.
        text = words[++i];
      } else {
        return error_text("option '--" + std::string(name) + "' needs a value");
      }
      auto value = coerce(*found, text);
      if (!value) return ErrorText{std::move(value).error()};
      values.set(std::string(name), std::move(*value));
    } else {
      // The first character after the dash, whole; only a one-byte one can match a "short".
      const std::string letter = word.substr(1, utf8_skip(word, 1, 1) - 1);
      const ValueMap* found = nullptr;
      for (const ValueMap* option : options) {
        const Value* own = spec_string(*option, "short");
        if (own != nullptr && own->as_string().size() == 1 && own->as_string() == letter) {
          found = option;
          break;
        }
      }
      if (found == nullptr) return error_text("unknown option '-" + letter + "'");
      const Value* name = spec_string(*found, "name");
      // Filed under the long name, so "-p 80" and "--port 80" end up under the same key. An option
      // without a name is filed under its letter.
      std::string key = name != nullptr ? std::string(name->as_string()) : letter;
      if (is_flag(*found)) {
        values.set(std::move(key), Value::boolean(true));
        continue;
      }
      std::string text;
      // The value may be attached: "-p80" gives "80", while a bare "-p" takes the next word.
      if (word.size() > 1 + letter.size()) {
        text = word.substr(1 + letter.size());
      } else if (i + 1 < words.size()) {
        text = words[++i];
      } else {
        return error_text("option '-" + letter + "' needs a value");
      }
      auto value = coerce(*found, text);
      if (!value) return ErrorText{std::move(value).error()};
      values.set(std::move(key), std::move(*value));
    }
  }

  ValueMap named_args;
  for (size_t i = 0; i < args.size(); ++i) {
    const Value* name = spec_string(*args[i], "name");
    // A nameless argument is left out of the result but still uses up its position.
    if (name == nullptr) continue;
    named_args.set(std::string(name->as_string()), i < positional.size() ? Value::string(positional[i]) : Value::null());
  }
  std::vector<Value> rest;
  // Words beyond the declared arguments: with two arguments, the words a, b and c leave c here.
  for (size_t i = args.size(); i < positional.size(); ++i) rest.push_back(Value::string(positional[i]));

  // Asking for help lifts the required checks, so "--help" works without the rest of the command
  // line.
  if (!help) {
    for (const ValueMap* option : options) {
      if (!spec_truthy(*option, "required")) continue;
      std::string_view name = name_of(*option);
      const Value* value = values.find(name);
      // A default other than null satisfies "required" too, as it was entered before the words
      // were read.
      if (value == nullptr || value->is_null())
        return error_text("missing required option '--" + std::string(name) + "'");
    }
    for (const ValueMap* arg : args) {
      if (!spec_truthy(*arg, "required")) continue;
      const Value* name = spec_string(*arg, "name");
      std::string_view text = name != nullptr ? name->as_string() : std::string_view{};
      const Value* value = name != nullptr ? named_args.find(text) : nullptr;
      if (value == nullptr || value->is_null()) return error_text("missing required argument '<" + std::string(text) + ">'");
    }
  }

  ValueMap result;
  result.set("options", Value::map(std::move(values)));
  result.set("args", Value::map(std::move(named_args)));
  result.set("rest", Value::list(std::move(rest)));
  result.set("help", Value::boolean(help));
  return Value::map(std::move(result));
}

// Adds the "command" key to a copy of a successful result and passes an error through untouched.
Expected<Value> with_command(Expected<Value> parsed, Value command) {
  if (!parsed) return parsed;
  ValueMap result = parsed->as_map();
  result.set("command", std::move(command));
  return Value::map(std::move(result));
}

}  // namespace

// A spec without commands is parsed directly and gets a null command. Otherwise the command's own
// map serves as the spec for the words after its name: for "build -o x" parsing starts at "-o".
Expected<Value> cli_parse_words(const ValueMap& spec, const std::vector<std::string>& words) {
  if (!spec.contains("commands")) return with_command(parse_with_spec(spec, words, 0), Value::null());
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--help" || word == "-h") {
      // Carries the same five keys as a parsed result, so a script can read them without testing
      // for help first.
      ValueMap result;
      result.set("options", Value::map(ValueMap{}));
      result.set("args", Value::map(ValueMap{}));
      result.set("rest", Value::list({}));
      result.set("command", Value::null());
      result.set("help", Value::boolean(true));
      return Value::map(std::move(result));
    }
    if (!word.empty() && word[0] == '-') continue;
    for (const ValueMap* command : spec_maps(spec, "commands")) {
      const Value* name = spec_string(*command, "name");
      if (name != nullptr && name->as_string() == word)
        return with_command(parse_with_spec(*command, words, i + 1), *name);
    }
    return error_text("unknown command '" + word + "'");
  }
  // Reached when there are no words at all, or when each of them starts with a dash.
  return error_text("no command given");
}

}  // namespace vemo
