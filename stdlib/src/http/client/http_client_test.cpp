// std.http's client against python3's http.server on 127.0.0.1 (testdata/http_peer.py):
// statuses, headers both ways, bodies, redirects under our rules, the deadline, streamed
// and large bodies.
#include "http/client/http_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "unit/cli/run_binary.h"
#include "harness/engines.h"
#include "harness/peer_process.h"
#include "harness/test_certificate.h"
#include "harness/socket_options.h"
#include "harness/std_module.h"

namespace vemo {
namespace {

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer ends itself if this process dies; a loaded machine takes well over the
    // default 30 s to move the 560 MiB of the largest test through both engines.
    constexpr int kLifetime = 300;
    peer_ = std::make_unique<test::PeerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{std::string(VEMO_STDLIB_SOURCE_DIR) + "/http/client/testdata/http_peer.py",
                                 "--lifetime", std::to_string(kLifetime)},
        kLifetime);
    base_ = "http://127.0.0.1:" + std::to_string(peer_->port());
  }

  // `source` on both engines with `http`, `check` and `base` bound; both must agree.
  std::string run(const std::string& source) {
    std::string program = "fn check(f) = try { f() } catch (e) { e }\n" + source;
    auto r = test::run_on_both_engines(
        program, {test::std_module_global("std.http"), {"base", Value::string(base_)}});
    EXPECT_EQ(r.vm, r.tree);
    return r.vm;
  }

  std::unique_ptr<test::PeerProcess> peer_;
  std::string base_;
};

TEST_F(HttpClient, StatusesAreAnswersNotErrors) {
  EXPECT_EQ(run(R"(
let r = http.get(base + "/status/404")
let d = http.delete(base + "/status/500")
[r.status, r.body, r.body_bytes, d.status, d.body])"),
            R"(List([Int(404), String("status 404"), Bytes(b"status 404"), Int(500), String("status 500")]))");
}

TEST_F(HttpClient, ResponseHeadersLowerCaseLastWinsPlainTextOnly) {
  EXPECT_EQ(run(R"(
let h = http.get(base + "/headers").headers
[h["set-cookie"], h["x-latin"], h["x-plain"], h["content-length"]])"),
            R"(List([String("b=2"), String(""), String("spaced\tout"), String("2")]))");
}

TEST_F(HttpClient, RequestHeadersAndBodies) {
  EXPECT_EQ(run(R"(
fn sent(r) = json_decode(r.body)
let a = sent(http.post(base + "/echo", {headers: {"X-Num": 5, Accept: "text/plain"}, body: null}))
let b = sent(http.put(base + "/echo", json: {k: [1, 2]}, body: "ignored", headers: {"content-type": "text/x"}))
let c = sent(http.patch(base + "/echo", {body: 42}))
let d = sent(http.get(base + "/echo", [1, 2]))
[a.method, a.headers["x-num"], a.headers["accept"], a.body,
 b.method, b.headers["content-type"], b.body, c.method, c.body, d.method, d.headers["accept"]])"),
            R"(List([String("POST"), List([String("5")]), List([String("text/plain")]), String("null"), )"
            R"(String("PUT"), List([String("text/x"), String("application/json")]), String("{\"k\":[1,2]}"), )"
            R"(String("PATCH"), String("42"), String("GET"), List([String("*/*")])]))");
}

// The transfer library labels a body a form unless told otherwise; a server then reads
// plain text as form fields. Only `json` and the script's own header name a type.
TEST_F(HttpClient, OnlyJsonOrTheScriptNamesTheBodysType) {
  EXPECT_EQ(run(R"(
fn sent_type(r) = get(json_decode(r.body).headers, "content-type")
[sent_type(http.post(base + "/echo", body: "a=1&b=2")), sent_type(http.put(base + "/echo", body: b"\x00")),
 sent_type(http.patch(base + "/echo", body: null)), sent_type(http.delete(base + "/echo", body: "x")),
 sent_type(http.post(base + "/echo")),
 sent_type(http.post(base + "/echo", body: "x", headers: {"Content-Type": "text/plain"})),
 sent_type(http.post(base + "/echo", json: [1]))])"),
            R"(List([Null, Null, Null, Null, Null, List([String("text/plain")]), List([String("application/json")])]))");
}

TEST_F(HttpClient, HeadersThatWouldSplitTheRequestAreRefusedBeforeSending) {
  std::string out = run(R"(
[check(fn() http.get(base + "/echo", headers: {"bad name": "x"})),
 check(fn() http.get(base + "/echo", headers: {"x-evil": "a\r\nx-injected: 1"})),
 check(fn() http.get(base + "/echo", headers: {"x-nul": "a\0"})),
 check(fn() http.get(base + "/echo", headers: {"x-del": "a)" "\x7f" R"("}))])");
  std::string expected = "List([";
  for (std::string what : {"invalid header name 'bad name'", "invalid value for header 'x-evil'",
                           "invalid value for header 'x-nul'", "invalid value for header 'x-del'"}) {
    if (expected.size() > 6) expected += ", ";
    expected += R"(Map({"kind": String("net"), "message": String("HTTP request failed: )" + what +
                R"("), "url": String(")" + base_ + R"(/echo")}))";
  }
  EXPECT_EQ(out, expected + "])");
}

TEST_F(HttpClient, RedirectsAreFollowedUnderOurRules) {
  // Same origin keeps credentials; another origin (localhost instead of 127.0.0.1) loses
  // them; a 303 turns a POST into a GET without its body, a 307 keeps both.
  const std::string other = "http://localhost:" + std::to_string(peer_->port());
  EXPECT_EQ(run(R"(
let creds = {Authorization: "Bearer t", Cookie: "s=1", "Proxy-Authorization": "p", "X-Keep": "k"}
fn via(to, code) = base + "/redirect?code={code}&to={to}"
let same = json_decode(http.get(via("/echo", 302), headers: creds).body)
let away = json_decode(http.get(via(")" + other + R"(/echo", 307), headers: creds).body)
let seen = json_decode(http.post(via("/echo", 303), body: "payload").body)
let kept = json_decode(http.put(via("/echo", 307), body: "payload").body)
[same.headers["authorization"], same.headers["cookie"], same.headers["proxy-authorization"],
 sort(keys(away.headers)), away.headers["x-keep"], seen.method, seen.body, kept.method, kept.body])"),
            R"(List([List([String("Bearer t")]), List([String("s=1")]), List([String("p")]), )"
            R"(List([String("accept"), String("host"), String("x-keep")]), )"
            R"(List([String("k")]), String("GET"), String(""), String("PUT"), String("payload")]))");
}

TEST_F(HttpClient, RedirectsStopAtTenAndAtOtherSchemes) {
  EXPECT_EQ(run(R"(
[http.get(base + "/chain/10").body, check(fn() http.get(base + "/chain/11")).message,
 check(fn() http.get(base + "/redirect?to=file:///etc/passwd")).message,
 check(fn() http.get(base + "/redirect?to=ftp://127.0.0.1/x")).message])"),
            R"x(List([String("done"), String("HTTP request failed: error following redirect: too many redirects )x"
            R"x(for url ()x" + base_ + R"x(/chain/1)"), String("HTTP request failed: error following redirect: URL )x"
            R"x(scheme not supported for url ()x" + base_ + R"x(/redirect?to=file:///etc/passwd)"), String("HTTP )x"
            R"x(request failed: error following redirect: URL scheme not supported for url ()x" + base_ +
            R"x(/redirect?to=ftp://127.0.0.1/x)")]))x");
}

TEST_F(HttpClient, OneDeadlineForTheWholeExchange) {
  // 1.9 seconds are one whole second; a text is no timeout and leaves the default.
  std::string out = run(R"(
let late = check(fn() http.get(base + "/sleep?s=1.3", timeout: 1.9))
let at_once = check(fn() http.get(base + "/echo", timeout: 0.5))
[late.kind, late.url == base + "/sleep?s=1.3", starts_with(late.message, "HTTP request failed: "),
 starts_with(at_once.message, "HTTP request failed: "), http.get(base + "/sleep?s=0.2", timeout: "5").body,
 http.get(base + "/sleep?s=0.2", timeout: -3).status])");
  EXPECT_EQ(out, R"(List([String("net"), Bool(true), Bool(true), Bool(true), String("late"), Int(200)]))");
}

// A body that one reader would frame one way and the next another is no answer at all.
TEST_F(HttpClient, AmbiguouslyFramedAnswersAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"lengths", "two different Content-Length values"},
      {"twice", "two different Content-Length values"},
      {"chunked", "a Content-Length beside a Transfer-Encoding"},
      {"list", "its Content-Length is not a number"},
  };
  for (const auto& [kind, why] : cases) {
    const std::string url = base_ + "/frame/" + kind;
    EXPECT_EQ(run("let e = check(fn() http.get(\"" + url + "\"))\n[e.kind, e.message]"),
              std::string(R"(List([String("net"), String("HTTP request failed: invalid response: )") + why + " for url (" +
                  url + ")\")])")
        << kind;
  }
  // One length said twice is one length.
  EXPECT_EQ(run(R"(http.get(base + "/frame/same").body)"), R"(String("hello"))");
}

// A streamed body that never ends is read until the deadline. The failure is the
// module's own error, with no field beyond its kind and message, read as a value or in a
// loop.
TEST_F(HttpClient, AStreamedBodyEndsAtTheDeadline) {
  auto r = test::run_on_both_engines(R"(
let start = time.monotonic()
let r = http.get(base + "/endless", stream: true, timeout: 1)
let e = try { r.body + "" } catch (e) { e }
let took = time.monotonic() - start
let looped = try {
  for chunk in http.get(base + "/endless", stream: true, timeout: 1).body { let n = len(chunk) }
  null
} catch (e) { e }
[r.status, sort(keys(e)), e.kind, starts_with(e.message, "HTTP stream error: Operation timed out after "),
 took >= 0.9, took < 1.8, sort(keys(looped)), looped.kind, starts_with(looped.message, "HTTP stream error: ")])",
                                     {test::std_module_global("std.http"), test::std_module_global("std.time"),
                                      {"base", Value::string(base_)}});
  EXPECT_EQ(r.vm, "List([Int(200), List([String(\"kind\"), String(\"message\")]), String(\"net\"), Bool(true), "
                  "Bool(true), Bool(true), List([String(\"kind\"), String(\"message\")]), String(\"net\"), Bool(true)])");
  EXPECT_EQ(r.tree, r.vm);
}

// While the script takes nothing the transfer waits: the peer gets rid of a window and the
// sockets' buffers, not the 48 MiB it offers, and then nothing more. The body read as a
// value is still all of it, whatever a loop took before or takes after.
TEST_F(HttpClient, AStreamedBodyWaitsForTheScript) {
  EXPECT_EQ(run(R"(
fn flooded() = json_decode(http.get(base + "/flooded").body)
let r = http.get(base + "/flood?mib=48", stream: true)
sleep(1)
let idle = flooded()
sleep(0.5)
let still = flooded()
let mut total = 0
for chunk in r.body { total = total + len(chunk) }
let after = flooded()
let whole = http.get(base + "/flood?mib=3", stream: true)
let slow = http.get(base + "/slow", stream: true)
let mut first = null
for chunk in slow.body {
  first = chunk
  break
}
let mut rest = []
for chunk in slow.body { rest = rest + [chunk] }
[idle.sent < 32 * 1048576, still.sent - idle.sent < 1048576, idle.gone, total, after.gone, len(r.body + ""),
 len(whole.body + ""), first, rest, slow.body + ""])"),
            R"(List([Bool(true), Bool(true), Bool(false), Int(50331648), Bool(false), Int(50331648), Int(3145728), )"
            R"(String("a"), List([String("b")]), String("ab")]))");
}

// A stream the script has let go of ends its transfer rather than wait for the deadline.
TEST_F(HttpClient, AStreamNoOneHoldsEndsItsTransfer) {
  EXPECT_EQ(run(R"(
fn drop_one() {
  let r = http.get(base + "/flood?mib=48", stream: true)
  r.status
}
drop_one()
let mut gone = false
for i in 0..50 {
  gone = json_decode(http.get(base + "/flooded").body).gone
  if gone { break }
  sleep(0.1)
}
gone)"),
            "Bool(true)");
}

// Every connection of a request sends its small writes at once.
TEST_F(HttpClient, ConnectionsSetNoDelay) {
  auto r = test::run_on_both_engines(R"(
let r = http.get(base + "/slow", stream: true)
let seen = nodelay(port)
let rest = r.body + ""
seen)",
                                     {test::std_module_global("std.http"), {"base", Value::string(base_)},
                                      {"port", Value::integer(peer_->port())}, {"nodelay", test::nodelay_probe()}});
  EXPECT_EQ(r.vm, "List([Int(1), Int(1)])");
  EXPECT_EQ(r.tree, r.vm);
}

// Upper-case HTTP_PROXY is not read for http:// URLs (a CGI server sets it from a
// request's "Proxy" header); the lower-case form is.
TEST_F(HttpClient, OnlyLowerCaseHttpProxyIsRead) {
  const std::string dir = ::testing::TempDir();
  const std::string script = dir + "vemo_proxy_" + std::to_string(::getpid()) + ".vemo";
  std::ofstream(script) << "import std.http\n"
                           "let r = try { json_decode(http.get(\"http://proxied.invalid/echo\").body).headers.host }"
                           " catch (e) { e.kind }\nprint(r)\n";
  const std::string proxy = "http://127.0.0.1:" + std::to_string(peer_->port());
  const std::vector<std::string> quiet = {"no_proxy=", "NO_PROXY=", "ALL_PROXY=", "all_proxy="};
  auto with = [&](std::vector<std::string> env) {
    env.insert(env.end(), quiet.begin(), quiet.end());
    return test::run_vemo_in(dir, {"run", script}, env);
  };
  auto lower = with({"http_proxy=" + proxy, "HTTP_PROXY="});
  EXPECT_EQ(lower.out, "[proxied.invalid]\n") << lower.err;
  auto upper = with({"HTTP_PROXY=" + proxy, "http_proxy="});
  EXPECT_EQ(upper.out, "net\n") << upper.err;
  std::remove(script.c_str());
}

TEST_F(HttpClient, UnreachableAndUnparsableUrls) {
  // A URL without its scheme is no URL, whatever a guess would make of it.
  const std::string bare = base_.substr(7) + "/echo";
  EXPECT_EQ(run(R"(
let down = check(fn() http.get("http://127.0.0.1:1/x"))
let bad = check(fn() http.get("http://[::1"))
let other = check(fn() http.get("gopher://127.0.0.1/"))
let bare = check(fn() http.get(")" + bare + R"("))
[down.kind, down.url, starts_with(down.message, "HTTP request failed: "), bad.url,
 starts_with(bad.message, "HTTP request failed: "), starts_with(other.message, "HTTP request failed: "),
 check(fn() http.get(5)), check(fn() http.post()), bare.message])"),
            R"(List([String("net"), String("http://127.0.0.1:1/x"), Bool(true), String("http://[::1"), Bool(true), )"
            R"(Bool(true), String("http.get needs a URL string"), String("http.post needs a URL string"), )"
            R"(String("HTTP request failed: relative URL without a base for url ()" + bare + ")\")])");
}

// Reading the body as a value takes no piece: a loop afterwards still gets them all.
TEST_F(HttpClient, StreamedBodiesArriveInPieces) {
  EXPECT_EQ(run(R"(
let r = http.get(base + "/slow", stream: true)
let empty = http.get(base + "/status/204", stream: true)
let whole = r.body + ""
let mut pieces = []
for piece in r.body { pieces = pieces + [piece] }
[r.status, sort(keys(r)), whole, pieces, empty.body + ""])"),
            R"(List([Int(200), List([String("body"), String("headers"), String("status")]), String("ab"), )"
            R"(List([String("a"), String("b")]), String("")]))");
}

// No size caps a response: 70 MiB, with its length declared or not, are read whole, and
// streamed, its pieces and its final value all of it.
TEST_F(HttpClient, BodiesOfAnySizeAreRead) {
  EXPECT_EQ(run(R"(
fn whole(path) {
  let r = http.get(base + path)
  [len(r.body), len(r.body_bytes)]
}
fn streamed(path) {
  let r = http.get(base + path, stream: true)
  let mut taken = 0
  for piece in r.body { taken = taken + len(piece) }
  [taken, len(r.body + "")]
}
[whole("/huge?mib=70&declare"), whole("/huge?mib=70"), streamed("/huge?mib=70&declare"), streamed("/huge?mib=70")])"),
            "List([List([Int(73400320), Int(73400320)]), List([Int(73400320), Int(73400320)]), "
            "List([Int(73400320), Int(73400320)]), List([Int(73400320), Int(73400320)])])");
}

// A streamed body is decoded as one text however the network cuts it: a character split
// between pieces waits for its rest, one cut short at the end is one U+FFFD, and the
// pieces and the final value read as the body read whole.
TEST_F(HttpClient, StreamedPiecesSplitOnlyBetweenCharacters) {
  const std::string bad = "\xEF\xBF\xBD";
  const struct {
    std::vector<std::string> pieces;
    std::string text;
  } rows[] = {
      {{"caf\xC3", "\xA9!"}, "caf\xC3\xA9!"},
      {{"\xF0\x9F", "\x98", "\x80!"}, "\xF0\x9F\x98\x80!"},
      {{"\xE2\x82\xAC", "\xC3", "\xA9"}, "\xE2\x82\xAC\xC3\xA9"},
      {{"x\xF0\x9F", "\x98"}, "x" + bad},
      {{"ok\xE2\x82"}, "ok" + bad},
      {{"a\xFF" "b\xC3", "(c"}, "a" + bad + "b" + bad + "(c"},
      {{"\xED\xA0", "\x80z"}, bad + bad + bad + "z"},
  };
  for (const auto& row : rows) {
    std::string path = "/pieces?";
    for (const std::string& piece : row.pieces) {
      path += path.back() == '?' ? "p=" : "&p=";
      for (unsigned char c : piece) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        path += hex;
      }
    }
    std::string value = run("let r = http.get(base + \"" + path + R"(", stream: true)
let mut pieces = []
for piece in r.body { pieces = pieces + [piece] }
[join(pieces, ""), r.body + "", http.get(base + ")" + path + R"(").body, filter(pieces, fn(p) p == "")])");
    const std::string shown = "String(\"" + row.text + "\")";
    EXPECT_EQ(value, "List([" + shown + ", " + shown + ", " + shown + ", List([])])") << path;
  }
}

// TLS verification is on, and no option turns it off.
TEST(HttpsClient, RefusesAServerItCannotVerify) {
  const std::string dir = ::testing::TempDir() + "vemo_https_" + std::to_string(::getpid()) + "/";
  ASSERT_TRUE(test::make_test_certificate(dir, "c", "IP:127.0.0.1"));
  test::PeerProcess server("openssl", {"s_server", "-accept", "127.0.0.1:0", "-cert", dir + "c.pem", "-key",
                                       dir + "c.key", "-www"});
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  auto r = test::run_on_both_engines("let e = try { http.get(\"" + url + "\") } catch (e) { e }\n[e.kind, e.url, e.message]",
                                     {test::std_module_global("std.http")});
  EXPECT_EQ(r.vm, r.tree);
  EXPECT_EQ(r.vm.rfind(R"(List([String("net"), String(")" + url + R"("), String("HTTP request failed: SSL certificate )"
                       R"(problem: self-signed certificate)", 0),
            0u)
      << r.vm;
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace vemo
