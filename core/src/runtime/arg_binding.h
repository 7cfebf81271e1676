// Binding a call's arguments to the callee's parameters, for both engines: positional
// arguments fill the first parameters, each named one the parameter of its name, and
// every parameter left over needs a default. Tree-walker closures and compiled
// functions run the same checks in the same order and fail with the same texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// "'{name}' expects {max} argument(s), got {given}", or "{min}..{max}" when they differ.
std::string arity_error_text(std::string_view name, size_t minimum, size_t maximum, size_t given);
std::string missing_argument_text(std::string_view function, std::string_view parameter);

// A callee's parameters as the binder reads them.
class ParamList {
 public:
  // `required`: one more than the index of the last parameter without a default, so a
  // default before a parameter without one does not make it optional.
  ParamList(size_t count, size_t required) : count_(count), required_(required) {}
  size_t count() const { return count_; }
  size_t required() const { return required_; }
  virtual std::string_view name(size_t i) const = 0;
  virtual bool has_default(size_t i) const = 0;

 protected:
  ~ParamList() = default;

 private:
  size_t count_;
  size_t required_;
};

// Where a parameter's value comes from.
struct ArgSource {
  enum class Kind : uint8_t { Positional, Named, Default };
  Kind kind = Kind::Positional;
  size_t named = 0;  // Named: the argument's index in call order
};

// Receives the parameters in declaration order once the call's names and count have
// passed. An engine binds values its own way: the tree-walker defines variables and runs
// the defaults once all are defined, the machine fills stack slots and leaves defaults
// to the compiled code.
class ArgumentSink {
 public:
  // Runs once, before the first parameter, when the checks of names and count passed.
  virtual void begin() {}
  // False stops the binding; the sink keeps its own reason.
  virtual bool bind(size_t param, ArgSource source) = 0;

 protected:
  ~ArgumentSink() = default;
};

// The names of a call's named arguments as views of the engine's own texts; a call
// with a few of them allocates nothing.
class CallNames {
 public:
  void add(std::string_view name) {
    if (heap_.empty() && size_ < kInline) {
      inline_[size_++] = name;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + static_cast<ptrdiff_t>(size_));
    heap_.push_back(name);
  }
  std::span<const std::string_view> view() const {
    if (heap_.empty()) return {inline_.data(), size_};
    return heap_;
  }

 private:
  static constexpr size_t kInline = 8;
  std::array<std::string_view, kInline> inline_;
  size_t size_ = 0;
  std::vector<std::string_view> heap_;
};

struct CallArguments {
  std::string_view function;  // named in the count and missing-argument texts
  size_t positional = 0;
  std::span<const std::string_view> names;  // named arguments, in call order
};

// Checks each name in call order (unknown, named twice), then the count, then names
// that repeat a positional argument (the first such name as written), and hands every
// parameter to `sink`; a parameter with no argument and no default fails. The failure text, or nothing when every
// parameter is bound or the sink stopped.
std::optional<std::string> bind_arguments(const ParamList& params, const CallArguments& call, ArgumentSink& sink);

}  // namespace vemo
