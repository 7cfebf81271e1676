// The only file that sees libyaml: its event parser gives the tree's shape, and what a
// scalar means, how deep the tree may go and how much aliases may repeat are decided here.
#include "yaml/yaml_reader.h"

#include <yaml.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "data_formats/format_module.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// An empty text gives false, which keeps a lone "-" or "+" from counting as an integer once its
// sign has been cut off.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An integer of `digits` in `base`, as Int when it fits, else as the Float it is near.
Value integer_value(bool negative, std::string_view digits, int base) {
  // The sum is kept in 128 bits and tested after each digit. It is at most 2^64 before a step, so
  // even a hexadecimal step stays below 2^69 and cannot overflow, however long the digits run.
  unsigned __int128 v = 0;
  bool huge = false;
  for (char c : digits) {
    // Setting bit 0x20 turns an upper-case letter into its lower-case form, so 'F' and 'f' both
    // give 102 - 97 + 10 = 15.
    int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * base + d;
    if (v > (static_cast<unsigned __int128>(1) << 64)) {
      huge = true;
      break;
    }
  }
  if (!huge) {
    // The two signs have different limits: 9223372036854775807 is the largest Int, while
    // 9223372036854775808 fits only with a minus and otherwise goes on to the Float below. The
    // negation is done in 128 bits because that magnitude has no positive 64-bit form.
    if (!negative && v <= static_cast<unsigned __int128>(INT64_MAX)) return Value::integer(static_cast<int64_t>(v));
    if (negative && v <= static_cast<unsigned __int128>(INT64_MAX) + 1)
      return Value::integer(static_cast<int64_t>(-static_cast<__int128>(v)));
  }
  double f = 0;
  // The loop above may have stopped early, so the Float is computed again from all the digits.
  // strtod rounds a decimal once, as a whole; it has no octal form, so the other bases are summed
  // in floating point.
  if (base == 10) {
    f = std::strtod(std::string(digits).c_str(), nullptr);
  } else {
    for (char c : digits) f = f * base + (is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return Value::floating(negative ? -f : f);
}

// Decides whether the whole text is a decimal float, before strtod sees it. strtod alone would
// also take "inf", hexadecimal floats, or just the front of "1.2.3". Digits are needed on at least
// one side of the dot, and after an exponent mark: "1.", ".5" and "1e3" pass, while "." and "1e"
// do not.
bool float_syntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  bool dot = i < s.size() && s[i] == '.';
  if (dot) {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (int_digits == 0 && !dot) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Owns what libyaml allocates for one event. `live` says whether there is something to free, so an
// event is deleted once, whether by reset or by the destructor on an early return. Pointers to its
// anchor, tag or text are dead after reset.
struct Event {
  yaml_event_t e;
  bool live = false;
  ~Event() {
    if (live) yaml_event_delete(&e);
  }
  void reset() {
    if (live) yaml_event_delete(&e);
    live = false;
  }
};

struct Parser {
  yaml_parser_t p;
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() { yaml_parser_delete(&p); }
};

// libyaml counts lines and columns from zero, while people count them from one.
std::string mark_text(const yaml_mark_t& m) {
  return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// Builds the value by recursive descent over libyaml's events: document() checks the frame around
// the one document, node() builds a node and calls itself for children, and key_text() handles
// keys. They share the parser, the anchors seen so far and the node counters, so a Loader serves
// one text, once. Neither it nor libyaml copies the input, which must outlive it.
class Loader {
 public:
  explicit Loader(std::string_view text) : text_(text) {
    // The scanner skips a byte-order mark without counting it in its marks.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") cursor_byte_ = bom_ = 3;
    yaml_parser_set_input_string(&parser_.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }

  // The events must come as stream start, document start, the root node, document end, stream end.
  // A stream end in second place means the text holds no document; anything but a stream end in
  // last place means another document follows.
  Expected<Value> document() {
    Event ev;
    if (auto ok = next(ev); !ok) return ErrorText{std::move(ok).error()};  // stream start
    ev.reset();
    if (auto ok = next(ev); !ok) return ErrorText{std::move(ok).error()};
    if (ev.e.type == YAML_STREAM_END_EVENT) return error_text("EOF while parsing a value");
    ev.reset();
    if (auto ok = next(ev); !ok) return ErrorText{std::move(ok).error()};
    // The root's size is filled in by node() but not used here; sizes matter where an anchor
    // stores them.
    Node root;
    auto value = node(ev, 0, root, false);
    if (!value) return value;
    ev.reset();
    if (auto ok = next(ev); !ok) return ErrorText{std::move(ok).error()};  // document end
    ev.reset();
    if (auto ok = next(ev); !ok) return ErrorText{std::move(ok).error()};
    if (ev.e.type != YAML_STREAM_END_EVENT)
      return error_text("deserializing from YAML containing more than one document is not supported");
    return value;
  }

 private:
  // How much of the tree a node stands for, for the budgets of the aliases that repeat it.
  struct Node {
    // A node counts itself and the values below it. Mapping keys are not added.
    size_t count = 1;
    // Levels below this node: 0 for a scalar or an empty collection.
    size_t height = 0;
  };
  // What an alias stands for. The finished value is stored together with its size, so an alias is
  // charged to the budgets without walking the tree again.
  struct Anchor {
    Value value;
    Node size;
    // A scalar's text, which names it when an alias of it is a key.
    std::optional<std::string> text;
  };

  // The event must be fresh or reset: libyaml overwrites it, and a live one would leak. It becomes
  // live only on success, so a failed parse leaves nothing to free.
  Expected<bool> next(Event& ev) {
    if (!yaml_parser_parse(&parser_.p, &ev.e)) return error_text(parser_problem());
    ev.live = true;
    return true;
  }

  std::string parser_problem() const {
    const yaml_parser_t& p = parser_.p;
    std::string out = p.problem ? p.problem : "invalid YAML";
    // A reader error, such as bytes that are not valid in the encoding, arises before there are
    // lines and columns, so it is placed by its byte offset.
    if (p.error == YAML_READER_ERROR) return out + " at byte " + std::to_string(p.problem_offset);
    out += " at " + mark_text(p.problem_mark);
    if (p.context) {
      out += ", ";
      out += p.context;
      out += " at " + mark_text(p.context_mark);
    }
    return out;
  }

  static ErrorText too_deep() { return error_text("recursion limit exceeded"); }

  void remember(const yaml_char_t* anchor, const Value& v, Node size, std::optional<std::string> text = {}) {
    // Assignment replaces an earlier anchor of the same name, so later aliases see the new value
    // and those already expanded keep the old one. Nodes are stored once complete: in "&a [*a]"
    // the inner alias finds no anchor yet and is refused, so no value can contain itself.
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = Anchor{v, size, std::move(text)};
  }

  // `in_flow`: the node is an item, key or value of a flow collection.
  Expected<Value> node(Event& ev, size_t depth, Node& size, bool in_flow) {
    if (auto ok = check_source(ev.e, in_flow); !ok) return ErrorText{std::move(ok).error()};
    switch (ev.e.type) {
      case YAML_SCALAR_EVENT: {
        // Counts nodes the text spells out, scalar keys included. Aliases do not add to it, which
        // makes it the measure that repetition is held against.
        ++written_;
        auto v = scalar(ev.e);
        if (!v) return v;
        if (ev.e.data.scalar.anchor)
          remember(ev.e.data.scalar.anchor, *v, size,
                   std::string(reinterpret_cast<const char*>(ev.e.data.scalar.value), ev.e.data.scalar.length));
        return v;
      }
      case YAML_ALIAS_EVENT: {
        std::string name(reinterpret_cast<const char*>(ev.e.data.alias.anchor));
        auto found = anchors_.find(name);
        if (found == anchors_.end())
          return error_text("unknown anchor '" + name + "' at " + mark_text(ev.e.start_mark));
        const Anchor& a = found->second;
        // An alias brings its whole subtree to this depth, so the height is added before
        // comparing. With the limit of 128, an alias at depth 100 may stand for a tree 28 levels
        // high, but not 29.
        if (depth + a.size.height > kFormatMaxDepth) return too_deep();
        // The charge is the expanded size, so nested aliases add up. If a is a list of nine
        // scalars, it counts 10; a list b of ten *a counts 1 + 10 * 10 = 101, and each *b then
        // costs 101.
        repeated_ += a.size.count;
        // Both limits must be passed before the text is refused. If it has written 200,000 nodes
        // so far, it may repeat 2,000,000; a short one may still repeat the fixed budget.
        if (repeated_ > kYamlAliasNodeBudget && repeated_ > 10 * written_)
          return error_text("aliases repeat more than " + std::to_string(kYamlAliasNodeBudget) +
                            " nodes; the document would expand far beyond its text, at " +
                            mark_text(ev.e.start_mark));
        // The alias takes on the anchored node's size, so the collection around it grows by the
        // expanded tree and not by one node.
        size = a.size;
        return a.value;
      }
      case YAML_SEQUENCE_START_EVENT: {
        // Tested before going down a level, so the limit bounds this function's own recursion as
        // well as the value's depth.
        if (depth >= kFormatMaxDepth) return too_deep();
        ++written_;
        const yaml_char_t* anchor_ptr = ev.e.data.sequence_start.anchor;
        const bool flow = ev.e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        // The name is copied because the event is reset for the children, which frees its memory.
        // After that anchor_ptr may be tested for null but not read.
        std::string anchor = anchor_ptr ? reinterpret_cast<const char*>(anchor_ptr) : "";
        std::vector<Value> items;
        for (;;) {
          // Children share this one Event. On the first round it still holds the sequence start,
          // later the last event of the child before, so it is released before the next is read.
          ev.reset();
          if (auto ok = next(ev); !ok) return ErrorText{std::move(ok).error()};
          if (ev.e.type == YAML_SEQUENCE_END_EVENT) break;
          Node child;
          auto v = node(ev, depth + 1, child, flow);
          if (!v) return v;
          grow(size, child);
          items.push_back(std::move(*v));
        }
        Value v = Value::list(std::move(items));
        if (anchor_ptr) remember(reinterpret_cast<const yaml_char_t*>(anchor.c_str()), v, size);
        return v;
      }
      case YAML_MAPPING_START_EVENT: {
        if (depth >= kFormatMaxDepth) return too_deep();
        ++written_;
        const yaml_char_t* anchor_ptr = ev.e.data.mapping_start.anchor;
        const bool flow = ev.e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        // As for sequences, the name has to outlive the start event, which the loop releases.
        std::string anchor = anchor_ptr ? reinterpret_cast<const char*>(anchor_ptr) : "";
        ValueMap m;
        for (;;) {
          ev.reset();
          if (auto ok = next(ev); !ok) return ErrorText{std::move(ok).error()};
          if (ev.e.type == YAML_MAPPING_END_EVENT) break;
          // The key comes back as its own string, since the reset that follows frees the event its
          // text came from.
          auto key = key_text(ev, depth, flow);
          if (!key) return ErrorText{std::move(key).error()};
          ev.reset();
          if (auto ok = next(ev); !ok) return ErrorText{std::move(ok).error()};
          Node child;
          auto v = node(ev, depth + 1, child, flow);
          if (!v) return v;
          grow(size, child);
          // A key written twice raises no fault here; both entries go to set in the order of the
          // text.
          m.set(std::move(*key), std::move(*v));
        }
        Value v = Value::map(std::move(m));
        if (anchor_ptr) remember(reinterpret_cast<const yaml_char_t*>(anchor.c_str()), v, size);
        return v;
      }
      default: return error_text("unexpected YAML event at " + mark_text(ev.e.start_mark));
    }
  }

  static void grow(Node& parent, const Node& child) {
    // For [a, [b, c]] the inner list has count 3 and height 1, and the outer one ends with count 1
    // + 1 + 3 = 5 and height 2.
    parent.count += child.count;
    if (child.height + 1 > parent.height) parent.height = child.height + 1;
  }

  // A key is a scalar's text; a key that is a sequence or mapping has no text to name it.
  Expected<std::string> key_text(Event& ev, size_t depth, bool in_flow) {
    if (auto ok = check_source(ev.e, in_flow); !ok) return ErrorText{std::move(ok).error()};
    if (ev.e.type == YAML_SCALAR_EVENT) {
      ++written_;
      std::string text(reinterpret_cast<const char*>(ev.e.data.scalar.value), ev.e.data.scalar.length);
      if (ev.e.data.scalar.anchor) {
        // An anchored key is stored both resolved and as text. After "&k 1: x", the alias *k gives
        // the Int 1 where a value stands and the text "1" where a key stands.
        auto v = scalar(ev.e);
        if (!v) return ErrorText{std::move(v).error()};
        remember(ev.e.data.scalar.anchor, *v, Node{}, text);
      }
      return text;
    }
    if (ev.e.type == YAML_ALIAS_EVENT) {
      auto found = anchors_.find(reinterpret_cast<const char*>(ev.e.data.alias.anchor));
      if (found == anchors_.end()) {
        Node size;
        auto v = node(ev, depth + 1, size, in_flow);  // the unknown anchor's error
        if (!v) return ErrorText{std::move(v).error()};
      } else if (found->second.text) {
        // The alias of a scalar names the entry by the scalar's text. Collections are remembered
        // without one, so their aliases fall through to the error below.
        return *found->second.text;
      }
    }
    return error_text("a mapping key must be a scalar, at " + mark_text(ev.e.start_mark));
  }

  Expected<Value> scalar(const yaml_event_t& e) {
    std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    std::string_view tag = e.data.scalar.tag ? reinterpret_cast<const char*>(e.data.scalar.tag) : "";
    // With no specific tag the style decides: a quoted or block scalar is not plain_implicit and
    // stays a text, so "12" in quotes is a String and a bare 12 an Int.
    if (tag.empty() || tag == "?") {
      if (!e.data.scalar.plain_implicit) return Value::string(text);
      return resolve_yaml_plain(text);
    }
    // The non-specific tag "!" makes a scalar a text, whatever it spells.
    if (tag == "!") return Value::string(text);
    constexpr std::string_view kCore = "tag:yaml.org,2002:";
    const Value as_written = e.data.scalar.plain_implicit ? resolve_yaml_plain(text) : Value::string(text);
    if (tag.substr(0, kCore.size()) != kCore) return as_written;
    std::string_view name = tag.substr(kCore.size());
    if (name == "str") return Value::string(text);
    // A core type tag goes by the spelling even if the scalar is quoted: !!int "12" gives the Int
    // 12.
    Value v = resolve_yaml_plain(text);
    // For !!float an Int fits because "3" resolves to one, and becomes 3.0 below; Null fits
    // because that is what .inf and .nan resolve to.
    bool fits = (name == "null" && v.is_null()) || (name == "bool" && v.tag() == Tag::Bool) ||
                (name == "int" && v.is_int()) || (name == "float" && (v.is_float() || v.is_int() || v.is_null()));
    if (name == "float" && v.is_int()) v = Value::floating(static_cast<double>(v.as_int()));
    if (fits) return v;
    // A spelling that does not match one of these four types is a fault, as in !!int abc. Other
    // core tags raise none and give the scalar as written.
    if (name == "null" || name == "bool" || name == "int" || name == "float")
      return error_text("invalid value for !!" + std::string(name) + ": '" + std::string(text) + "' at " +
                        mark_text(e.start_mark));
    return as_written;
  }

  // The byte of the text at a mark, whose index counts characters.
  size_t byte_at(size_t index) {
    // The cursor goes on from the last mark asked for, so marks in rising order cost one pass over
    // the text in all; an earlier mark starts again after the byte-order mark. In "é: &a x" the
    // "&" is character 3 but byte 4, since é takes two bytes.
    if (index < cursor_index_) {
      cursor_index_ = 0;
      cursor_byte_ = bom_;
    }
    while (cursor_index_ < index && cursor_byte_ < text_.size()) {
      cursor_byte_ = utf8_next_start(text_, cursor_byte_ + 1);
      ++cursor_index_;
    }
    return cursor_byte_;
  }

  // Where the scanner reads a text otherwise than YAML 1.2 does and would hand on a wrong
  // value without a fault, the text is refused instead.
  Expected<bool> check_source(const yaml_event_t& e, bool in_flow) {
    const yaml_char_t* anchor = nullptr;
    char sigil = '&';
    if (e.type == YAML_SCALAR_EVENT) anchor = e.data.scalar.anchor;
    if (e.type == YAML_SEQUENCE_START_EVENT) anchor = e.data.sequence_start.anchor;
    if (e.type == YAML_MAPPING_START_EVENT) anchor = e.data.mapping_start.anchor;
    if (e.type == YAML_ALIAS_EVENT) anchor = e.data.alias.anchor, sigil = '*';
    // A block node without an anchor or alias needs neither check, so the common case avoids
    // looking up its byte.
    if (!in_flow && !anchor) return true;
    size_t at = byte_at(e.start_mark.index);
    // "?" right before a flow node begins a plain text, not a key.
    if (in_flow && at > 0 && at <= text_.size() && text_[at - 1] == '?')
      return error_text("a '?' joined to what follows it in a flow collection is read as a key indicator, not as "
                        "text (quote the text, or put a blank after the '?'), at " + mark_text(e.start_mark));
    if (!anchor) return true;
    const std::string_view name(reinterpret_cast<const char*>(anchor));
    // A tag may come first: "!t &a x".
    for (int property = 0; property < 2 && at < text_.size(); ++property) {
      if (text_[at] == sigil && text_.substr(at + 1, name.size()) == name) {
        const size_t after = at + 1 + name.size();
        // libyaml ends an anchor name at these characters, though YAML 1.2 lets them be part of
        // it: "&a:b x" would become the anchor a, with the rest read as something else.
        if (after < text_.size() && std::string_view(":?%@`").find(text_[after]) != std::string_view::npos)
          return error_text("the name '" + std::string(1, sigil) + std::string(name) + "' goes on with '" +
                            text_[after] + "', which the reader does not take in anchor names (only letters, "
                            "digits, '-' and '_'), at " + mark_text(e.start_mark));
        break;
      }
      // The first round may step over a tag and the blanks after it, and the second then looks at
      // the anchor. Anything else here ends the search without a fault.
      if (text_[at] != '!') break;
      while (at < text_.size() && std::string_view(" \t\r\n").find(text_[at]) == std::string_view::npos) ++at;
      while (at < text_.size() && std::string_view(" \t\r\n").find(text_[at]) != std::string_view::npos) ++at;
    }
    return true;
  }

  std::string_view text_;
  size_t bom_ = 0;
  // These two move together: cursor_byte_ is where character number cursor_index_ begins in text_.
  size_t cursor_index_ = 0;
  size_t cursor_byte_ = 0;
  Parser parser_;
  // One table for the whole document, holding the latest node under each name.
  std::unordered_map<std::string, Anchor> anchors_;
  size_t written_ = 0;
  size_t repeated_ = 0;
};

}  // namespace

Value resolve_yaml_plain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value::null();
  if (s == "true" || s == "True" || s == "TRUE") return Value::boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::boolean(false);
  const char first = s[0];
  // Every number, and .inf and .nan, starts with a digit, a sign or a dot, so other texts are
  // settled here without trying the number forms.
  if (!is_digit(first) && first != '-' && first != '+' && first != '.') return Value::string(s);
  bool negative = first == '-';
  std::string_view body = (first == '-' || first == '+') ? s.substr(1) : s;
  // Leading zeros do not mean octal: "017" is 17, while "0o17" is 15.
  if (all_of(body, is_digit)) return integer_value(negative, body, 10);
  // The prefixed forms take no sign, because the "0" must be the very first character: "0x1F" is
  // 31, but "-0x1F" stays a String.
  const std::string_view digits = s.size() > 2 && s[0] == '0' ? s.substr(2) : std::string_view();
  if (s.size() > 2 && s[1] == 'o' && all_of(digits, is_octal)) return integer_value(false, digits, 8);
  if (s.size() > 2 && s[1] == 'x' && all_of(digits, is_hex)) return integer_value(false, digits, 16);
  // Infinity is compared without its sign and .nan with it, so "-.inf" is Null while "-.nan" stays
  // a String.
  if (body == ".inf" || body == ".Inf" || body == ".INF") return Value::null();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value::null();
  if (float_syntax(s)) {
    std::string text(s);
    double f = std::strtod(text.c_str(), nullptr);
    // A well-formed number too large for a double, such as 1e999, becomes infinite in strtod and
    // so gives Null.
    return std::isfinite(f) ? Value::floating(f) : Value::null();
  }
  // Texts that merely start like numbers end here, such as "1.2.3", "12:30" or "2001-12-14".
  return Value::string(s);
}

Expected<Value> read_yaml_document(std::string_view text) {
  // A last line of blanks is an empty line, also without its line break; the scanner
  // drops it at the end of the input unless the break is there.
  const size_t last = text.find_last_of("\r\n") == std::string_view::npos ? 0 : text.find_last_of("\r\n") + 1;
  // A text that ends in a line break has `last` at its size and is left alone. The lengthened copy
  // is a temporary that lives until the whole return expression is done, so the Loader's view of
  // it holds throughout document().
  if (last < text.size() && text.find_first_not_of(" \t", last) == std::string_view::npos)
    return Loader(std::string(text) + "\n").document();
  return Loader(text).document();
}

}  // namespace vemo
