// Every operation that needs a capability, done by a package on either engine: without
// the grant it fails with the capability's words before it reaches anything (no request
// at the provider, no file, no process, no variable, and for the language's own
// constructs no operand evaluated); with the grant it is done.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ai_provider/fake_provider.h"
#include "ai_provider/scoped_env.h"
#include "harness/free_port.h"
#include "lib/std_modules.h"
#include "ai_providers/live_hooks.h"
#include "harness/granted_package.h"
#include "package_project.h"

namespace vemo {
namespace {
using namespace test;

constexpr const char* kWords[] = {"net", "fs:read", "fs:write", "env", "exec"};
constexpr const char* kProbeVariable = "GUARDED_OPERATION_PROBE";

// `noted` prints "evaluated" and gives its argument back: an operand that was evaluated
// shows in the output.
constexpr const char* kLibHead =
    "import std.fs\nimport std.http\nimport std.os\nimport std.proc\n"
    "fn noted(v) {\n  print(\"evaluated\")\n  v\n}\n"
    "@requires(\"x is positive\")\nfn judged(x) = noted(x)\n"
    "@ensures(\"the result is positive\")\nfn produced() = 7\n";

struct Trace {
  const FakeProvider& provider;
  const PackageProject& project;

  bool posted() const {
    for (const RecordedRequest& r : provider.requests())
      if (r.method == "POST") return true;
    return false;
  }
  bool exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(project.path(rel).c_str(), &st) == 0;
  }
};

struct Guarded {
  std::string name;
  std::string capability;
  std::string operation;  // as the refusal names it
  std::string body;       // of the package's `go()`; {dir} is the project, {peer} the provider
  std::string done;       // what the program prints when the grant is given
  // Whether the operation got through; null where it leaves no trace (a read).
  std::function<bool(const Trace&)> reached;
  std::string scenario = "say~42";
};

bool posted(const Trace& t) { return t.posted(); }

const std::vector<Guarded>& guarded_operations() {
  static const std::vector<Guarded> rows = {
      {"ai", "net", "`ai`", "ai noted(\"hello\")", "evaluated\n42\n", posted},
      {"typed ai", "net", "`ai`", "ai[Int] noted(\"a number\")", "evaluated\n42\n", posted},
      {"voted ai", "net", "`ai`", "ai 3 noted(\"hello\")", "evaluated\n42\n", posted},
      {"streamed ai", "net", "`ai`", "ai noted(\"hello\") -> stream", "evaluated\nH\u00e9llo w\u00f6rld \U0001F30D!\n",
       posted},
      {"piped ai", "net", "`ai`", "\"data\" |> ai noted(\"summarise\")", "evaluated\n42\n", posted},
      {"ai with a session", "net", "`ai`", "ai noted(\"hello\") with session()", "evaluated\n42\n", posted},
      {"ai using tools", "net", "`ai`", "ai noted(\"hello\") using []", "evaluated\n42\n", posted},
      {"prose @requires", "net", "prose `@requires`", "judged(7)", "evaluated\n7\n", posted, "say~true"},
      {"prose @ensures", "net", "prose `@ensures`", "produced()", "7\n", posted, "say~true"},
      {"embed", "net", "embed", "len(embed(\"hello\"))", "4\n", posted},
      {"embed_all", "net", "embed_all", "len(embed_all([\"a\", \"b\"]))", "2\n", posted},
      {"network", "net", "http.get", "http.get(\"{peer}\").status", "405\n",
       [](const Trace& t) { return !t.provider.requests().empty(); }},
      {"py", "exec", "`py()`", "py(\"os.mkdir\", noted(\"{dir}/made\"))", "evaluated\nnull\n",
       [](const Trace& t) { return t.exists("made"); }},
      {"process", "exec", "proc.run", "proc.run(\"touch\", [\"{dir}/ran\"]).code", "0\n",
       [](const Trace& t) { return t.exists("ran"); }},
      {"environment", "env", "os.set_env", std::string("os.set_env(\"") + kProbeVariable + "\", \"set\")", "null\n",
       [](const Trace&) { return ::getenv(kProbeVariable) != nullptr; }},
      {"read_file", "fs:read", "read_file", "read_file(\"{dir}/data.txt\")", "data\n", nullptr},
      {"fs.read", "fs:read", "fs.read", "fs.read(\"{dir}/data.txt\")", "data\n", nullptr},
      {"write_file", "fs:write", "write_file", "write_file(\"{dir}/written.txt\", \"x\")", "null\n",
       [](const Trace& t) { return t.exists("written.txt"); }},
      {"fs.write", "fs:write", "fs.write", "fs.write(\"{dir}/written.txt\", \"x\")", "null\n",
       [](const Trace& t) { return t.exists("written.txt"); }},
  };
  return rows;
}

class GuardedOperations : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    register_std_modules();
    replace_ai_provider_hooks_for_testing(&live_);
  }
  void TearDown() override { replace_ai_provider_hooks_for_testing(nullptr); }

 private:
  const AiProviderHooks live_ = live_ai_provider_hooks();
};

INSTANTIATE_TEST_SUITE_P(BothEngines, GuardedOperations, testing::Values(Engine::Tree, Engine::Vm), engine_name);

TEST_P(GuardedOperations, NeedTheirCapabilityInAPackage) {
  FakeProvider provider;
  for (const Guarded& row : guarded_operations()) {
    for (const bool granted : {true, false}) {
      // Refused: every other capability is granted, so only the one the row needs is missing.
      std::vector<std::string> grants;
      for (const char* word : kWords)
        if ((word == row.capability) == granted) grants.push_back(word);
      ScopedAiEnv env({{"VEMO_AI_PROVIDER", "openai"},
                       {"VEMO_API_KEY", "test-key"},
                       {"VEMO_AI_BASE_URL", provider.base(row.scenario)}});
      ::unsetenv(kProbeVariable);
      provider.clear();
      PackageProject p;
      p.write("data.txt", "data");
      std::string body = p.at(row.body);
      if (size_t at = body.find("{peer}"); at != std::string::npos) body.replace(at, 6, provider.base("ok"));
      p.lib({{"lib.vemo", std::string(kLibHead) + "export fn go() = " + body + "\n"}}, grants);
      p.write("main.vemo", "import mylib\nprint(try { mylib.go() } catch (e) { \"{e.kind}: {e.message}\" })\n");
      RunResult r = p.run(GetParam());
      const std::string refusal = "capability: package 'mylib' attempted " + row.operation + " without the '" +
                                  row.capability + "' capability\n";
      const std::string what = row.name + (granted ? ", granted" : ", not granted");
      EXPECT_EQ(r.error, "") << what;
      EXPECT_EQ(r.out, granted ? row.done : refusal) << what;
      if (row.reached) {
        EXPECT_EQ(row.reached(Trace{provider, p}), granted) << what;
      }
    }
  }
  ::unsetenv(kProbeVariable);
}

// A server's key files are files the package reads: "net" alone does not reach them.
TEST_P(GuardedOperations, ServingHttpsReadsItsKeyFilesUnderTheFileGrant) {
  for (const bool granted : {true, false}) {
    PackageProject p;
    p.write("key.pem", "not a key");
    const std::string files = p.at("cert: \"{dir}/key.pem\", key: \"{dir}/key.pem\"");
    p.lib({{"lib.vemo", "import std.http\nexport fn go() = http.serve(0, fn(r) \"x\", " + files + ")\n"}},
          granted ? std::vector<std::string>{"net", "fs:read"} : std::vector<std::string>{"net"});
    p.write("main.vemo", "import mylib\nprint(try { mylib.go() } catch (e) { e })\n");
    RunResult r = p.run(GetParam());
    EXPECT_EQ(r.error, "");
    const std::string file = p.path("key.pem");
    EXPECT_EQ(r.out, granted ? "http.serve: certificate PEM contained no certificates\n"
                             : "{capability: fs:read, kind: capability, message: package 'mylib' attempted http.serve "
                               "on '" + file + "' without the 'fs:read' capability, package: mylib, path: " + file +
                                   "}\n");
  }
}

// A native a package hands over to be called later or on another thread runs there under
// the package's grants, whoever calls it: refused as its direct call is, done with the grant.
struct HandedOp {
  std::string name;        // the native, as the package names it
  std::string capability;  // the only one it needs
  std::string args;        // the list of its arguments
  std::string shown;       // what the program prints of its result `r`, with the grant
  std::string done;
  std::function<bool(const Trace&)> reached;
  size_t most_args;  // a call with more fails on its count before the native runs
};

const std::vector<HandedOp>& handed_ops() {
  static const std::vector<HandedOp> ops = {
      {"read_file", "fs:read", "[\"{dir}/data.txt\"]", "r", "data\n", nullptr, 1},
      {"fs.write", "fs:write", "[\"{dir}/written.txt\", \"x\"]", "r", "null\n",
       [](const Trace& t) { return t.exists("written.txt"); }, 2},
      {"os.exec", "exec", "[\"touch\", [\"{dir}/ran\"]]", "r.code", "0\n",
       [](const Trace& t) { return t.exists("ran"); }, 2},
      {"http.get", "net", "[\"{peer}\"]", "r.status", "405\n",
       [](const Trace& t) { return !t.provider.requests().empty(); }, 2},
  };
  return ops;
}

// Clients the program runs beside a server the package serves or a router it built: each
// asks on {port} until it is answered, then stops the server and gives what it got.
constexpr const char* kAskHttp =
    "fn ask() {\n  mut status = null\n  mut tries = 0\n  while status == null and tries < 500 {\n"
    "    status = try { http.get(\"http://127.0.0.1:{port}/\").status } catch (e) { null }\n"
    "    if status == null {\n      sleep(0.01)\n    }\n    tries = tries + 1\n  }\n  http.stop()\n  status\n}\n";
// The same, giving the body the client got.
constexpr const char* kAskHttpBody =
    "fn ask() {\n  mut body = null\n  mut tries = 0\n  while body == null and tries < 500 {\n"
    "    body = try { http.get(\"http://127.0.0.1:{port}/\").body } catch (e) { null }\n"
    "    if body == null {\n      sleep(0.01)\n    }\n    tries = tries + 1\n  }\n  http.stop()\n  body\n}\n";
constexpr const char* kAskWs =
    "fn ask() {\n  mut h = null\n  mut tries = 0\n  while h == null and tries < 500 {\n"
    "    h = try { ws.connect(\"ws://127.0.0.1:{port}/\") } catch (e) { null }\n"
    "    if h == null {\n      sleep(0.01)\n    }\n    tries = tries + 1\n  }\n"
    "  let got = ws.recv(h)\n  http.stop()\n  got\n}\n";

// Where a package hands a function over. {op} is the native, {args} the list of its
// arguments and {call} their direct call. A served place calls it with what a server
// gives (a request map, a connection handle), so that it fails either way; the program
// prints what its client got. A server keeps a failure's text to itself, so a router's
// places catch it in a middleware of the package's and answer with it.
struct HandOver {
  std::string name;
  std::string lib;             // the package's `go()` and what it needs
  bool gives_result = true;    // the program shows what `go()` gives back
  std::string ask = {};        // served: the program's client
  std::string serve = {};      // served: the program's line that serves
  std::string answer = {};     // served: what the client got; none: the failure told
  size_t args_given = 1;       // served: how many arguments the native is called with
  bool served() const { return !ask.empty(); }
};

const std::vector<HandOver>& hand_overs() {
  static const std::string by_program = "http.serve({port}, mylib.go(), host: \"127.0.0.1\")";
  static const std::vector<HandOver> places = {
      {"bg.spawn", "export fn go() = bg.result(bg.spawn({op}, {args}))"},
      {"bg.after", "export fn go() = bg.result(bg.after(0, {op}, {args}))"},
      // Left running with the grant; refused, it fails at its first call.
      {"bg.every",
       "export fn go() {\n  let t = bg.every(10, {op}, {args})\n  mut waits = 0\n"
       "  while bg.status(t) == \"running\" and waits < 20 {\n    sleep(0.01)\n    waits = waits + 1\n  }\n"
       "  bg.cancel(t)\n  bg.result(t)\n}",
       false},
      {"async task", "async fn job() = {call}\nexport fn go() = await job()"},
      {"http.serve handler", "export fn go() = http.serve({port}, {op}, host: \"127.0.0.1\")", false, kAskHttp,
       "mylib.go()", "500\n"},
      {"http.serve on_ws", "export fn go() = http.serve({port}, fn(r) \"x\", host: \"127.0.0.1\", on_ws: {op})", false,
       kAskWs, "mylib.go()", "null\n"},
      {"web route", "export fn go() = web.router([web.get(\"/\", {op})], [told])", false, kAskHttpBody, by_program},
      {"web middleware", "export fn go() = web.router([], [told, {op}])", false, kAskHttpBody, by_program, "", 2},
  };
  return places;
}

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
  for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += by.size()) text.replace(at, mark.size(), by);
  return text;
}

TEST_P(GuardedOperations, NativesHandedOverRunUnderTheGrantsOfThePackageThatHandedThemOver) {
  FakeProvider provider;
  for (const HandOver& place : hand_overs()) {
    for (const HandedOp& op : handed_ops()) {
      // A server needs "net": a native it runs can only be one that needs something else.
      if (place.served() && (op.capability == "net" || place.args_given > op.most_args)) continue;
      for (const bool granted : {true, false}) {
        std::vector<std::string> grants;
        for (const char* word : kWords)
          if ((word == op.capability) == granted || (place.served() && std::string(word) == "net"))
            grants.push_back(word);
        ScopedAiEnv env({{"VEMO_AI_PROVIDER", "openai"}, {"VEMO_API_KEY", "test-key"}});
        provider.clear();
        PackageProject p;
        p.write("data.txt", "data");
        const std::string port = std::to_string(free_port());
        std::string lib = place.lib;
        lib = replaced(lib, "{call}", op.name + "(" + op.args.substr(1, op.args.size() - 2) + ")");
        lib = replaced(replaced(replaced(lib, "{op}", op.name), "{args}", op.args), "{port}", port);
        lib = replaced(p.at(lib), "{peer}", provider.base("ok"));
        p.lib({{"lib.vemo", std::string("import std.bg\nimport std.fs\nimport std.http\nimport std.os\nimport std.web\n") +
                                 "fn told(r, next) = try { next(r) } catch (e) { e.message }\n" + lib + "\n"}},
              grants);
        std::string main = "import mylib\n";
        if (place.served()) {
          main += replaced("import std.bg\nimport std.http\nimport std.ws\n" + place.ask + "let asked = bg.spawn(ask)\n" +
                               place.serve + "\nprint(bg.result(asked))\n",
                           "{port}", port);
        } else {
          // A task's failure comes back as its message alone.
          main += "fn said(e) = if type_of(e) == \"map\" { e.message } else { e }\n";
          main += "fn shown(r) = " + (place.gives_result ? op.shown : "r") + "\n";
          main += "print(try { shown(mylib.go()) } catch (e) { said(e) })\n";
        }
        p.write("main.vemo", main);
        testing::internal::CaptureStderr();
        RunResult r = p.run(GetParam());
        const std::string logged = testing::internal::GetCapturedStderr();
        const std::string refusal =
            "package 'mylib' attempted " + op.name + " without the '" + op.capability + "' capability";
        const std::string what = place.name + ", " + op.name + (granted ? ", granted" : ", not granted");
        EXPECT_EQ(r.error, "") << what;
        if (place.served() && place.answer.empty()) {
          EXPECT_EQ(r.out.find(granted ? "capability" : refusal) != std::string::npos, !granted) << what << "\n" << r.out;
          EXPECT_EQ(logged.find("capability"), std::string::npos) << what << "\n" << logged;
        } else if (place.served()) {
          EXPECT_EQ(r.out, place.answer) << what;
          EXPECT_EQ(logged.find("capability"), std::string::npos) << what << "\n" << logged;
        } else {
          EXPECT_EQ(r.out, granted ? (place.gives_result ? op.done : "null\n") : refusal + "\n") << what;
        }
        if (op.reached && !place.served()) {
          EXPECT_EQ(op.reached(Trace{provider, p}), granted) << what;
        }
      }
    }
  }
}

// Settings that name a place the runtime writes, chosen by a package with os.set_env: the
// trace file, the response cache and the temporary directory are written only where that
// package's fs:write reaches, whoever makes the call that writes; the program's own
// setting still records the calls made inside packages.
struct ChosenSetting {
  std::string name;
  std::vector<std::string> grants;
  std::string go;    // the package's `go()` body; {dir} is the project
  std::string main;  // after `import mylib`
  std::string out;
  std::function<bool(const PackageProject&)> written;
};

// Whether anything was made in outside/, and holds `text` when one is given.
std::function<bool(const PackageProject&)> made_outside(const std::string& text = "") {
  return [text](const PackageProject& p) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(p.path("outside"), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && p.read("outside/" + std::filesystem::relative(it->path(), p.path("outside")).string())
                                           .find(text) != std::string::npos)
        return true;
    }
    return false;
  };
}

const std::vector<ChosenSetting>& chosen_settings() {
  static const std::vector<ChosenSetting> rows = {
      {"VEMO_TRACE without fs:write", {"env", "net"},
       "os.set_env(\"VEMO_TRACE\", \"{dir}/outside/trace.jsonl\")\n  ai \"chosen\"", "print(mylib.go())\n", "42\n",
       made_outside()},
      {"VEMO_TRACE under fs:write:./outside", {"env", "net", "fs:write:./outside"},
       "os.set_env(\"VEMO_TRACE\", \"{dir}/outside/trace.jsonl\")\n  ai \"chosen\"", "print(mylib.go())\n", "42\n",
       made_outside("chosen")},
      {"VEMO_TRACE, the program's call", {"env"}, "os.set_env(\"VEMO_TRACE\", \"{dir}/outside/trace.jsonl\")",
       "mylib.go()\nprint(ai \"mine\")\n", "42\n", made_outside()},
      {"the program's own VEMO_TRACE", {"net"}, "ai \"chosen\"",
       "os.set_env(\"VEMO_TRACE\", \"{dir}/outside/trace.jsonl\")\nprint(mylib.go())\n", "42\n",
       made_outside("chosen")},
      {"VEMO_AI_CACHE without fs:write", {"env", "net"},
       "os.set_env(\"VEMO_AI_CACHE\", \"{dir}/outside/cache\")\n  ai \"chosen\"", "print(mylib.go())\n", "42\n",
       [](const PackageProject& p) { return std::filesystem::exists(p.path("outside/cache")); }},
      {"VEMO_AI_CACHE under fs:write:./outside", {"env", "net", "fs:write:./outside"},
       "os.set_env(\"VEMO_AI_CACHE\", \"{dir}/outside/cache\")\n  ai \"chosen\"", "print(mylib.go())\n", "42\n",
       made_outside("chosen")},
      {"TMPDIR without fs:write", {"env"}, "os.set_env(\"TMPDIR\", \"{dir}/outside\")",
       "mylib.go()\nprint(try { fs.temp_file(\".t\") } catch (e) { e.kind })\n", "capability\n", made_outside()},
      {"TMPDIR under fs:write:./outside", {"env", "fs:write:./outside"}, "os.set_env(\"TMPDIR\", \"{dir}/outside\")",
       "mylib.go()\nprint(fs.dirname(fs.temp_file(\".t\")) == \"{dir}/outside\")\n", "true\n", made_outside()},
  };
  return rows;
}

TEST_P(GuardedOperations, SettingsAPackageChoseWriteOnlyWhereItsGrantsReach) {
  FakeProvider provider;
  for (const ChosenSetting& row : chosen_settings()) {
    ScopedAiEnv env({{"VEMO_AI_PROVIDER", "openai"},
                     {"VEMO_API_KEY", "test-key"},
                     {"VEMO_AI_BASE_URL", provider.base("say~42")},
                     {"VEMO_TRACE", std::nullopt},
                     {"VEMO_AI_CACHE", std::nullopt},
                     {"TMPDIR", std::nullopt}});
    PackageProject p;
    p.mkdir("outside");
    p.lib({{"lib.vemo", std::string(kLibHead) + "export fn go() {\n  " + p.at(row.go) + "\n}\n"}}, row.grants);
    p.write("main.vemo", "import std.fs\nimport std.os\nimport mylib\n" + p.at(row.main));
    RunResult r = p.run(GetParam());
    EXPECT_EQ(r.error, "") << row.name;
    EXPECT_EQ(r.out, p.at(row.out)) << row.name;
    EXPECT_EQ(row.written(p), row.grants.back() == "fs:write:./outside" || row.name.starts_with("the program's"))
        << row.name;
  }
}

// The REPL writes its history under HOME when it ends: a HOME that a package it imported
// chose is written only where that package's fs:write reaches.
TEST(SettingsAPackageChose, TheReplsHistoryGoesUnderAHomeOnlyWhereThePackageMayWrite) {
  for (const bool granted : {false, true}) {
    SCOPED_TRACE(granted ? "granted" : "not granted");
    GrantedPackage p(granted ? std::vector<std::string>{"env", "fs:write:../outside"} : std::vector<std::string>{"env"},
                     "import std.os\nexport fn go(home) = os.set_env(\"HOME\", home)\n");
    p.root().mkdir("home");
    p.root().mkdir("outside");
    BinaryRun r = run_vemo_in(p.root().path("proj"), {"repl"}, {"HOME=" + p.root().path("home")},
                              "import mylib\nmylib.go(\"" + p.root().path("outside") + "\")\n1 + 1\n:exit\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("=> 2"), std::string::npos) << r.out;
    struct stat st;
    EXPECT_EQ(::stat(p.root().path("outside/.vemo_history").c_str(), &st) == 0, granted);
    EXPECT_NE(::stat(p.root().path("home/.vemo_history").c_str(), &st), 0);
  }
}

// Names created in a directory while `run` runs.
std::vector<std::string> created_in(const std::string& dir, const std::function<void()>& run) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_GE(::inotify_add_watch(fd, dir.c_str(), IN_CREATE), 0);
  run();
  std::vector<std::string> names;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0) names.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(fd);
  return names;
}

// SQLite takes its temporary files' directory from the environment once, when it starts: a
// TMPDIR a package chose before then does not move them there.
TEST(SettingsAPackageChose, SqlitesTemporaryFilesStayWhereTheProgramPutThem) {
  GrantedPackage p({"env"}, "import std.os\nexport fn go(dir) = os.set_env(\"TMPDIR\", dir)\n");
  p.root().mkdir("tmp");
  p.root().mkdir("outside");
  // A temporary table larger than its cache spills into a temporary file.
  p.write("main.vemo",
          "import std.sql\nimport mylib\nmylib.go(\"" + p.root().path("outside") + "\")\n"
          "let db = sql.open(\"data/t.db\")\nsql.exec(db, \"PRAGMA cache_size = 1\")\n"
          "sql.exec(db, \"CREATE TEMP TABLE t (a)\")\n"
          "sql.exec(db, \"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
          "INSERT INTO t SELECT randomblob(200) FROM c\")\nprint(sql.query_one(db, \"SELECT count(*) AS n FROM t\").n)\n");
  std::vector<std::string> in_tmp;
  const std::vector<std::string> outside = created_in(p.root().path("outside"), [&] {
    in_tmp = created_in(p.root().path("tmp"), [&] {
      BinaryRun r = run_vemo_in(p.root().path("proj"), {"main.vemo"}, {"TMPDIR=" + p.root().path("tmp")});
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "20000\n");
    });
  });
  EXPECT_EQ(outside, std::vector<std::string>{});
  EXPECT_FALSE(in_tmp.empty());
}

}  // namespace
}  // namespace vemo
