#include "runtime/value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/outcome.h"
#include "runtime/shared_cell.h"
#include "runtime/task_state.h"
#include "runtime/thread_state.h"
#include "runtime/value_helpers.h"
#include "runtime/value_text.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

TEST(Value, TypeNamesInTagOrder) {
  const char* want[] = {"null",     "bool",    "int",    "float",  "decimal", "string",   "bytes",
                        "list",     "list",    "map",    "struct", "function", "native_function",
                        "task",     "channel", "module", "stream", "cell",    "function", "secret"};
  for (int t = 0; t < kTagCount; ++t) EXPECT_EQ(type_name(static_cast<Tag>(t)), want[t]) << t;
  EXPECT_EQ(type_name(R(0, 3)), "list");
  EXPECT_EQ(type_name(make_native_fn("len", nullptr, 1, false)), "native_function");
}

TEST(Value, Truthiness) {
  struct Case {
    Value v;
    bool want;
  } cases[] = {
      {N(), false},          {B(true), true},     {B(false), false},   {I(0), false},
      {I(-3), true},         {F(0.0), false},     {F(-0.0), false},    {F(NAN), true},
      {D("0.00"), false},    {D("0.01"), true},   {S(""), false},      {S("a"), true},
      {Bytes(""), false},    {L({}), false},      {L({N()}), true},    {R(5, 5), false},
      {R(5, 3), false},      {R(0, 1), true},     {M({}), false},      {M({{"a", N()}}), true},
      {St("Empty", {}), true}, {Value::secret(B(false)), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_truthy(c.v), c.want) << debug_value(c.v);
}

TEST(Value, ScalarsAndRangesStayInline) {
  EXPECT_EQ(sizeof(Value), 16u);
  EXPECT_FALSE(I(1).is_heap());
  EXPECT_FALSE(D("79228162514264337593543950335").is_heap());
  EXPECT_EQ(D("-1.50").as_decimal().to_string(), "-1.50");
  Value r = R(-5, 7);
  EXPECT_FALSE(r.is_heap());
  EXPECT_EQ(r.range_start(), -5);
  EXPECT_EQ(r.range_count(), 12);
}

// Every range value counts its Ints without overflow, inline or on the heap; one of
// more Ints than the largest Int counts is refused, never cut short.
TEST(Value, RangesCountTheirIntsWithoutOverflow) {
  constexpr int64_t kInline = int64_t{1} << 48;
  const std::string too_many = " has more values than an Int can count";
  struct Case {
    int64_t start, end;
    bool inclusive;
    int64_t count;
    std::string error;
  } cases[] = {
      {7, -5, false, 0, ""},
      {5, 2, false, 0, ""},
      {5, 4, true, 0, ""},
      {5, 5, true, 1, ""},
      {INT64_MAX - 2, INT64_MAX, true, 3, ""},
      {INT64_MAX, INT64_MAX, true, 1, ""},
      {INT64_MAX, INT64_MAX, false, 0, ""},
      {0, INT64_MAX, false, INT64_MAX, ""},
      {INT64_MIN, -1, false, INT64_MAX, ""},
      {0, kInline - 1, false, kInline - 1, ""},
      {0, kInline, false, kInline, ""},
      {5, 5 - kInline, false, 0, ""},
      {0, INT64_MAX, true, 0, "range 0..=9223372036854775807" + too_many},
      {-1, INT64_MAX, false, 0, "range -1..9223372036854775807" + too_many},
      {INT64_MIN, -1, true, 0, "range -9223372036854775808..=-1" + too_many},
      {INT64_MIN, INT64_MAX, true, 0, "range -9223372036854775808..=9223372036854775807" + too_many},
  };
  for (const auto& c : cases) {
    auto made = make_range_value(I(c.start), I(c.end), c.inclusive);
    const std::string form = std::to_string(c.start) + (c.inclusive ? "..=" : "..") + std::to_string(c.end);
    if (!c.error.empty()) {
      ASSERT_FALSE(made.ok()) << form;
      EXPECT_EQ(made.error(), c.error);
      continue;
    }
    ASSERT_TRUE(made.ok()) << form << ": " << made.error();
    Value copy = *made;
    EXPECT_EQ(copy.range_start(), c.start) << form;
    EXPECT_EQ(copy.range_count(), c.count) << form;
    EXPECT_EQ(copy.is_heap(), c.count >= kInline) << form;
  }
  EXPECT_EQ(make_range_value(S("a"), I(1), false).error(), "Range bounds must be integers, got string and int");
}

TEST(Value, RangesNameTheirBoundsAndPlaceTheirInts) {
  Value top = *make_range_value(I(INT64_MAX - 1), I(INT64_MAX), true);
  EXPECT_EQ(range_span_text(top), "9223372036854775806..=9223372036854775807");
  EXPECT_EQ(debug_value(top), "Range(9223372036854775806..=9223372036854775807)");
  EXPECT_EQ(range_span_text(R(-3, 4)), "-3..4");
  EXPECT_EQ(range_span_text(R(5, 2)), "5..5");
  EXPECT_EQ(range_position(top, INT64_MAX), 1);
  EXPECT_EQ(range_position(top, INT64_MAX - 2), -1);
  Value low = R(INT64_MIN, -1);
  EXPECT_EQ(range_position(low, -2), INT64_MAX - 1);
  EXPECT_EQ(range_position(low, -1), -1);
  EXPECT_EQ(range_position(low, INT64_MAX), -1);
}

TEST(Value, RangeToList) {
  auto small = range_to_list(R(2, 5));
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(display_value(*small), "[2, 3, 4]");
  auto reversed = range_to_list(R(5, 2));
  ASSERT_TRUE(reversed.ok());
  EXPECT_TRUE(reversed->as_list().empty());
  auto same = range_to_list(S("text"));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->as_string(), "text");

  auto at_limit = range_to_list(R(0, 10'000'000));
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->as_list().size(), 10'000'000u);
  EXPECT_EQ(at_limit->as_list().back().as_int(), 9'999'999);

  auto over = range_to_list(R(0, 10'000'001));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(),
            "range 0..10000001 is too large to turn into a list (10000001 elements, max 10000000) - "
            "iterate it instead: a `for` loop or a range-aware builtin like `sum` or `count` streams "
            "it without building the list");
}

TEST(Value, CopyOnWrite) {
  Value a = L({I(1), I(2)});
  Value b = a;
  EXPECT_TRUE(a.shares_payload_with(b));
  b.list_mut().push_back(I(3));
  EXPECT_EQ(display_value(a), "[1, 2]");
  EXPECT_EQ(display_value(b), "[1, 2, 3]");
  EXPECT_FALSE(a.shares_payload_with(b));

  // The only holder writes in place.
  b.list_mut().reserve(16);
  const HeapObject* payload = b.heap_object();
  b.list_mut().push_back(I(4));
  EXPECT_EQ(b.heap_object(), payload);

  Value m = M({{"k", I(1)}});
  Value m2 = m;
  m2.map_mut().set("k", I(2));
  EXPECT_EQ(display_value(m), "{k: 1}");
  EXPECT_EQ(display_value(m2), "{k: 2}");

  Value s = St("P", {{"x", I(1)}});
  Value s2 = s;
  s2.struct_mut().fields.set("x", I(9));
  EXPECT_EQ(display_value(s), "P{x: 1}");
  EXPECT_EQ(display_value(s2), "P{x: 9}");

  Value t = S("ab");
  Value t2 = t;
  t2.string_append("c");
  EXPECT_EQ(t.as_string(), "ab");
  EXPECT_EQ(t2.as_string(), "abc");
}

// Past 2 MB a list being appended to moves to a buffer of its own: every item moves with
// it, and a value it shares with another holder stays shared, neither copied nor lost.
TEST(ValueList, AppendingPastTheHugePageSizeKeepsEveryItem) {
  Value shared = S("a text long enough to live on the heap");
  std::vector<Value> items;
  const size_t n = 3 * (size_t{2} << 20) / sizeof(Value) + 5;
  for (size_t i = 0; i < n; ++i) {
    push_list_item(items, i % 1000 == 0 ? Value(shared) : I(static_cast<int64_t>(i)));
  }
  ASSERT_EQ(items.size(), n);
  EXPECT_GE(items.capacity(), n);
  for (size_t i = 0; i < n; ++i) {
    if (i % 1000 == 0) {
      ASSERT_TRUE(items[i].shares_payload_with(shared)) << i;
    } else {
      ASSERT_EQ(items[i].as_int(), static_cast<int64_t>(i)) << i;
    }
  }
  EXPECT_FALSE(shared.is_unique());
  items.clear();
  EXPECT_TRUE(shared.is_unique());
  EXPECT_EQ(shared.as_string(), "a text long enough to live on the heap");
}

// A string's text lives in its payload's own block: every way of making or growing one
// keeps the text, its size and the NUL after it.
TEST(ValueString, MadeAtEveryLengthAroundTheShortLimit) {
  // The last two are past the size whose block is put on huge pages.
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{14}, size_t{15}, size_t{16}, size_t{17},
                   size_t{31}, size_t{32}, size_t{33}, size_t{100}, size_t{5000}, (size_t{4} << 20) + 3,
                   size_t{9} << 20}) {
    std::string want;
    for (size_t i = 0; i < n; ++i) want.push_back(static_cast<char>('a' + i % 26));
    Value v = Value::string(want);
    EXPECT_EQ(v.as_string(), want) << n;
    EXPECT_EQ(v.as_string().data()[n], '\0') << n;

    char* w = nullptr;
    Value filled = Value::string_to_fill(n, &w);
    if (n > 0) std::memcpy(w, want.data(), n);
    EXPECT_EQ(filled.as_string(), want) << n;
    EXPECT_EQ(filled.as_string().data()[n], '\0') << n;
  }
  // Embedded NULs are text like any other byte.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(Value::string(with_nul).as_string(), with_nul);
}

TEST(ValueString, AppendGrowsTheOnlyHolderAndCopiesAShared) {
  Value s = Value::string("start");
  std::string want = "start";
  for (int i = 0; i < 2000; ++i) {
    const std::string part = std::to_string(i) + (i % 7 == 0 ? std::string(40, 'x') : ",");
    s.string_append(part);
    want += part;
    ASSERT_EQ(s.as_string(), want) << i;
    ASSERT_EQ(s.as_string().data()[want.size()], '\0') << i;
  }
  EXPECT_TRUE(s.is_unique());

  Value held = s;
  s.string_append("!");
  EXPECT_EQ(held.as_string(), want);
  EXPECT_EQ(s.as_string(), want + "!");
  EXPECT_FALSE(s.shares_payload_with(held));
  EXPECT_TRUE(held.is_unique());

  Value empty = Value::string("");
  empty.string_append("");
  EXPECT_EQ(empty.as_string(), "");
  empty.string_append("x");
  EXPECT_EQ(empty.as_string(), "x");
}

// The appended text may be the string's own, whether it fits the room left or the block
// has to move, and whether the payload is shared or not.
TEST(ValueString, AppendOfItsOwnText) {
  for (bool shared : {false, true}) {
    Value s = Value::string("ab");
    std::string want = "ab";
    for (int i = 0; i < 12; ++i) {
      Value other = shared ? s : Value();
      s.string_append(s.as_string());
      want += want;
      ASSERT_EQ(s.as_string(), want) << shared << " " << i;
      if (shared) EXPECT_EQ(other.as_string().size() * 2, want.size());
      // A tail of its own text, after the block has room to spare.
      s.string_append(s.as_string().substr(s.as_string().size() - 3));
      want += want.substr(want.size() - 3);
      ASSERT_EQ(s.as_string(), want) << shared << " " << i;
    }
  }
}

// A prefix goes in place only into a text held once whose block has room for it.
// Writes every length exactly, short ones included, and nothing past the text.
TEST(ValueString, PutTextExactWritesNoMoreThanTheText) {
  for (size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('A' + i));
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    char* end = put_text_exact(buf + 3, text);
    EXPECT_EQ(end, buf + 3 + n) << n;
    EXPECT_EQ(std::string(buf + 3, n), text) << n;
    EXPECT_EQ(std::string(buf, 3), "###") << n;
    EXPECT_EQ(std::string(buf + 3 + n, sizeof buf - 3 - n), std::string(sizeof buf - 3 - n, '#')) << n;
  }
}

TEST(ValueString, PrependInPlaceOnlyWhenHeldOnceWithRoom) {
  Value s = Value::string("42");
  const char* text = s.as_string().data();
  ASSERT_TRUE(s.string_prepend_in_place("k"));
  EXPECT_EQ(s.as_string(), "k42");
  EXPECT_EQ(s.as_string().data(), text);
  EXPECT_EQ(s.as_string().data()[3], '\0');

  Value held = s;
  EXPECT_FALSE(s.string_prepend_in_place("x"));
  EXPECT_EQ(held.as_string(), "k42");

  Value full = Value::string(std::string(15, 'a'));
  EXPECT_FALSE(full.string_prepend_in_place(std::string(200, 'b')));
  EXPECT_EQ(full.as_string(), std::string(15, 'a'));
  ASSERT_TRUE(full.string_prepend_in_place(""));
  EXPECT_EQ(full.as_string(), std::string(15, 'a'));
}

// The order of a struct's fields is the order they were given in; a write keeps a
// field's place, a new field goes last and a removal closes the gap.
TEST(StructFields, KeepsTheOrderFieldsWereGivenIn) {
  auto keys = [](const StructFields& f) {
    std::string out;
    for (const auto& e : f) out += e.key + "=" + display_value(e.value) + " ";
    return out;
  };
  StructFields f(fields({{"b", I(1)}, {"a", I(2)}}));
  EXPECT_EQ(keys(f), "b=1 a=2 ");
  f.set("b", I(3));
  f.slot("c") = I(4);
  f.append("d", I(5));
  EXPECT_EQ(keys(f), "b=3 a=2 c=4 d=5 ");
  EXPECT_EQ(f.slot("a").as_int(), 2);
  EXPECT_EQ(f.size(), 4u);
  EXPECT_TRUE(f.erase("a"));
  EXPECT_FALSE(f.erase("a"));
  EXPECT_EQ(keys(f), "b=3 c=4 d=5 ");
  EXPECT_EQ(f.find("a"), nullptr);
  ASSERT_NE(f.find("d"), nullptr);
  EXPECT_EQ(f.find("d")->as_int(), 5);
  // Sorted bytewise, as a map's keys are.
  StructFields g;
  for (const char* k : {"b", "B", "ab", "a", "\xc3\xa9"}) g.append(k, N());
  std::string sorted;
  for (const auto* e : g.sorted_entries()) sorted += e->key + " ";
  EXPECT_EQ(sorted, "B a ab b \xc3\xa9 ");
}

// One shape per type name and list of names, in order; a change to the keys drops it, a
// change to a value or a copy keeps it, and the array a move leaves behind has none.
TEST(StructFields, AShapeHoldsWhileTheKeysDo) {
  const StructShape* p = intern_struct_shape("P", {"x", "y"});
  EXPECT_EQ(intern_struct_shape("P", {"x", "y"}), p);
  EXPECT_NE(intern_struct_shape("P", {"y", "x"}), p);
  EXPECT_NE(intern_struct_shape("Q", {"x", "y"}), p);
  EXPECT_NE(intern_struct_shape("P", {"x"}), p);
  EXPECT_EQ(p->type_name, "P");
  EXPECT_EQ(p->field_names, (std::vector<std::string>{"x", "y"}));

  auto shaped = [&] {
    StructFields f;
    f.append("x", I(1));
    f.append("y", I(2));
    f.set_shape(p);
    return f;
  };
  using Change = void (*)(StructFields&);
  const std::vector<std::pair<const char*, Change>> drops = {
      {"set of a new key", [](StructFields& f) { f.set("z", I(0)); }},
      {"slot of a new key", [](StructFields& f) { f.slot("z"); }},
      {"append", [](StructFields& f) { f.append("z", I(0)); }},
      {"erase", [](StructFields& f) { f.erase("x"); }},
      {"clear", [](StructFields& f) { f.clear(); }},
  };
  for (const auto& [what, change] : drops) {
    StructFields f = shaped();
    ASSERT_EQ(f.shape(), p) << what;
    change(f);
    EXPECT_EQ(f.shape(), nullptr) << what;
  }
  const std::vector<std::pair<const char*, Change>> keeps = {
      {"set of a key it has", [](StructFields& f) { f.set("x", I(5)); }},
      {"slot of a key it has", [](StructFields& f) { f.slot("y") = I(6); }},
      {"write of a value", [](StructFields& f) { f.value_at(0) = S("text"); }},
      {"erase of a key it lacks", [](StructFields& f) { f.erase("z"); }},
  };
  for (const auto& [what, change] : keeps) {
    StructFields f = shaped();
    change(f);
    EXPECT_EQ(f.shape(), p) << what;
  }
  StructFields from = shaped();
  StructFields copy = from;
  EXPECT_EQ(copy.shape(), p);
  StructFields moved = std::move(from);
  EXPECT_EQ(moved.shape(), p);
  EXPECT_EQ(from.shape(), nullptr);  // NOLINT(bugprone-use-after-move): what a move leaves
  StructFields assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.shape(), p);
  EXPECT_EQ(moved.shape(), nullptr);  // NOLINT(bugprone-use-after-move)
}

// A struct of a shape made again from the one this thread freed has only its new values;
// a struct made without a shape from that object has none of the old keys.
TEST(StructFields, AReusedStructKeepsNoOldValue) {
  const StructShape* p = intern_struct_shape("ReusedP", {"a", "b"});
  // Empties this thread's store of freed structs, so that the one freed below is kept.
  std::vector<Value> held;
  for (int i = 0; i < 64; ++i) held.push_back(Value::adopt(Tag::Struct, new_struct_obj()));
  {
    StructObj* obj = new_struct_obj();
    obj->name = "ReusedP";
    obj->fields.append("a", S("a text long enough to live on the heap"));
    obj->fields.append("b", I(2));
    obj->fields.set_shape(p);
    Value v = Value::adopt(Tag::Struct, obj);
  }
  StructObj* again = reuse_struct_obj(p);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->name, "ReusedP");
  ASSERT_EQ(again->fields.size(), 2u);
  EXPECT_EQ(again->fields.entry_at(0).key, "a");
  EXPECT_TRUE(again->fields.entry_at(0).value.is_null());
  EXPECT_TRUE(again->fields.entry_at(1).value.is_null());
  EXPECT_EQ(again->fields.shape(), p);
  again->fields.value_at(0) = I(7);
  { Value v = Value::adopt(Tag::Struct, again); }
  EXPECT_EQ(reuse_struct_obj(intern_struct_shape("ReusedP", {"b", "a"})), nullptr);
  StructObj* plain = new_struct_obj();
  EXPECT_TRUE(plain->fields.empty());
  EXPECT_EQ(plain->fields.shape(), nullptr);
  Value done = Value::adopt(Tag::Struct, plain);
}

// A struct's fields may outnumber any scan's shortcut.
TEST(StructFields, FindsEveryFieldOfAWideStruct) {
  StructFields f;
  for (int i = 0; i < 40; ++i) f.append("field" + std::to_string(i), I(i));
  for (int i = 0; i < 40; ++i) {
    const Value* v = f.find("field" + std::to_string(i));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(v->as_int(), i);
  }
  EXPECT_EQ(f.find("field40"), nullptr);
}

// Asserts nothing: a free that recursed would overflow the stack, which the sanitizers
// report with the frame that did it.
TEST(Value, MillionDeepListIsFreedWithoutRecursionRunsCleanUnderTheSanitizers) {
  Value v = L({});
  for (int i = 0; i < 1'000'000; ++i) v = Value::list({std::move(v)});
  v = N();
}

TEST(Value, SharedAcrossThreadsKeepsCounts) {
  Value shared = L({S("x"), I(1)});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        Value copy = shared;
        copy.list_mut().push_back(I(i));  // copies: never writes the shared payload
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(shared.is_unique());
  EXPECT_EQ(display_value(shared), "[x, 1]");
}

TEST(ValueString, SharedAcrossThreadsStaysAsItWas) {
  const std::string text(40, 's');
  Value shared = Value::string(text);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, &text, t] {
      for (int i = 0; i < 5000; ++i) {
        Value copy = shared;
        copy.string_append(std::to_string(t));  // copies: never writes the shared text
        if (copy.as_string() != text + std::to_string(t)) ADD_FAILURE() << copy.as_string();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(shared.is_unique());
  EXPECT_EQ(shared.as_string(), text);
}

Value make_stream() { return Value::adopt(Tag::StreamingResult, new StreamingState); }

TEST(Value, ForceValueWaitsForTheFinalResult) {
  Value stream = make_stream();
  std::thread writer([stream] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StreamingState& s = stream.as_stream();
    {
      std::lock_guard lock(s.lock);
      s.final_result = Expected<Value>(S("answer"));
      s.done = true;
    }
    s.changed.notify_all();
  });
  auto v = force_value(stream);
  writer.join();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_string(), "answer");

  Value failed = make_stream();
  failed.as_stream().final_result = Expected<Value>(error_text("provider failed"));
  auto e = force_value(failed);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "provider failed");

  auto plain = force_value(I(4));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->as_int(), 4);
}

TEST(Value, ForceValueLeavesACancelledWaitQuickly) {
  Value stream = make_stream();
  auto token = std::make_shared<std::atomic<bool>>(false);
  current_cancel_token() = token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    token->store(true);
  });
  auto start = std::chrono::steady_clock::now();
  auto v = force_value(stream);
  auto waited = std::chrono::steady_clock::now() - start;
  canceller.join();
  current_cancel_token() = nullptr;
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "task was cancelled");
  EXPECT_TRUE(take_cancel_marker(v.error()));
  EXPECT_LT(waited, std::chrono::milliseconds(500));
}

TEST(Value, CellReadsAndSwaps) {
  Value c = make_cell(I(1));
  Value copy = c;
  copy.as_cell().set(I(2));
  EXPECT_EQ(c.as_cell().get().as_int(), 2);
  EXPECT_EQ(c.as_cell().swap(I(3)).as_int(), 2);
  EXPECT_EQ(copy.as_cell().get().as_int(), 3);
}

}  // namespace
}  // namespace vemo
