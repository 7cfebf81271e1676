// Running out of memory in operators and in the building of texts, on both engines.
//
// The sanitizer build cannot run under an address-space limit (it reserves terabytes of
// shadow memory up front), and its allocator aborts instead of throwing. So this program
// replaces the global allocator with one that refuses any single request above a
// ceiling, as an exhausted address space would refuse it, and runs in its own binary to
// leave every other test the sanitizer's own allocator. Builds without the sanitizer also
// run the scripts of tests/memory under a real `ulimit -v`.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <new>
#include <string>

#include "runtime/builtins/registry.h"
#include "runtime/py/py_bridge.h"
#include "runtime/scope_rings.h"
#include "tree/tree_walker.h"
#include "runtime/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "driver/runner.h"

namespace {

constexpr size_t kCeiling = size_t{16} << 20;
std::atomic<size_t> g_ceiling{SIZE_MAX};

void* allocate(std::size_t size) {
  if (size > g_ceiling.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_nothrow(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vemo {
namespace {

// Lowers the ceiling for one test.
class Ceiling {
 public:
  Ceiling() { g_ceiling.store(kCeiling); }
  ~Ceiling() { g_ceiling.store(SIZE_MAX); }
};

// The display text of the program's last value, or its error.
std::string run_vm(const std::string& source) {
  auto r = run_source(source, std::nullopt);
  return r.ok() ? display_value(*r) : "error: " + r.error();
}

std::string run_tree(const std::string& source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return "lex error: " + tokens.error();
  auto parsed = parse_program(tokens.value());
  if (!parsed) return "parse error: " + parsed.error();
  auto program = std::make_shared<const std::vector<Stmt>>(std::move(parsed).value());
  EnvRef root = new_root_env();
  register_builtins(*root);
  Evaluator ev = new_evaluator(new_child_env(root));
  ev.tree = program;
  Outcome o = exec_statement(ev, *program);
  std::string out = o.is_value()                ? display_value(o.value())
                    : o.signal().is_error()     ? "error: " + o.signal().err().message
                                                : "<signal>";
  {
    std::unordered_map<std::string, Binding, TextHash, std::equal_to<>> bindings;
    std::unique_lock lock(ev.scope->lock);
    bindings.swap(ev.scope->vars);
  }
  sweep_escaped_scopes();
  return out;
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Each script grows a value until memory runs out, catches the error, and goes on: the
// value it returns holds the caught message twice, so the run must have survived the
// first failure to meet the second.
const std::string kPrelude = R"(
fn check(f) = try { f() } catch (e) { e }
fn twice(f) = [check(f), check(f)]
fn doubled(v) {
  let mut x = v
  while true { x = x + x }
}
fn appended(piece) {
  let mut x = piece
  while true { x = x + piece }
}
fn doubled_apart(v) {
  let mut x = v
  while true {
    let y = x
    x = y + y
  }
}
fn interpolated(v) {
  let mut x = v
  while true { x = "{x}{x}" }
}
template twin(x) = "{x}{x}"
fn templated(v) {
  let mut x = v
  while true { x = twin(x) }
}
)";

struct Case {
  const char* name;
  const char* script;
  const char* result;
};

const Case kCases[] = {
    {"repeating a string", "twice(fn() \"ab\" * 2000000000)",
     "[operator *: not enough memory, operator *: not enough memory]"},
    {"doubling a string in place", "twice(fn() doubled(\"ab\"))",
     "[operator +: not enough memory, operator +: not enough memory]"},
    {"appending to a string held once", "twice(fn() appended(\"ab\" * 1000000))",
     "[operator +: not enough memory, operator +: not enough memory]"},
    {"appending to a list held once", "twice(fn() appended(list(0..100000)))",
     "[operator +: not enough memory, operator +: not enough memory]"},
    {"doubling a shared string", "twice(fn() doubled_apart(\"ab\"))",
     "[operator +: not enough memory, operator +: not enough memory]"},
    {"doubling a list in place", "twice(fn() doubled([1, 2]))",
     "[operator +: not enough memory, operator +: not enough memory]"},
    {"doubling a shared list", "twice(fn() doubled_apart([1, 2]))",
     "[operator +: not enough memory, operator +: not enough memory]"},
    {"doubling bytes", "twice(fn() doubled(b\"ab\"))",
     "[operator +: not enough memory, operator +: not enough memory]"},
    {"interpolation", "twice(fn() interpolated(\"ab\"))",
     "[string interpolation: not enough memory, string interpolation: not enough memory]"},
    {"template", "twice(fn() templated(\"ab\"))", "[template: not enough memory, template: not enough memory]"},
    {"a builtin", "twice(fn() list(bytes(\"a\" * 8000000)))", "[list: not enough memory, list: not enough memory]"},
    {"a string builtin", "twice(fn() replace(\"ab\" * 5000000, \"\", \"-\"))",
     "[replace: not enough memory, replace: not enough memory]"},
};

// Well above what one failing run holds (the largest value below the ceiling and its
// copy), well below what a run that kept growing would reach.
constexpr long kPeakBoundMib = 1024;

// One case per row and engine, so that no single case runs for long.
class CatchableOutOfMemory : public testing::TestWithParam<Case> {};

TEST_P(CatchableOutOfMemory, OnTheMachine) {
  Ceiling ceiling;
  EXPECT_EQ(run_vm(kPrelude + GetParam().script), GetParam().result);
  EXPECT_LT(peak_rss_mib(), kPeakBoundMib);
}

TEST_P(CatchableOutOfMemory, OnTheTreeWalker) {
  Ceiling ceiling;
  EXPECT_EQ(run_tree(kPrelude + GetParam().script), GetParam().result);
  EXPECT_LT(peak_rss_mib(), kPeakBoundMib);
}

INSTANTIATE_TEST_SUITE_P(Rows, CatchableOutOfMemory, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// Uncaught, the error ends the run with its position like any other.
TEST(OutOfMemory, UncaughtEndsTheRunWithItsPosition) {
  Ceiling ceiling;
  EXPECT_EQ(run_vm("let a = 1\nlet s = \"ab\" * 2000000000"),
            "error: Runtime error: operator *: not enough memory (line 2, col 14)");
  EXPECT_EQ(run_tree("let a = 1\nlet s = \"ab\" * 2000000000"), "error: operator *: not enough memory");
}

// A reply of the Python worker too large to hold fails its call, and the worker goes with
// the rest of that line unread, so the next call is answered by a fresh one.
TEST(OutOfMemory, APythonReplyTooLargeToHoldFailsOnlyItsCall) {
  PyWorkerPool pool({"sh", "-c", R"(while IFS= read -r line; do case "$line" in
    *'"func":"huge"'*) printf '{"ok":"'; head -c 64000000 /dev/zero | tr '\0' x; echo '"}' ;;
    *) echo "{\"ok\":$$}" ;;
  esac; done)"});
  auto first = pool.call(py_request_text("pid", {}));
  ASSERT_TRUE(first.ok()) << first.error();
  {
    Ceiling ceiling;
    auto huge = pool.call(py_request_text("huge", {}));
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "py(): not enough memory");
  }
  EXPECT_EQ(pool.pid(), 0);
  auto next = pool.call(py_request_text("pid", {}));
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(next->as_int(), first->as_int());
  EXPECT_EQ(next->as_int(), pool.pid());
}

}  // namespace
}  // namespace vemo
