// The worker protocol over small shell programs standing in for Python: one request line
// out, one reply line in, the reply's forms, and a worker's deaths and restarts.
#include "runtime/py/py_bridge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "../project/temp_dir.h"
#include "runtime/value_text.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

PyWorkerPool shell_worker(const std::string& script) { return PyWorkerPool({"sh", "-c", script}); }

// The display text of the value, or "error: " and the error text.
std::string shown(const Expected<Value>& r) {
  if (!r) return "error: " + r.error();
  return display_value(*r);
}

TEST(PyBridge, RequestLinesAreCompactJsonWithArgsBeforeFunc) {
  EXPECT_EQ(py_request_text("math.sqrt", {I(16)}), R"({"args":[16],"func":"math.sqrt"})");
  EXPECT_EQ(py_request_text("f", {}), R"({"args":[],"func":"f"})");
  EXPECT_EQ(py_request_text("f", {S("a\"b\n"), Value::list({F(1.5), Value::null()}), B(true)}),
            R"({"args":["a\"b\n",[1.5,null],true],"func":"f"})");
}

TEST(PyBridge, EachReplyFormGivesItsValueOrText) {
  // The worker answers each request with the reply named by the request's function.
  PyWorkerPool pool = shell_worker(R"(while IFS= read -r line; do case "$line" in
    *'"func":"list"'*) echo '{"ok":[1,"two",null]}' ;;
    *'"func":"padded"'*) printf '  {"ok":7} \r\n' ;;
    *'"func":"fails"'*) echo '{"error":"boom"}' ;;
    *'"func":"both"'*) echo '{"ok":1,"error":"wins"}' ;;
    *'"func":"numeric_error"'*) echo '{"error":5}' ;;
    *'"func":"array"'*) echo '[1]' ;;
    *'"func":"prose"'*) echo 'not json' ;;
    *'"func":"nan"'*) echo '{"ok":NaN}' ;;
    *) echo '{"ok":"other"}' ;;
  esac; done)");
  struct Case {
    const char* func;
    std::string shown;
  };
  const Case cases[] = {
      {"list", "[1, two, null]"},
      {"padded", "7"},
      {"fails", "error: Python error: boom"},
      {"both", "error: Python error: wins"},
      {"numeric_error", "error: Malformed response from Python worker (no ok/error)"},
      {"array", "error: Malformed response from Python worker (no ok/error)"},
      {"prose", "error: Malformed response from Python worker: expected ident at line 1 column 2"},
      {"nan", "error: Malformed response from Python worker: expected value at line 1 column 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(pool.call(py_request_text("start", {}))), "other") << c.func;
    const int pid = pool.pid();
    EXPECT_EQ(shown(pool.call(py_request_text(c.func, {}))), c.shown) << c.func;
    // Every form keeps the worker: only it writes the replies, one line a request, so
    // even a line that is no reply belongs to this call alone.
    EXPECT_EQ(pool.pid(), pid) << c.func;
  }
}

TEST(PyBridge, LinesAreReadAcrossBufferRefillsAndLeftoversServeTheNextCall) {
  // One write holding a reply longer than the read buffer and, behind it, the next reply.
  PyWorkerPool pool = shell_worker(R"(read -r line; s=$(head -c 20000 /dev/zero | tr '\0' 'x');
    printf '{"ok":"%s"}\n{"ok":2}\n' "$s"; read -r line; read -r line; printf '{"ok":3}')");
  auto long_reply = pool.call(py_request_text("f", {}));
  ASSERT_TRUE(long_reply.ok()) << long_reply.error();
  EXPECT_EQ(long_reply->as_string(), std::string(20000, 'x'));
  EXPECT_EQ(shown(pool.call(py_request_text("g", {}))), "2");
  // A last line cut short by the end of output is still a reply.
  EXPECT_EQ(shown(pool.call(py_request_text("h", {}))), "3");
}

TEST(PyBridge, AWorkerThatDiesIsReplacedOnceWithinTheCall) {
  test::TempDir dir;
  const std::string marker = dir.path("died-once");
  // The first worker dies on its request; the second answers.
  PyWorkerPool pool =
      shell_worker("read -r line; if [ -e '" + marker + "' ]; then echo '{\"ok\":\"second\"}'; sleep 5; else touch '" +
                   marker + "'; exit 1; fi");
  EXPECT_EQ(shown(pool.call(py_request_text("f", {}))), "second");
  EXPECT_NE(pool.pid(), 0);
}

TEST(PyBridge, DeathsOfEveryKindGiveUpAfterTheSecondWorker) {
  const std::string gave_up = "error: Python worker died while executing the call (twice); giving up";
  struct Case {
    const char* why;
    std::string script;
  };
  const Case cases[] = {
      {"exits without a reply", "read -r line; exit 3"},
      {"is killed", "read -r line; kill -9 $$"},
      {"writes a line that is not UTF-8", R"(read -r line; printf '{"ok":"\377"}\n'; sleep 5)"},
      {"exits before reading", "exit 0"},
  };
  for (const Case& c : cases) {
    PyWorkerPool pool = shell_worker(c.script);
    EXPECT_EQ(shown(pool.call(py_request_text("f", {}))), gave_up) << c.why;
    EXPECT_EQ(pool.pid(), 0) << c.why;
  }
  // A request larger than a pipe holds meets a closed pipe: the write fails, the
  // process goes on.
  PyWorkerPool pool = shell_worker("exit 0");
  EXPECT_EQ(shown(pool.call(py_request_text("f", {Value::string(std::string(1 << 20, 'a'))}))), gave_up);
}

TEST(PyBridge, AProgramThatCannotStartIsReportedAtOnce) {
  PyWorkerPool pool({"vemo-no-such-python-here"});
  EXPECT_EQ(shown(pool.call(py_request_text("f", {}))),
            "error: Can't start Python worker: No such file or directory (os error 2)");
}

TEST(PyBridge, TheWorkerInheritsOnlyItsStandardDescriptors) {
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);
  PyWorkerPool pool = shell_worker("while read -r line; do if [ -e /proc/$$/fd/" + std::to_string(leaked) +
                                   " ]; then echo '{\"ok\":\"leaked\"}'; else echo '{\"ok\":\"clean\"}'; fi; done");
  EXPECT_EQ(shown(pool.call(py_request_text("f", {}))), "clean");
  close(leaked);
}

TEST(PyBridge, CallsFromManyThreadsEachGetTheirOwnReply) {
  // The worker echoes each request inside its reply.
  PyWorkerPool pool = shell_worker(R"(while IFS= read -r line; do printf '{"ok":%s}\n' "$line"; done)");
  constexpr int kThreads = 4;
  constexpr int kCalls = 25;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        int64_t tag = t * 1000 + i;
        auto r = pool.call(py_request_text("echo", {I(tag)}));
        const Value* args = r.ok() && r->is_map() ? r->as_map().find("args") : nullptr;
        if (!args || display_value(*args) != "[" + std::to_string(tag) + "]") ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(PyBridge, StopKillsAndReapsTheWorkerAndTheNextCallStartsAnother) {
  PyWorkerPool pool = shell_worker(R"(while read -r line; do echo "{\"ok\":$$}"; done)");
  auto first = pool.call(py_request_text("f", {}));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->as_int(), pool.pid());
  pool.stop();
  EXPECT_EQ(pool.pid(), 0);
  // Reaped: no such process is left to signal.
  EXPECT_NE(kill(static_cast<pid_t>(first->as_int()), 0), 0);
  auto second = pool.call(py_request_text("f", {}));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(second->as_int(), first->as_int());
}

}  // namespace
}  // namespace vemo
