// std.http's client against our own server: a `vemo run` child serving fixtures/serve.vemo
// with http.serve on 127.0.0.1, plain and over TLS, and the client's scripts run on both
// engines in this process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness/engines.h"
#include "harness/free_port.h"
#include "harness/std_module.h"
#include "harness/test_certificate.h"
#include "harness/peer_process.h"

namespace vemo {
namespace {

// `vemo run fixtures/serve.vemo` on a free port, ready once its banner says it listens.
// `timeout` ends it should the test die first.
class VemoServer {
 public:
  explicit VemoServer(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    port_ = test::free_port();
    ::setenv("PORT", std::to_string(port_).c_str(), 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    auto c = start_child("timeout",
                         {"300", VEMO_BINARY, "run", std::string(VEMO_STDLIB_SOURCE_DIR) + "/http/client/fixtures/serve.vemo"},
                         {});
    ::unsetenv("PORT");
    for (const auto& entry : env) ::unsetenv(entry.first.c_str());
    if (!c) {
      ADD_FAILURE() << c.error();
      return;
    }
    child_ = *c;
    std::string err;
    char buf[512];
    while (err.find("listening on") == std::string::npos) {
      pollfd p{child_->err_fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      ssize_t n = ::read(child_->err_fd, buf, sizeof buf);
      if (n <= 0) break;
      err.append(buf, static_cast<size_t>(n));
    }
    if (err.find("listening on 127.0.0.1:" + std::to_string(port_)) == std::string::npos)
      ADD_FAILURE() << "the server did not start: " << err;
  }
  int port() const { return port_; }

 private:
  test::OwnedChild child_;
  int port_ = 0;
};

std::string on_both(const std::string& source, const std::string& base) {
  std::string program = "fn check(f) = try { f() } catch (e) { e }\n" + source;
  auto r = test::run_on_both_engines(program, {test::std_module_global("std.http"), test::std_module_global("std.zlib"),
                                               test::std_module_global("std.time"), {"base", Value::string(base)}});
  EXPECT_EQ(r.vm, r.tree);
  return r.vm;
}

// One server for the cases a process runs.
class HttpClientOwnServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new VemoServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { base_ = "http://127.0.0.1:" + std::to_string(server_->port()); }
  std::string run(const std::string& source) { return on_both(source, base_); }

  static VemoServer* server_;
  std::string base_;
};
VemoServer* HttpClientOwnServer::server_ = nullptr;

TEST_F(HttpClientOwnServer, StatusesHeadersAndJsonBodies) {
  EXPECT_EQ(run(R"(
let doc = http.get(base + "/json")
let missing = http.get(base + "/nothing")
let teapot = http.delete(base + "/status?s=418")
let h = http.get(base + "/headers").headers
[doc.status, doc.headers["content-type"], json_decode(doc.body), missing.status, missing.body, teapot.status,
 teapot.body, h["x-id"], h["x-text"], h["content-type"], h["content-length"]])"),
            R"(List([Int(200), String("application/json"), Map({"list": List([Int(1), Float(2.5), Null, Bool(true)]), )"
            R"("name": String("vemo"), "nested": Map({")" "\xC3\xA9" R"(": String(")" "\xC3\xBC" R"(")})}), Int(404), )"
            R"(String("not found"), Int(418), String("status 418"), String("7"), String("plain value"), )"
            R"(String("text/x-vemo"), String("1")]))");
}

TEST_F(HttpClientOwnServer, EachMethodSendsItsBodyAndHeaders) {
  EXPECT_EQ(run(R"(
fn sent(r) = json_decode(r.body)
let p = sent(http.post(base + "/echo?x=1&y=two%20words", json: {k: [1, 2], s: "é"}))
let u = sent(http.put(base + "/echo", body: "plain text", headers: {"X-Num": 5}))
let a = sent(http.patch(base + "/echo", {body: 42}))
let d = sent(http.delete(base + "/echo"))
let g = sent(http.get(base + "/echo", headers: {Accept: "text/plain"}))
[p.method, p.query, p.json, p.headers["content-type"], u.method, u.body, u.headers["x-num"], u.json,
 a.method, a.body, d.method, d.body, g.method, g.headers["accept"]])"),
            R"(List([String("POST"), Map({"x": String("1"), "y": String("two words")}), Map({"k": List([Int(1), Int(2)]), )"
            R"("s": String(")" "\xC3\xA9" R"(")}), String("application/json"), String("PUT"), String("plain text"), )"
            R"(String("5"), Null, String("PATCH"), String("42"), String("DELETE"), String(""), String("GET"), )"
            R"(String("text/plain")]))");
}

// The client asks for no coding by itself; a script that asks gets the bytes as sent.
TEST_F(HttpClientOwnServer, GzipOnlyWhenAskedAndLeftPacked) {
  EXPECT_EQ(run(R"(
let plain = http.get(base + "/big")
let packed = http.get(base + "/big", headers: {"accept-encoding": "gzip"})
[get(plain.headers, "content-encoding"), len(plain.body_bytes), packed.headers["content-encoding"],
 len(packed.body_bytes) < 200, zlib.gunzip(packed.body_bytes) == plain.body_bytes])"),
            R"(List([Null, Int(5000), String("gzip"), Bool(true), Bool(true)]))");
}

TEST_F(HttpClientOwnServer, RedirectsBetweenRoutes) {
  // A 301 and a chain of 302 then 308 reach /json; a 303 turns a POST into a GET without
  // its body, a 307 keeps both; credentials stay on the same origin and leave for another
  // (localhost instead of 127.0.0.1); a move to ftp is not followed.
  const std::string other = "http://localhost:" + std::to_string(server_->port());
  EXPECT_EQ(run(R"(
fn via(code, to) = base + "/go?code={code}&to={to}"
let moved = http.get(via(301, "/json"))
let chain = http.get(via(302, "%2Fgo%3Fcode%3D308%26to%3D%2Fjson"))
let seen = json_decode(http.post(via(303, "/echo"), body: "payload").body)
let kept = json_decode(http.post(via(307, "/echo"), body: "payload").body)
let creds = {Authorization: "Bearer t", "X-Keep": "k"}
let same = json_decode(http.get(via(302, "/echo"), headers: creds).body)
let away = json_decode(http.get(via(302, ")" + other + R"(/echo"), headers: creds).body)
[moved.status, json_decode(moved.body).name, chain.status, json_decode(chain.body).name, seen.method, seen.body,
 kept.method, kept.body, same.headers["authorization"], get(away.headers, "authorization"), away.headers["x-keep"],
 check(fn() http.get(via(302, "ftp://127.0.0.1/x"))).message])"),
            R"(List([Int(200), String("vemo"), Int(200), String("vemo"), String("GET"), String(""), String("POST"), )"
            R"(String("payload"), String("Bearer t"), Null, String("k"), String("HTTP request failed: error following )"
            R"x(redirect: URL scheme not supported for url ()x" "http://127.0.0.1:" + std::to_string(server_->port()) +
            R"x(/go?code=302&to=ftp://127.0.0.1/x)")]))x");
}

TEST_F(HttpClientOwnServer, TheDeadlineCutsASlowHandler) {
  EXPECT_EQ(run(R"(
let start = time.monotonic()
let e = check(fn() http.get(base + "/slow", timeout: 1))
let waited = time.monotonic() - start
[e.kind, e.url == base + "/slow", starts_with(e.message, "HTTP request failed: "), waited >= 0.9, waited < 1.8])"),
            R"(List([String("net"), Bool(true), Bool(true), Bool(true), Bool(true)]))");
}

// The call returns with the head; the chunks come as the handler sends them, and the body
// read as a value after a loop took them all is still the whole text.
TEST_F(HttpClientOwnServer, StreamedBodiesArriveWhileTheHandlerWrites) {
  EXPECT_EQ(run(R"(
let start = time.monotonic()
let r = http.get(base + "/stream", stream: true)
let head_after = time.monotonic() - start
let mut chunks = []
for c in r.body {
  chunks = chunks + [c]
}
[r.status, r.headers["content-type"], head_after < 0.6, chunks, time.monotonic() - start >= 0.7, r.body + ""])"),
            R"(List([Int(200), String("text/plain"), Bool(true), List([String("first "), String("second")]), Bool(true), )"
            R"(String("first second")]))");
}

// Calls from tasks on threads of their own, streamed bodies among them, each gets its own
// answer whole.
TEST_F(HttpClientOwnServer, TasksCallAtOnce) {
  EXPECT_EQ(run(R"(
async fn echo(i) = json_decode(http.post(base + "/echo?i={i}", body: "b" * (i * 1000)).body)
async fn streamed() {
  let r = http.get(base + "/stream", stream: true)
  r.body + ""
}
let tasks = [echo(1), streamed(), echo(2), streamed(), echo(3), echo(4)]
let got = map(tasks, fn(t) await t)
[got[0].query.i, len(got[0].body), got[2].query.i, len(got[2].body), got[4].query.i, got[5].query.i, len(got[5].body),
 got[1], got[3]])"),
            R"(List([String("1"), Int(1000), String("2"), Int(2000), String("3"), String("4"), Int(4000), )"
            R"(String("first second"), String("first second")]))");
}

// HTTPS against our server, its certificate trusted through SSL_CERT_FILE or a hashed
// directory in SSL_CERT_DIR; verification stays on for a certificate that is not trusted
// or names another host.
TEST(HttpsClientOwnServer, TrustedThroughSslCertFileOrDir) {
  const std::string dir = ::testing::TempDir() + "vemo_https_own_" + std::to_string(::getpid()) + "/";
  ASSERT_TRUE(test::make_test_certificate(dir, "ip", "IP:127.0.0.1"));
  ASSERT_TRUE(test::make_test_certificate(dir, "name", "DNS:other.test"));
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "hashed' && cp '" + dir + "ip.pem' '" + dir +
                         "hashed/' && openssl rehash '" + dir + "hashed' >/dev/null 2>&1")
                            .c_str()),
            0);
  struct Case {
    const char* cert;
    const char* variable;
    const char* trust;
    std::string want;
  };
  const std::string served = R"(List([Int(200), String("vemo"), String("POST"), String("sealed")]))";
  const Case cases[] = {
      {"ip", "SSL_CERT_FILE", "ip.pem", served},
      {"ip", "SSL_CERT_DIR", "hashed", served},
      {"ip", "SSL_CERT_FILE", "name.pem", R"(String("HTTP request failed: SSL certificate problem: self-signed certificate)"},
      {"name", "SSL_CERT_FILE", "name.pem", R"(String("HTTP request failed: SSL: no alternative certificate subject name )"
                                            R"(matches target host name '127.0.0.1')"},
  };
  // One server for each certificate, the cases in the order of the table.
  std::unique_ptr<VemoServer> server;
  std::string serving;
  for (const Case& c : cases) {
    if (serving != c.cert) {
      server.reset();
      server = std::make_unique<VemoServer>(
          std::vector<std::pair<std::string, std::string>>{{"CERT", dir + c.cert + ".pem"}, {"KEY", dir + c.cert + ".key"}});
      serving = c.cert;
    }
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    ::setenv(c.variable, (dir + c.trust).c_str(), 1);
    std::string out = on_both(R"(
let r = check(fn() [http.get(base + "/json"), http.post(base + "/echo", body: "sealed")])
if type_of(r) == "list" { [r[0].status, json_decode(r[0].body).name, json_decode(r[1].body).method,
                           json_decode(r[1].body).body] } else { r.message })",
                              "https://127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(out.rfind(c.want, 0), 0u) << c.cert << " trusted by " << c.variable << "=" << c.trust << "\n" << out;
  }
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace vemo
