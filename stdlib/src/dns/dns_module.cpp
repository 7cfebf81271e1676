// Names under "test", "localhost" and the documentation and loopback addresses are
// answered from the tables here and never reach the network, also when the table has
// nothing for them. Everything else goes to the one stub resolver of the process, set up
// from /etc/resolv.conf and /etc/hosts by the first query that needs it.
#include "dns/dns_module.h"
#include "support/ascii.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dns/dns_message.h"
#include "dns/stub_resolver.h"
#include "native/exports.h"
#include "native/os_text.h"
#include "native/url.h"

namespace vemo {
namespace {

// Backs three script functions that share one shape: read and normalize the arguments, refuse what
// can't be asked, then choose between fixed tables and the stub resolver, and turn the records
// into script values. lookup returns the records of one type, resolve the addresses of both
// families, reverse a single name. Answers with several values are sorted and stripped of
// duplicates, so a server's order doesn't show. The functions share a const Exports whose source
// yields the resolver, and it is called only once the arguments are checked and the tables don't
// apply.
struct MockMx {
  int64_t preference;
  std::string_view host;
};

// An empty span means no records of that type, and an empty alias means the entry ends the chain.
// The views own nothing, so they must point at data that lives as long as the table.
struct MockEntry {
  std::string_view name;
  std::span<const std::string_view> a;
  std::span<const std::string_view> aaaa;
  std::span<const MockMx> mx;
  std::span<const std::string_view> txt;
  std::string_view alias;
};

constexpr std::string_view kDomainA[] = {"192.0.2.10"};
constexpr std::string_view kDomainAaaa[] = {"2001:db8::10"};
constexpr MockMx kDomainMx[] = {{10, "mail.example.test"}, {20, "mail2.example.test"}};
constexpr std::string_view kDomainTxt[] = {"vemo=mock", "v=spf1 -all"};
constexpr std::string_view kMailA[] = {"192.0.2.25"};
constexpr std::string_view kMail2A[] = {"192.0.2.26"};
constexpr std::string_view kLocalA[] = {"127.0.0.1"};
constexpr std::string_view kLocalAaaa[] = {"::1"};

// Names must be in the form host_argument leaves, lower case and without a final dot, because
// mock_entry compares them byte for byte. The address texts must parse, as resolve uses the result
// of parse_address on them directly.
const MockEntry kMockRecords[] = {
    {"example.test", kDomainA, kDomainAaaa, kDomainMx, kDomainTxt, {}},
    {"www.example.test", {}, {}, {}, {}, "example.test"},
    {"mail.example.test", kMailA, {}, {}, {}, {}},
    {"mail2.example.test", kMail2A, {}, {}, {}, {}},
    {"localhost", kLocalA, kLocalAaaa, {}, {}, {}},
};

struct MockPtr {
  std::string_view address;
  std::string_view name;
};
// reverse compares these texts with what address_text writes, so an IPv6 address must stand in its
// shortest form: "2001:db8::10" matches, "2001:db8:0::10" would not.
constexpr MockPtr kMockPtrRecords[] = {
    {"192.0.2.10", "example.test"}, {"2001:db8::10", "example.test"}, {"192.0.2.25", "mail.example.test"},
    {"192.0.2.26", "mail2.example.test"}, {"127.0.0.1", "localhost"}, {"::1", "localhost"},
};

constexpr std::string_view kHostString = "a hostname string";

// The dot in the suffix keeps "latest" out while "a.test" is in. The name must already be lower
// case and without a final dot.
bool is_mock_name(std::string_view host) {
  return host == "test" || host == "localhost" || (host.size() >= 5 && host.ends_with(".test"));
}

const MockEntry* mock_entry(std::string_view name) {
  for (const MockEntry& e : kMockRecords)
    if (e.name == name) return &e;
  return nullptr;
}

// Aliases are followed through at most 8 entries in all.
const MockEntry* mock_follow(std::string_view name) {
  const MockEntry* e = mock_entry(name);
  for (int seen = 1; e && !e->alias.empty(); ++seen) {
    if (seen == 8) return nullptr;
    e = mock_entry(e->alias);
  }
  return e;
}

ErrorText resolve_error(const NativeCall& call, const std::string& host, const std::string& detail) {
  return call.fail_kind("net", "can't resolve '" + host + "': " + detail, {{"host", Value::string(host)}});
}

// Trailing dots dropped, ASCII letters lower-cased.
Expected<std::string> host_argument(const NativeCall& call) {
  auto given = call.string(0, kHostString);
  if (!given) return ErrorText{std::move(given).error()};
  std::string host = ascii_lower(*given);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// A name that is empty once its dots are gone is no name, and one holding a NUL would
// be cut there on its way to the server: neither is asked about, not even of the tables.
std::optional<ErrorText> unaskable(const NativeCall& call, const std::string& host) {
  if (auto problem = host_name_problem(host)) return call.fail_kind("net", *problem, {{"host", Value::string(host)}});
  if (host.empty()) return resolve_error(call, host, "the name is empty");
  return std::nullopt;
}

// Dotted decimal with no leading zeros, or IPv6 text without brackets or zone: 4 or 16
// bytes.
std::optional<std::string> parse_address(const std::string& text) {
  // The C library reads up to a NUL: "127.0.0.1\0junk" is no address.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) {
    // The C library's reading already refuses leading zeros; this keeps it so everywhere.
    size_t start = 0;
    while (start < text.size()) {
      size_t dot = text.find('.', start);
      if (dot == std::string::npos) dot = text.size();
      if (dot - start > 1 && text[start] == '0') return std::nullopt;
      start = dot + 1;
    }
    return std::string(reinterpret_cast<char*>(buf), 4);
  }
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
  return std::nullopt;
}

// Takes 4 or 16 bytes only, since every other size would be read as 16 bytes of IPv6.
std::string address_text(std::string_view bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(bytes.size() == 4 ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

// IPv4 before IPv6, each in byte order, duplicates dropped.
Value address_list(std::vector<std::string> addresses) {
  std::sort(addresses.begin(), addresses.end(), [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  std::vector<Value> out;
  for (const std::string& a : addresses) out.push_back(Value::string(address_text(a)));
  return Value::list(std::move(out));
}

Value text_list(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  std::vector<Value> out;
  for (const std::string& t : texts) out.push_back(Value::string(t));
  return Value::list(std::move(out));
}

// Pairs sort by preference and then by host. Only a pair equal in both is dropped, so one host
// listed at 10 and at 20 stays twice.
Value mx_list(std::vector<std::pair<int64_t, std::string>> pairs) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<Value> out;
  for (auto& [preference, host] : pairs) {
    ValueMap m;
    m.set("priority", Value::integer(preference));
    m.set("host", Value::string(host));
    out.push_back(Value::map(std::move(m)));
  }
  return Value::list(std::move(out));
}

struct Exports {
  DnsResolverSource source;
};

Expected<StubResolver*> resolver(const Exports& e) { return e.source(); }

Expected<Value> lookup(NativeCall& call, const Exports& e) {
  auto host = host_argument(call);
  if (!host) return ErrorText{std::move(host).error()};
  auto given = call.string(1, "a record type string (A, AAAA, CNAME, MX, TXT)");
  if (!given) return ErrorText{std::move(given).error()};
  std::string type(*given);
  for (char& c : type)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // 0 stands for an unsupported type, as no DnsType has that value.
  uint16_t code = type == "A" ? kDnsA
                  : type == "AAAA" ? kDnsAaaa
                  : type == "CNAME" ? kDnsCname
                  : type == "MX" ? kDnsMx
                  : type == "TXT" ? kDnsTxt
                                  : 0;
  if (code == 0) return call.fail("unsupported record type '" + std::string(*given) + "' (A, AAAA, CNAME, MX, TXT)");
  if (auto refused = unaskable(call, *host)) return std::move(*refused);
  const std::string none = "no " + type + " records";

  if (is_mock_name(*host)) {
    if (code == kDnsCname) {
      const MockEntry* entry = mock_entry(*host);
      if (!entry || entry->alias.empty()) return resolve_error(call, *host, none);
      return Value::list({Value::string(entry->alias)});
    }
    const MockEntry* entry = mock_follow(*host);
    if (!entry) return resolve_error(call, *host, none);
    std::span<const std::string_view> texts = code == kDnsA ? entry->a : code == kDnsAaaa ? entry->aaaa : entry->txt;
    if (code == kDnsMx) {
      if (entry->mx.empty()) return resolve_error(call, *host, none);
      std::vector<std::pair<int64_t, std::string>> pairs;
      for (const MockMx& m : entry->mx) pairs.emplace_back(m.preference, std::string(m.host));
      return mx_list(std::move(pairs));
    }
    if (texts.empty()) return resolve_error(call, *host, none);
    return text_list(std::vector<std::string>(texts.begin(), texts.end()));
  }

  auto r = resolver(e);
  if (!r) return call.fail_text(std::move(r).error());
  auto records = (*r)->query(*host, code, true);
  if (!records) return resolve_error(call, *host, records.error());
  std::vector<std::string> texts;
  std::vector<std::pair<int64_t, std::string>> pairs;
  for (const DnsRecord& rec : *records) {
    // An answer for an alias can carry the CNAME records on the way to the addresses, so records
    // of other types have to be skipped.
    if (rec.type != code) continue;
    if (code == kDnsA || code == kDnsAaaa) texts.push_back(rec.address);
    if (code == kDnsCname) texts.push_back(rec.name);
    if (code == kDnsMx) pairs.emplace_back(rec.preference, rec.name);
    if (code == kDnsTxt) {
      // The parts of one TXT record form one text: "ab", "" and "c" give "abc". Conversion waits
      // until they are joined, so that a character whose bytes are split between two parts can
      // still be read whole.
      std::string joined;
      for (const std::string& part : rec.texts) joined += part;
      texts.push_back(lossy_text(std::move(joined)));
    }
  }
  if (texts.empty() && pairs.empty()) return resolve_error(call, *host, none);
  if (code == kDnsA || code == kDnsAaaa) return address_list(std::move(texts));
  if (code == kDnsMx) return mx_list(std::move(pairs));
  return text_list(std::move(texts));
}

Expected<Value> resolve(NativeCall& call, const Exports& e) {
  auto host = host_argument(call);
  if (!host) return ErrorText{std::move(host).error()};
  if (auto refused = unaskable(call, *host)) return std::move(*refused);
  // Comes before the tables and the resolver, so an address is its own answer, in the form
  // address_text writes. host_argument has already dropped final dots, so "127.0.0.1." is accepted
  // as well.
  if (auto literal = parse_address(*host)) return address_list({*literal});
  if (is_mock_name(*host)) {
    const MockEntry* entry = mock_follow(*host);
    std::vector<std::string> addresses;
    if (entry) {
      for (std::string_view a : entry->a) addresses.push_back(*parse_address(std::string(a)));
      for (std::string_view a : entry->aaaa) addresses.push_back(*parse_address(std::string(a)));
    }
    if (addresses.empty()) return resolve_error(call, *host, "no records");
    return address_list(std::move(addresses));
  }
  auto r = resolver(e);
  if (!r) return call.fail_text(std::move(r).error());
  auto records = (*r)->addresses(*host);
  if (!records) return resolve_error(call, *host, records.error());
  std::vector<std::string> addresses;
  for (const DnsRecord& rec : *records)
    if (rec.type == kDnsA || rec.type == kDnsAaaa) addresses.push_back(rec.address);
  // An empty result is not an error here: when the resolver succeeds without addresses the caller
  // gets an empty list, where lookup would report a failure.
  return address_list(std::move(addresses));
}

// Needs 4 or 16 bytes. They are read as unsigned because 192 or 0xb8 would never match a signed
// char.
bool is_mock_address(std::string_view bytes) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  if (bytes.size() == 4) return (b(0) == 192 && b(1) == 0 && b(2) == 2) || b(0) == 127;
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(bytes.data(), kLoopback, 16) == 0 || (b(0) == 0x20 && b(1) == 0x01 && b(2) == 0x0d && b(3) == 0xb8);
}

Expected<Value> reverse(NativeCall& call, const Exports& e) {
  auto given = call.string(0, "an IP address string");
  if (!given) return ErrorText{std::move(given).error()};
  std::string text(*given);
  auto bytes = parse_address(text);
  if (!bytes) return call.needs("an IP address string, got '" + text + "'");
  std::string address = address_text(*bytes);
  std::vector<std::string> names;
  if (is_mock_address(*bytes)) {
    for (const MockPtr& row : kMockPtrRecords)
      if (row.address == address) names.emplace_back(row.name);
  } else {
    auto r = resolver(e);
    if (!r) return call.fail_text(std::move(r).error());
    auto records = (*r)->query(reverse_lookup_name(*bytes), kDnsPtr, false);
    if (!records) return resolve_error(call, address, records.error());
    for (const DnsRecord& rec : *records)
      if (rec.type == kDnsPtr) names.push_back(rec.name);
  }
  if (names.empty()) return resolve_error(call, address, "no PTR records");
  // With several names the smallest in byte order is taken, so the answer doesn't hang on the
  // server's order. The list can't be empty here, as the check above returns first.
  return Value::string(*std::min_element(names.begin(), names.end()));
}

// Set up once; a failure is final for the process, as the configuration is read once.
Expected<StubResolver*> system_resolver() {
  // Callers that arrive together wait until the first has finished, so both statics are set before
  // anyone reads them. A null resolver marks the failure. The pointer handed out stays owned by
  // the static.
  static std::once_flag once;
  static std::unique_ptr<StubResolver> resolver;
  static std::string failure;
  std::call_once(once, [] {
    auto made = resolver_from_files("/etc/resolv.conf", "/etc/hosts");
    if (made)
      resolver = std::move(*made);
    else
      failure = std::move(made).error();
  });
  if (!resolver) return error_text(failure);
  return resolver.get();
}

// Each row carries its body and the resolver source the three share.
struct Member {
  Expected<Value> (*body)(NativeCall&, const Exports&);
  std::shared_ptr<const Exports> exports;
};

Expected<Value> serve(NativeCall& call, const Member& m) { return m.body(call, *m.exports); }

}  // namespace

void add_dns_exports(ValueMap& exports, DnsResolverSource source) {
  auto shared = std::make_shared<const Exports>(Exports{std::move(source)});
  ExportBuilder dns(exports, "dns");
  const NativeTableRow<Member> one[] = {{"resolve", {resolve, shared}}, {"reverse", {reverse, shared}}};
  const NativeTableRow<Member> two[] = {{"lookup", {lookup, shared}}};
  dns.functions(one, 1, serve);
  dns.functions(two, 2, serve);
}

// Passes the function without calling it, so loading the module reads no configuration.
void module_init_dns(ValueMap& exports) { add_dns_exports(exports, system_resolver); }

}  // namespace vemo
