// Output, conversion and element access.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "builtin_harness.h"
#include "runtime/builtins/stdout.h"
#include "runtime/caps.h"
#include "tree/evaluator.h"
#include "runtime/outcome.h"

namespace vemo {
namespace {
using namespace test;

// Text is trimmed before it is parsed, including Unicode spaces such as the no-break space, but
// spaces or underscores between digits are errors. A secret is always true for `bool`, even around
// false, so the test doesn't reveal its content. `string` gives the display text, where 2.0 is
// "2", unlike the typed form the harness shows for a Float.
TEST(Conversions, Table) {
  Builtins b;
  // Out of range numbers depend on their source: a finite Float is clamped, so 1e300 becomes
  // INT64_MAX, while a Decimal or a string is an error. The fraction is cut off toward zero before
  // the range check, so the Decimal -9223372036854775808.9 still fits. In the case with Unicode
  // spaces the literal is split before the 7, because a hex escape would otherwise take that digit
  // as its own. The range 250..256 gives six bytes, as 256 is the excluded end.
  run_table(b, {
      {"bool", {F(0.0)}, "false"},
      {"bool", {F(-0.0)}, "false"},
      {"bool", {F(NAN)}, "true"},
      {"bool", {S("")}, "false"},
      {"bool", {S(" ")}, "true"},
      {"bool", {R(5, 5)}, "false"},
      {"bool", {D("0.00")}, "false"},
      {"bool", {Value::secret(B(false))}, "true"},
      {"bool", {}, "error: bool needs at least 1 argument(s)"},

      {"int", {F(3.99)}, "3"},
      {"int", {F(-3.99)}, "-3"},
      {"int", {F(1e300)}, "9223372036854775807"},
      {"int", {F(-1e300)}, "-9223372036854775808"},
      {"int", {F(INFINITY)}, "error: Can't convert inf to int (not a finite number)"},
      {"int", {F(NAN)}, "error: Can't convert NaN to int (not a finite number)"},
      {"int", {S(" 42\t")}, "42"},
      {"int", {S("\xe2\x80\x83" "7\xc2\xa0")}, "7"},
      {"int", {S("+7")}, "7"},
      {"int", {S("-9223372036854775808")}, "-9223372036854775808"},
      {"int", {S("4_2")}, "error: Can't convert to int: invalid digit found in string"},
      {"int", {S("-")}, "error: Can't convert to int: invalid digit found in string"},
      {"int", {S("1 2")}, "error: Can't convert to int: invalid digit found in string"},
      {"int", {S("  ")}, "error: Can't convert to int: cannot parse integer from empty string"},
      {"int", {S("9223372036854775808")}, "error: Can't convert to int: number too large to fit in target type"},
      {"int", {S("-9223372036854775809")}, "error: Can't convert to int: number too small to fit in target type"},
      {"int", {D("-2.7")}, "-2"},
      {"int", {D("-9223372036854775808.9")}, "-9223372036854775808"},
      {"int", {D("9223372036854775808.5")}, "error: int: 9223372036854775808 does not fit in an int"},
      {"int", {B(true)}, "1"},
      {"int", {N()}, "error: Can't convert null to int"},

      {"float", {S("1e3")}, "1000.0"},
      {"float", {S(" .5 ")}, "0.5"},
      {"float", {S("INF")}, "inf"},
      {"float", {S("-Infinity")}, "-inf"},
      {"float", {S("1e999")}, "inf"},
      {"float", {S("1e-999")}, "0.0"},
      {"float", {S("abc")}, "error: Can't convert to float: invalid float literal"},
      {"float", {S("1e")}, "error: Can't convert to float: invalid float literal"},
      {"float", {S("0x10")}, "error: Can't convert to float: invalid float literal"},
      {"float", {S("")}, "error: Can't convert to float: cannot parse float from empty string"},
      {"float", {I(3)}, "3.0"},
      {"float", {B(true)}, "error: Can't convert bool to float"},
      {"float", {D("1.5")}, "error: Can't convert decimal to float"},

      {"decimal", {F(0.1)}, "error: decimal(float) is lossy; pass a string, e.g. decimal(\"0.1\"), to keep the exact value"},
      {"decimal", {S(" 1.50 ")}, "1.50d"},
      {"decimal", {I(INT64_MIN)}, "-9223372036854775808d"},
      {"decimal", {S("")}, "error: Can't convert to decimal: Invalid decimal: empty"},
      {"decimal", {S("1.2.3")}, "error: Can't convert to decimal: Invalid decimal: '1.2.3'"},
      {"decimal", {L({})}, "error: Can't convert list to decimal"},

      {"string", {N()}, "\"null\""},
      {"string", {F(2.0)}, "\"2\""},
      {"string", {Value::secret(S("pw"))}, "\"[secret]\""},
      {"string", {L({S("a"), I(1)})}, "\"[a, 1]\""},
      {"string", {Bytes("h\xc3\xa9")}, "\"h\xc3\xa9\""},
      {"string", {Bytes("\xff")}, "error: string: these bytes aren't valid UTF-8 - use string.from_utf8_lossy(b) for replacement chars, or keep working with bytes"},

      {"bytes", {S("AB")}, "b\"AB\""},
      {"bytes", {L({I(1), I(256)})}, "error: bytes: list elements must be integers 0..=255 (got 256)"},
      {"bytes", {L({I(-1)})}, "error: bytes: list elements must be integers 0..=255 (got -1)"},
      {"bytes", {L({S("a")})}, "error: bytes: list elements must be integers 0..=255 (got a)"},
      {"bytes", {R(250, 256)}, "b\"\\xfa\\xfb\\xfc\\xfd\\xfe\\xff\""},
      {"bytes", {L({})}, "b\"\""},
      {"bytes", {N()}, "error: Can't convert null to bytes - use a string or a list of integers 0..=255"},

      {"list", {Bytes("AB")}, "[65, 66]"},
      {"list", {R(0, 3)}, "[0, 1, 2]"},
      {"list", {S("ab")}, "error: Can't convert string to a list - list() supports bytes, list, and range (for a string use chars())"},
  });
}

TEST(Conversions, ListOfAHugeRangeIsRefusedByTheRangeLimit) {
  Builtins b;
  // `list` has a fixed limit of 10000000 elements, apart from the memory check behind the "does
  // not fit in memory" errors. Twice that many are refused here, while `sum` accepts the very same
  // range because it builds no list.
  EXPECT_EQ(b.run("list", {R(0, 20000000)}),
            "error: range 0..20000000 is too large to turn into a list (20000000 elements, max 10000000) - iterate "
            "it instead: a `for` loop or a range-aware builtin like `sum` or `count` streams it without building "
            "the list");
}

// A text's bytes are copied out of its block, whether other values hold the text or not;
// the text itself stays as it was.
TEST(Conversions, BytesOfATextHeldOnceOrShared) {
  Builtins b;
  const std::string want = "some text long enough to need a block of its own";
  for (bool shared : {false, true}) {
    Value text = S(want.c_str());
    // In the shared round this second holder keeps the text alive and must still read the same
    // after the call.
    Value other = shared ? text : Value();
    // The text is moved in, so in the unshared round the argument slot is its only holder. A copy
    // here would make both rounds shared.
    std::vector<Value> args{std::move(text)};
    auto r = b.fn("bytes").as_native().func(args.data(), 1, b.scope);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->as_bytes(), want) << shared;
    if (shared) EXPECT_EQ(other.as_string(), want);
  }
}

// `len` counts characters for a string and bytes for bytes, so the same text gives 5 and 6. `get`
// answers null for a missing element, for an index of the wrong type and for a value it can't
// index, while `pop` and `push` report an error for anything but a list or range. `pop` returns
// the list without its last element, not the element itself.
TEST(Access, Table) {
  Builtins b;
  Value m = M({{"a", I(1)}});
  // Negative indexes count from the end: -1 in 10..20 is 19. The inclusive range 1 to INT64_MAX
  // has INT64_MAX elements, so index -INT64_MAX reaches the first one, and INT64_MIN lies one step
  // before it and gives null. INT64_MIN can't be negated in 64 bits, so the index has to be worked
  // out without doing that.
  run_table(b, {
      {"len", {S("h\xc3\xa9llo")}, "5"},
      {"len", {Bytes("h\xc3\xa9llo")}, "6"},
      {"len", {R(5, 1)}, "0"},
      {"len", {R(-3, 3)}, "6"},
      {"len", {m}, "1"},
      {"len", {N()}, "error: Can't get length of null"},
      {"len", {St("P", {})}, "error: Can't get length of struct"},
      {"len", {}, "error: len needs at least 1 argument(s)"},

      {"get", {S("h\xc3\xa9llo"), I(1)}, "\"\xc3\xa9\""},
      {"get", {S("abc"), I(-1)}, "\"c\""},
      {"get", {S("abc"), I(3)}, "null"},
      {"get", {S("abc"), I(-4)}, "null"},
      {"get", {L({I(1), I(2)}), S("0")}, "null"},
      {"get", {L({I(1), I(2)}), I(-2)}, "1"},
      {"get", {L({I(1), I(2)}), F(0.0)}, "null"},
      {"get", {R(10, 20), I(3)}, "13"},
      {"get", {R(10, 20), I(-1)}, "19"},
      {"get", {R(10, 20), I(10)}, "null"},
      {"get", {RI(1, INT64_MAX), I(-1)}, "9223372036854775807"},
      {"get", {RI(1, INT64_MAX), I(-INT64_MAX)}, "1"},
      {"get", {RI(1, INT64_MAX), I(INT64_MIN)}, "null"},
      {"get", {m, S("b")}, "null"},
      {"get", {m, S("a")}, "1"},
      {"get", {m, I(0)}, "null"},
      {"get", {St("P", {{"x", I(2)}}), S("x")}, "2"},
      {"get", {Bytes("ab"), I(0)}, "null"},

      {"pop", {L({I(1), I(2), I(3)})}, "[1, 2]"},
      {"pop", {L({})}, "[]"},
      {"pop", {R(0, 3)}, "[0, 1]"},
      {"pop", {S("a")}, "error: pop needs a list, got string"},
      {"pop", {}, "error: pop needs at least 1 argument(s)"},
      {"push", {R(1, 3), I(9)}, "[1, 2, 9]"},
      {"push", {S("a"), I(1)}, "error: push needs a list, got string"},
      {"push", {R(0, 1)}, "error: push needs at least 2 argument(s)"},
      {"push", {}, "error: push needs at least 2 argument(s)"},
  });
}

TEST(Access, PushCopiesASharedListAndExtendsAnUnsharedOne) {
  Builtins b;
  Value xs = L({I(1)});
  // A second holder makes the list shared, so `push` has to build a new one.
  Value keep = xs;
  auto pushed = b.call("push", {xs, I(2)});
  ASSERT_TRUE(pushed);
  EXPECT_EQ(show(keep), "[1]");
  EXPECT_EQ(show(*pushed), "[1, 2]");

  // Here the slot is the only holder, so the same storage comes back with the new element and the
  // slot is left null.
  std::vector<Value> args{L({I(1)}), I(2)};
  const void* payload = args[0].heap_object();
  auto in_place = b.fn("push").as_native().func(args.data(), 2, b.scope);
  ASSERT_TRUE(in_place);
  EXPECT_EQ(in_place->heap_object(), payload);
  EXPECT_TRUE(args[0].is_null());
}

TEST(Access, FailedPushLeavesItsArgumentsToTheCaller) {
  Builtins b;
  // The first argument is wrong and the second is a heap value, which would be lost if `push`
  // moved it out before checking the first.
  std::vector<Value> args{S("not a list"), L({I(1)})};
  auto r = b.fn("push").as_native().func(args.data(), 2, b.scope);
  EXPECT_FALSE(r);
  EXPECT_EQ(show(args[1]), "[1]");
}

// Collects what a body writes to standard output, so that tests can compare it as one string.
class OutputTest : public ::testing::Test {
 protected:
  std::string printed(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    body();
    // The runtime's output must be flushed while the capture is still active; text left in its
    // buffer would be missing from the result and turn up later.
    flush_stdout();
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(OutputTest, PrintWritesDisplayTextAndNewline) {
  Builtins b;
  // `print` without arguments writes null. The "a" and "b" share a line because the first call
  // adds no newline. In the list, the secret shows as [secret] inside the list's own brackets, and
  // 1.0 prints as 1.
  EXPECT_EQ(printed([&] {
              EXPECT_EQ(b.run("print", {}), "null");
              EXPECT_EQ(b.run("print_no_newline", {S("a")}), "null");
              EXPECT_EQ(b.run("print", {S("b")}), "null");
              EXPECT_EQ(b.run("print", {L({Value::secret(S("pw")), F(1.0)})}), "null");
            }),
            "null\nab\n[[secret], 1]\n");
}

TEST_F(OutputTest, ConcurrentPrintsNeverInterleaveWithinALine) {
  Builtins b;
  std::string out = printed([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // `t` is copied because the loop changes it while the threads run; the rest is captured by
      // reference and lives until the join.
      threads.emplace_back([&, t] {
        // Each thread prints lines made of a single letter, so a mixed line can be told from a
        // whole one.
        std::string line(200, static_cast<char>('a' + t));
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(b.call("print", {S(line.c_str())}));
      });
    }
    // The join has to happen inside the body, before the flush and the end of the capture, or late
    // lines would be lost.
    for (auto& th : threads) th.join();
  });
  size_t lines = 0;
  for (size_t start = 0; start < out.size();) {
    size_t nl = out.find('\n', start);
    // Stops the test if the last line has no newline; otherwise the step to `nl + 1` would wrap
    // round to 0 and the loop would start again.
    ASSERT_NE(nl, std::string::npos);
    std::string line = out.substr(start, nl - start);
    ASSERT_EQ(line.size(), 200u);
    // Finds the first character that differs from the line's first one. A piece of another
    // thread's line would be such a character, even when the length still comes to 200.
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    ++lines;
    start = nl + 1;
  }
  // Four threads with 200 lines each; a lost or doubled line changes the count.
  EXPECT_EQ(lines, 800u);
}

TEST(Sleep, Table) {
  Builtins b;
  // NaN is refused with the negative numbers, although it isn't less than 0, so a bare `< 0` test
  // wouldn't catch it. Infinity isn't negative and gets its own message.
  run_table(b, {
      {"sleep", {I(-1)}, "error: sleep needs a non-negative number of seconds"},
      {"sleep", {S("1")}, "error: sleep needs a non-negative number of seconds"},
      {"sleep", {F(NAN)}, "error: sleep needs a non-negative number of seconds"},
      {"sleep", {F(-0.5)}, "error: sleep needs a non-negative number of seconds"},
      {"sleep", {I(0)}, "null"},
      {"sleep", {F(INFINITY)}, "error: sleep: inf seconds is too long"},
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.run("sleep", {F(0.02)}), "null");
  // Only the lower bound is checked, since a busy machine may wake the thread much later. The
  // steady clock isn't moved by changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

class FileTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time out of each other's directory,
  // which TearDown removes with all its files.
  std::string dir = ::testing::TempDir() + "vemo_builtin_files_" + std::to_string(::getpid());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(FileTest, WriteThenReadBack) {
  Builtins b;
  std::string path = dir + "/a.txt";
  // The text has a two-byte character and a carriage return, so a change of encoding or line ends
  // would show when it is read back.
  EXPECT_EQ(b.run("write_file", {S(path.c_str()), S("h\xc3\xa9\r\nx")}), "null");
  EXPECT_EQ(b.run("read_file", {S(path.c_str())}), "\"h\xc3\xa9\r\nx\"");
  // Writing an empty text must cut the file to nothing; the earlier content may not remain.
  EXPECT_EQ(b.run("write_file", {S(path.c_str()), S("")}), "null");
  EXPECT_EQ(b.run("read_file", {S(path.c_str())}), "\"\"");
}

TEST_F(FileTest, Failures) {
  Builtins b;
  // This path is never created. It serves the failed read and also the writes with bad arguments,
  // so the last check can tell whether one of those touched the disk.
  std::string missing = dir + "/missing.txt";
  std::string bad = dir + "/bad.bin";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // `read_file` opens it. 0xff can't occur in UTF-8.
  std::ofstream(bad) << "\xff\xfe";
  run_table(b, {
      {"read_file", {S(missing.c_str())},
       "error: Couldn't read file '" + missing + "': No such file or directory (os error 2)"},
      {"read_file", {S(bad.c_str())}, "error: Couldn't read file '" + bad + "': stream did not contain valid UTF-8"},
      {"read_file", {I(1)}, "error: read_file needs a string, got int"},
      {"read_file", {}, "error: read_file needs at least 1 argument(s)"},
      {"write_file", {S((dir + "/no/such/dir.txt").c_str()), S("x")},
       "error: Couldn't write file '" + dir + "/no/such/dir.txt': No such file or directory (os error 2)"},
      {"write_file", {S(missing.c_str()), Bytes("x")}, "error: write_file needs a string, got bytes"},
      {"write_file", {I(1), I(2)}, "error: write_file needs a string, got int"},
      {"write_file", {S(missing.c_str())}, "error: write_file needs at least 2 argument(s)"},
  });
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(FileTest, InsideAPackageWithoutTheCapabilityNothingIsTouched) {
  Builtins b;
  // The package may read files but not write them, so one context covers both a refused and a
  // granted builtin.
  auto ctx = std::make_shared<PackageContext>(PackageContext{"acme", {Capability{"fs:read", std::nullopt}}});
  PackageContextGuard guard(ctx);
  std::string path = dir + "/w.txt";
  // Uses `call` rather than `run`, because the plain error text is needed to fetch the parked
  // error value.
  auto r = b.call("write_file", {S(path.c_str()), S("x")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "package 'acme' attempted write_file without the 'fs:write' capability");
  auto value = take_error_value(r.error());
  ASSERT_TRUE(value);
  EXPECT_EQ(show(*value),
            "{capability: \"fs:write\", kind: \"capability\", message: \"package 'acme' attempted write_file without "
            "the 'fs:write' capability\", package: \"acme\"}");
  // The refusal must come before the file is opened, as opening it for writing would already
  // create it.
  EXPECT_FALSE(std::filesystem::exists(path));
  // The grant is checked before the argument: a bad path still gets through to its own message.
  EXPECT_EQ(b.run("read_file", {I(1)}), "error: read_file needs a string, got int");

  // Takes the place of the first context while both guards are alive. With no grants, the same bad
  // argument now meets the capability error instead of the type error, which shows the order of
  // the two checks.
  PackageContextGuard none(std::make_shared<PackageContext>(PackageContext{"bare", {}}));
  EXPECT_EQ(b.run("read_file", {I(1)}), "error: package 'bare' attempted read_file without the 'fs:read' capability");
}

}  // namespace
}  // namespace vemo
