// The answer section of a DNS response, read with bounds checked at every step: the
// resolver hands us the raw message, and a malformed one is an error, never a read past
// its end or an endless chase of compression pointers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace vemo {

enum DnsType : uint16_t { kDnsA = 1, kDnsCname = 5, kDnsPtr = 12, kDnsMx = 15, kDnsTxt = 16, kDnsAaaa = 28 };

// Names are in the presentation form of RFC 1035 section 5.1: labels joined by dots, and
// within a label a dot or backslash escaped by a backslash and any byte outside the
// visible ASCII letters, digits and marks as "\DDD" (three decimal digits), so that a
// label holding a dot, a NUL or a line end can't pass for another name.
struct DnsRecord {
  std::string owner;
  uint16_t type = 0;
  uint32_t ttl = 0;
  // A: 4 bytes, AAAA: 16 bytes, in network order.
  std::string address;
  // CNAME and PTR targets, MX exchanges: the name without its final dot ("" for the root).
  std::string name;
  uint16_t preference = 0;
  // TXT: the character-strings in their order.
  std::vector<std::string> texts;
};

// The records of the answer section of `message` that answer its question: those owned
// by the name asked or, following the CNAME records of the answer, by a name it is an
// alias of. A server's records for other names are dropped. Records of other types are
// kept with only their owner, type and time to live.
Expected<std::vector<DnsRecord>> parse_dns_answers(std::string_view message);

// The name under in-addr.arpa or ip6.arpa that holds the PTR records of an address given
// as 4 or 16 bytes.
std::string reverse_lookup_name(std::string_view address);

}  // namespace vemo
