// The argument binder both engines call: its checks in order, its texts, and the
// parameters it hands to an engine's sink.
#include "runtime/arg_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

// Parameters written as "a", "b=" (with a default).
class TableParams final : public ParamList {
 public:
  // The base class takes its counts before `spec_` exists, because bases are initialised ahead of
  // members. That is why required_of is static and reads the constructor argument instead of the
  // member.
  explicit TableParams(std::vector<std::string> spec) : ParamList(spec.size(), required_of(spec)), spec_(spec) {}
  // The view points into `spec_`, so it is valid only while this object lives. "b=" gives "b".
  std::string_view name(size_t i) const override {
    std::string_view s = spec_[i];
    return s.ends_with('=') ? s.substr(0, s.size() - 1) : s;
  }
  bool has_default(size_t i) const override { return spec_[i].ends_with('='); }

 private:
  // Counts up to the last parameter without a default, not the number of such parameters. {"a",
  // "b=", "c="} gives 1, but {"a=", "b"} gives 2, since `a` stands before a required one; a list
  // with only defaults, or an empty one, gives 0.
  static size_t required_of(const std::vector<std::string>& spec) {
    size_t n = 0;
    for (size_t i = 0; i < spec.size(); ++i) {
      if (!spec[i].ends_with('=')) n = i + 1;
    }
    return n;
  }
  std::vector<std::string> spec_;
};

// Logs what the binder hands over; stops at parameter `stop_at`.
class Recorder final : public ArgumentSink {
 public:
  explicit Recorder(const ParamList& params, size_t stop_at) : params_(params), stop_at_(stop_at) {}
  void begin() override { log += "begin"; }
  // The parameter is logged before the answer is given, so the one that stops the binding still
  // shows up in the log, and nothing after it does.
  bool bind(size_t param, ArgSource source) override {
    log += " ";
    log += params_.name(param);
    switch (source.kind) {
      case ArgSource::Kind::Positional: log += ":pos"; break;
      // The number is the position among the names as the call wrote them, not the parameter's
      // index: names {"b", "a"} give `a` named1.
      case ArgSource::Kind::Named: log += ":named" + std::to_string(source.named); break;
      case ArgSource::Kind::Default: log += ":default"; break;
    }
    return param != stop_at_;
  }
  std::string log;

 private:
  // Held by reference, so the parameter table must outlive the recorder.
  const ParamList& params_;
  size_t stop_at_;
};

struct Row {
  const char* what;
  std::vector<std::string> params;
  size_t positional;
  std::vector<std::string_view> names;
  std::string want;  // the sink's log, then " | " and the failure text when there is one
  // No parameter has this index, so by default the sink accepts everything.
  size_t stop_at = SIZE_MAX;
};

// A failure text with no "begin" before it shows that the binder refused the call before touching
// the sink.
std::string bind(const Row& row) {
  TableParams params(row.params);
  Recorder sink(params, row.stop_at);
  CallArguments call{"f", row.positional, row.names};
  auto failed = bind_arguments(params, call, sink);
  return failed ? sink.log + " | " + *failed : sink.log;
}

TEST(ArgBinding, ChecksInOrderAndHandsEveryParameterOver) {
  // The rows fix which failure wins: bad or repeated names, then the count, then a name that
  // repeats a position, and last a missing argument. The count adds positions and names, so {"x"}
  // with one of each reports 2. A missing argument is found only during the walk: {"a", "b="} with
  // just `b` named passes the 1..2 count, then fails at `a` after "begin". A sink that stops is no
  // failure and yields no text.
  const Row rows[] = {
      {"positional only", {"a", "b"}, 2, {}, "begin a:pos b:pos"},
      {"positional, default, named", {"a", "b=", "c="}, 1, {"c"}, "begin a:pos b:default c:named0"},
      {"names in any order", {"a", "b"}, 0, {"b", "a"}, "begin a:named1 b:named0"},
      {"no parameters", {}, 0, {}, "begin"},
      {"an unknown name", {"a"}, 0, {"z"}, " | Unknown named argument 'z'"},
      {"a name twice", {"a", "b"}, 0, {"a", "a"}, " | Parameter 'a' was specified more than once by name"},
      {"names before the count", {"a"}, 3, {"z"}, " | Unknown named argument 'z'"},
      {"too many", {"a", "b"}, 3, {}, " | 'f' expects 2 argument(s), got 3"},
      {"too few of a range", {"a", "b=", "c="}, 0, {}, " | 'f' expects 1..3 argument(s), got 0"},
      {"a default before a required parameter", {"a=", "b"}, 0, {"b"}, " | 'f' expects 2 argument(s), got 1"},
      {"the count before the overlap", {"x"}, 1, {"x"}, " | 'f' expects 1 argument(s), got 2"},
      {"a name repeating a position", {"a", "b="}, 1, {"a"},
       " | Parameter 'a' was passed both positionally and by name"},
      {"several overlaps: the first as written", {"a", "b", "c", "d", "e"}, 2, {"c", "b", "a"},
       " | Parameter 'b' was passed both positionally and by name"},
      {"missing", {"a", "b="}, 0, {"b"}, "begin | 'f' is missing required argument 'a'"},
      {"missing after an earlier default", {"a=", "b", "c=", "d="}, 0, {"c", "d"},
       "begin a:default | 'f' is missing required argument 'b'"},
      {"the sink stops", {"a", "b=", "c="}, 1, {"c"}, "begin a:pos b:default", 1},
  };
  for (const Row& row : rows) EXPECT_EQ(bind(row), row.want) << row.what;
}

// More names than fit without allocating: the views and the matching grow past it.
TEST(ArgBinding, ManyNamedArguments) {
  std::vector<std::string> spec, texts;
  for (char c = 'a'; c <= 'l'; ++c) spec.emplace_back(1, c);
  texts = spec;
  CallNames names;
  // Added backwards, so `l` is name 0 and `a` is name 11; parameter i must therefore be matched to
  // name 11 - i.
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) names.add(*it);
  ASSERT_EQ(names.view().size(), 12u);
  EXPECT_EQ(names.view().front(), "l");
  EXPECT_EQ(names.view().back(), "a");

  TableParams params(spec);
  Recorder sink(params, SIZE_MAX);
  EXPECT_EQ(bind_arguments(params, CallArguments{"f", 0, names.view()}, sink), std::nullopt);
  EXPECT_EQ(sink.log, "begin a:named11 b:named10 c:named9 d:named8 e:named7 f:named6 g:named5 h:named4 i:named3 "
                      "j:named2 k:named1 l:named0");

  // The thirteenth name repeats `c`, and 13 arguments are also too many for 12 parameters; the
  // repeated name must be the one reported. The view is fetched again after the add.
  names.add("c");
  Recorder again(params, SIZE_MAX);
  EXPECT_EQ(bind_arguments(params, CallArguments{"f", 0, names.view()}, again),
            "Parameter 'c' was specified more than once by name");
}

}  // namespace
}  // namespace vemo
