// std.dns beyond its built-in records: the reading of DNS answers and of resolv.conf,
// and the module's queries against a small DNS server in Python on 127.0.0.1.
#include "dns/dns_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dns/dns_message.h"
#include "dns/resolv_conf.h"
#include "dns/stub_resolver.h"
#include "harness/engines.h"
#include "harness/peer_process.h"

namespace vemo {
namespace {

// Tests the DNS code at two levels. The parsers are called directly on input built by hand:
// header, kQuestion and record put together a message whose question name sits at offset 12, so
// that compression pointers can be written as fixed numbers. The module is tested by scripts run
// on both engines, with a StubResolver aimed at a peer process that logs the questions it gets.
// The DnsResolver fixture takes its directory from Files, and must start the peer before it makes
// the resolver, since the configuration needs the peer's port.
std::string header(int answers) {
  std::string h = {0, 1, char(0x81), char(0x80), 0, 1, 0, char(answers), 0, 0, 0, 0};
  return h;
}
// The name takes 13 bytes and type and class 4, so 17 in all. After the 12-byte header "www"
// starts at offset 12, "example" at 16 and the first record at 29. The length is given because the
// text holds zero bytes.
const std::string kQuestion = std::string("\3www\7example\0\0\1\0\1", 17);

// The owner is passed as it stands on the wire, labels or pointer, and not as dotted text. The
// type is written in one byte and so must be below 256; the data length is split into two, so 300
// bytes give 1 and 44.
std::string record(const std::string& owner, int type, const std::string& rdata, uint32_t ttl = 60) {
  std::string r = owner;
  r += {0, char(type), 0, 1, char(ttl >> 24), char(ttl >> 16), char(ttl >> 8), char(ttl)};
  r += {char(rdata.size() >> 8), char(rdata.size() & 0xFF)};
  return r + rdata;
}

TEST(DnsMessage, ReadsCompressedNamesAndEveryType) {
  const std::string ptr_to_question = {char(0xC0), 12};
  std::string m = header(4) + kQuestion;
  m += record(ptr_to_question, kDnsA, std::string("\x0a\x00\x00\x01", 4));
  // Offset 16 is the label "example" in the question, so "mail" followed by this pointer reads as
  // "mail.example".
  m += record(ptr_to_question, kDnsCname, std::string("\4mail", 5) + ptr_to_question.substr(0, 1) + char(16));
  m += record(ptr_to_question, kDnsMx, std::string("\0\x0a\0", 3));
  // Lengths 2, 0 and 1 give "ab", "" and "c". The time to live has its top bit set and is expected
  // to read as 0.
  m += record(ptr_to_question, kDnsTxt, std::string("\2ab\0\1c", 6), 0x80000000u);
  auto r = parse_dns_answers(m);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].address, std::string("\x0a\x00\x00\x01", 4));
  EXPECT_EQ((*r)[1].name, "mail.example");
  EXPECT_EQ((*r)[2].preference, 10);
  EXPECT_EQ((*r)[2].name, "");
  EXPECT_EQ((*r)[3].texts, (std::vector<std::string>{"ab", "", "c"}));
  EXPECT_EQ((*r)[3].ttl, 0u);
}

TEST(DnsMessage, RefusesMalformedAnswers) {
  const std::string self = {char(0xC0), 29};  // the pointer's own offset: a loop
  // Offset 40 is inside the message, which ends at 45, but after the pointer itself.
  const std::string forward = {char(0xC0), 40};
  struct Case {
    const char* what;
    std::string message;
    const char* error;
  };
  std::string long_name;
  // Five labels of 63 bytes, the longest a label may be, each with its length byte make 320 bytes,
  // so it is the whole name that is too long and not a label.
  for (int i = 0; i < 5; ++i) long_name += std::string(1, char(63)) + std::string(63, 'a');
  // For data past the end, the cut at 40 falls after the 29 bytes of header and question, 1 of
  // owner and 10 of fixed fields, so none of the 4 data bytes is left. 0x41 has the top bits 01,
  // which mark neither a plain label nor a pointer. An answer count of 2 with one record makes the
  // reader fail on the name of the second.
  const Case cases[] = {
      {"short header", std::string("\0\1\0", 3), "malformed DNS response (short header)"},
      {"pointer to itself", header(1) + kQuestion + record(self, kDnsA, std::string(4, '\1')),
       "malformed DNS response (record name)"},
      {"pointer forward", header(1) + kQuestion + record(forward, kDnsA, std::string(4, '\1')),
       "malformed DNS response (record name)"},
      {"data past the end", (header(1) + kQuestion + record(std::string(1, '\0'), kDnsA, std::string(4, '\1'))).substr(0, 40),
       "malformed DNS response (record data)"},
      {"A of 3 bytes", header(1) + kQuestion + record(std::string(1, '\0'), kDnsA, "abc"),
       "malformed DNS response (address length)"},
      {"name over 255", header(1) + kQuestion + record(long_name + '\0', kDnsA, std::string(4, '\1')),
       "malformed DNS response (record name)"},
      {"reserved label kind", header(1) + kQuestion + record(std::string("\x41", 1), kDnsA, std::string(4, '\1')),
       "malformed DNS response (record name)"},
      {"text past its record", header(1) + kQuestion + record(std::string(1, '\0'), kDnsTxt, "\5ab"),
       "malformed DNS response (text)"},
      {"more answers than sent", header(2) + kQuestion + record(std::string(1, '\0'), kDnsA, std::string(4, '\1')),
       "malformed DNS response (record name)"},
  };
  for (const Case& c : cases) {
    auto r = parse_dns_answers(c.message);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(DnsMessage, ReverseNames) {
  EXPECT_EQ(reverse_lookup_name(std::string("\xc0\x00\x02\x19", 4)), "25.2.0.192.in-addr.arpa");
  std::string v6(16, '\0');
  v6[0] = 0x20;
  v6[1] = 0x01;
  // Each byte gives two hex digits, low one first, and the last byte comes first, so 0x1f starts
  // the name as "f.1".
  v6[15] = 0x1f;
  EXPECT_EQ(reverse_lookup_name(v6), "f.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.0.0.2.ip6.arpa");
}

TEST(ResolvConf, ReadsServersSearchAndOptions) {
  // The search line replaces the domain before it, and the domain after it changes nothing. The
  // zone is cut off and the IPv6 address put in brackets, a timeout of 99 is held to 30, and
  // rotate and sortlist are passed over without an error.
  auto c = parse_resolv_conf(
      "# comment\n"
      "domain first.example\n"
      "nameserver 10.0.0.1\n"
      "nameserver fe80::1%eth0 ; zone index\n"
      "search a.example b.example\n"
      "domain ignored.example\n"
      "options ndots:3 timeout:99 rotate attempts:4\n"
      "sortlist 130.155.160.0/255.255.240.0\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->servers, (std::vector<std::string>{"10.0.0.1", "[fe80::1]"}));
  EXPECT_EQ(c->search, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(c->ndots, 3);
  EXPECT_EQ(c->timeout_seconds, 30);
  EXPECT_EQ(c->attempts, 4);

  auto defaults = parse_resolv_conf("");
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->servers.empty());
  EXPECT_EQ(defaults->ndots, 1);
  EXPECT_EQ(defaults->timeout_seconds, 5);
  EXPECT_EQ(defaults->attempts, 2);

  const std::pair<const char*, const char*> bad[] = {
      {"nameserver\n", "nameserver without an address on line 1"},
      {"\nnameserver dns.example\n", "invalid nameserver address 'dns.example' on line 2"},
      {"options ndots:x\n", "invalid option 'ndots:x' on line 1"},
      {"options timeout:-1\n", "invalid option 'timeout:-1' on line 1"},
  };
  for (const auto& [text, error] : bad) {
    auto r = parse_resolv_conf(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error);
  }
}

// Gives each test a directory of its own, named by process and test so that runs side by side
// don't share files, and removes it afterwards.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "vemo_dns_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "'").c_str()), 0);
  }
  void TearDown() override { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + name) << text;
    return dir_ + name;
  }
  std::string dir_;
};

TEST_F(Files, SetUpFailuresSayWhy) {
  const std::string prefix = "dns: couldn't set up the system resolver: ";
  const std::string hosts = write("hosts", "127.0.0.1 localhost\n");
  const std::pair<std::string, std::string> cases[] = {
      {dir_ + "missing.conf", "No such file or directory (os error 2)"},
      {write("none.conf", "search example.org\noptions ndots:2\n"), "no nameservers found in config"},
      {write("bad.conf", "nameserver 10.0.0.300\n"),
       "Error parsing resolv.conf: invalid nameserver address '10.0.0.300' on line 1"},
  };
  for (const auto& [conf, why] : cases) {
    auto r = resolver_from_files(conf.c_str(), hosts.c_str());
    ASSERT_FALSE(r) << conf;
    EXPECT_EQ(r.error(), prefix + why);
  }
  // A missing hosts file is an empty table, not a failure.
  auto ok = resolver_from_files(write("good.conf", "nameserver 127.0.0.1\n").c_str(), (dir_ + "no-hosts").c_str());
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
}

class DnsResolver : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    log_ = dir_ + "questions.log";
    peer_ = std::make_unique<test::PeerProcess>(
        "/usr/bin/python3", std::vector<std::string>{std::string(VEMO_STDLIB_SOURCE_DIR) + "/dns/testdata/dns_peer.py", "--log", log_});
    ResolverConfig config;
    config.servers = {"127.0.0.1:" + std::to_string(peer_->port())};
    config.timeout_seconds = 2;
    // With a single attempt there is no retry that could add a second line to the log for the same
    // question.
    config.attempts = 1;
    auto made = StubResolver::create(config, parse_hosts("10.9.9.9 Pinned.Example  # from the hosts file\n"));
    ASSERT_TRUE(made) << made.error();
    resolver_ = std::move(*made);
    // The source hands out a plain pointer while resolver_ keeps ownership, so no script may run
    // after TearDown resets it.
    StubResolver* raw = resolver_.get();
    add_dns_exports(exports_, [raw]() -> Expected<StubResolver*> { return raw; });
  }
  void TearDown() override {
    resolver_.reset();
    peer_.reset();
    Files::TearDown();
  }

  // `source` on both engines with `dns` and `check` bound; both must agree.
  std::string run(const std::string& source) {
    // check turns a thrown error into an ordinary value, so one script can gather several failures
    // in a list. The script runs once on each engine against the same resolver, so the second run
    // may be answered from the cache.
    std::string program = "fn check(f) = try { f() } catch (e) { e }\n" + source;
    auto r = test::run_on_both_engines(program, {{"dns", Value::module(exports_)}});
    EXPECT_EQ(r.vm, r.tree);
    return r.vm;
  }

  // The questions the server saw, one "name type" a line.
  std::string questions() {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string log_;
  std::unique_ptr<test::PeerProcess> peer_;
  std::unique_ptr<StubResolver> resolver_;
  ValueMap exports_;
};

TEST_F(DnsResolver, RecordsOfEachTypeSortedAndDeduplicated) {
  // U+FFFD stands where a TXT record held bytes that are not valid text. The MX host "" is the
  // root name. The alias gives its target's address for A, but the target's name for CNAME.
  EXPECT_EQ(run(R"([dns.lookup("multi.zone.example", "A"), dns.lookup("Multi.Zone.Example.", "aaaa"),
  dns.lookup("multi.zone.example", "TXT"), dns.lookup("multi.zone.example", "MX"),
  dns.lookup("alias.zone.example", "A"), dns.lookup("alias.zone.example", "CNAME")])"),
            R"(List([List([String("10.1.0.1"), String("10.1.0.2")]), List([String("2001:db8::5")]), )"
            R"(List([String(""), String("a"), String("abcd"), String(")" "\xEF\xBF\xBD" R"(")]), )"
            R"(List([Map({"priority": Int(1), "host": String("mx.zone.example")}), )"
            R"(Map({"priority": Int(5), "host": String("")})]), List([String("10.1.0.1")]), )"
            R"(List([String("multi.zone.example")])]))");
}

TEST_F(DnsResolver, FailuresNameTheHost) {
  // A name without records is an error for lookup but an empty list for resolve; a name the server
  // says doesn't exist is an error for both. reverse reports the address as the host.
  EXPECT_EQ(run(R"([check(fn() dns.lookup("nowhere.zone.example", "A")), check(fn() dns.lookup("empty.zone.example", "A")),
  check(fn() dns.lookup("multi.zone.example", "CNAME")), check(fn() dns.reverse("10.1.0.77")),
  dns.resolve("empty.zone.example"), check(fn() dns.resolve("nowhere.zone.example"))])"),
            R"(List([Map({"kind": String("net"), "message": String("dns.lookup: can't resolve 'nowhere.zone.example': )"
            R"(Domain name not found"), "host": String("nowhere.zone.example")}), )"
            R"(Map({"kind": String("net"), "message": String("dns.lookup: can't resolve 'empty.zone.example': )"
            R"(no A records"), "host": String("empty.zone.example")}), )"
            R"(Map({"kind": String("net"), "message": String("dns.lookup: can't resolve 'multi.zone.example': )"
            R"(no CNAME records"), "host": String("multi.zone.example")}), )"
            R"(Map({"kind": String("net"), "message": String("dns.reverse: can't resolve '10.1.0.77': )"
            R"(Domain name not found"), "host": String("10.1.0.77")}), List([]), )"
            R"(Map({"kind": String("net"), "message": String("dns.resolve: can't resolve 'nowhere.zone.example': )"
            R"(Domain name not found"), "host": String("nowhere.zone.example")})]))");
}

TEST_F(DnsResolver, AddressesFromTheHostsTableFirstThenBothFamilies) {
  EXPECT_EQ(run(R"([dns.resolve("PINNED.example"), dns.resolve("multi.zone.example"), dns.resolve("v6only.zone.example"),
  dns.reverse("10.1.0.1")])"),
            R"(List([List([String("10.9.9.9")]), List([String("10.1.0.1"), String("10.1.0.2"), String("2001:db8::5")]), )"
            R"(List([String("2001:db8::7")]), String("a.zone.example")]))");
  // The log shows that the hosts table settled the name: with no line holding "pinned", the server
  // was not asked for it.
  EXPECT_EQ(questions().find("pinned"), std::string::npos) << questions();
}

TEST_F(DnsResolver, AnswersAreCachedForTheirTimeToLive) {
  // The resolver and its cache live in the fixture, so both engines share them. The 1 after each
  // name in the log is the type number of A.
  run(R"([dns.lookup("multi.zone.example", "A"), dns.lookup("multi.zone.example", "A"),
  dns.lookup("ttl0.zone.example", "A"), dns.lookup("ttl0.zone.example", "A")])");
  // Two engines ran the script: the 60-second answer was asked for once, the one that
  // may not be kept four times.
  EXPECT_EQ(questions(), "multi.zone.example 1\nttl0.zone.example 1\nttl0.zone.example 1\nttl0.zone.example 1\n"
                         "ttl0.zone.example 1\n");
}

// Questions from tasks on threads of their own meet in the one worker and the cache.
TEST_F(DnsResolver, TasksAskAtOnce) {
  // Three rounds over four names make 12 tasks. The first four answers are spelled out, and the
  // last eight must equal them twice over, whichever task finished first.
  EXPECT_EQ(run(R"(
async fn ask(name, kind) = dns.lookup(name, kind)
let names = ["multi.zone.example", "alias.zone.example", "v6only.zone.example", "multi.zone.example"]
let mut tasks = []
for round in 0..3 {
  for name in names {
    tasks = tasks + [ask(name, if name == "v6only.zone.example" { "AAAA" } else { "A" })]
  }
}
let got = map(tasks, fn(t) await t)
[got[0], got[1], got[2], got[3], got[4..] == got[..4] + got[..4]])"),
            R"(List([List([String("10.1.0.1"), String("10.1.0.2")]), List([String("10.1.0.1")]), )"
            R"(List([String("2001:db8::7")]), List([String("10.1.0.1"), String("10.1.0.2")]), Bool(true)]))");
}

// Only the records that answer the question count: a server's records for other names
// are dropped, aliases are followed through the answer's own CNAME records (names compared
// without regard to case).
TEST_F(DnsResolver, RecordsForOtherNamesAreDropped) {
  EXPECT_EQ(run(R"([dns.lookup("extra.zone.example", "A"), dns.lookup("chain.zone.example", "A"),
  dns.lookup("extra.zone.example", "MX")])"),
            R"(List([List([String("10.1.0.3")]), List([String("10.1.0.5")]), )"
            R"(List([Map({"priority": Int(2), "host": String("mx.zone.example")})])]))");
}

// A label may hold any byte; a name comes back with a dot, a backslash, a space, a control
// byte or a byte over 0x7e inside a label escaped, so it can't pass for another name.
TEST_F(DnsResolver, NamesComeBackEscaped) {
  // Escapes are decimal, so \010 is a line feed and \027 an escape byte. The printed value doubles
  // each backslash, so a dot inside a label shows as \\. where the name itself holds one
  // backslash.
  EXPECT_EQ(run(R"([dns.lookup("odd.zone.example", "CNAME"), dns.lookup("odd.zone.example", "MX")[0].host,
  dns.reverse("10.1.0.2")])"),
            R"(List([List([String("a\\.b.c\\\\d.\\000\\013\\010\\027[31m.\\255.example")]), String("x\\032y.example"), )"
            R"(String("evil\\.example\\010x.test")]))");
}

// A name holding a NUL would be cut there on its way to the server, and an empty one is no
// name: neither is asked about.
TEST_F(DnsResolver, NamesWithANulOrNothingAreRefused) {
  // reverse refuses its text as a wrong argument, so check yields a plain message there and not a
  // map of kind "net". "..." and "." are empty once host_argument has dropped their dots.
  // "localhost\0.evil.example" is refused before the tables are read, though it begins with a name
  // they hold.
  EXPECT_EQ(run(R"([check(fn() dns.resolve("extra.zone.example\0.attacker")),
  check(fn() dns.lookup("localhost\0.evil.example", "A")).message, check(fn() dns.lookup("", "A")),
  check(fn() dns.resolve("...")).message, check(fn() dns.lookup(".", "MX")).message,
  check(fn() dns.reverse("10.1.0.1\0x")) == "dns.reverse needs an IP address string, got '10.1.0.1\0x'"])"),
            R"(List([Map({"kind": String("net"), "message": String("dns.resolve: a host name can't hold a NUL byte"), )"
            R"("host": String("extra.zone.example\0.attacker")}), String("dns.lookup: a host name can't hold a NUL )"
            R"(byte"), Map({"kind": String("net"), "message": String("dns.lookup: can't resolve '': the name is )"
            R"(empty"), "host": String("")}), String("dns.resolve: can't resolve '': the name is empty"), )"
            R"(String("dns.lookup: can't resolve '': the name is empty"), Bool(true)]))");
  EXPECT_EQ(questions(), "");
}

}  // namespace
}  // namespace vemo
