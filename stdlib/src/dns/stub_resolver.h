// The DNS stub resolver behind std.dns: c-ares driven by one worker thread, which the
// querying threads hand their questions to and wait on, and a cache of answers kept for
// their time to live. c-ares stays inside stub_resolver.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dns/dns_message.h"
#include "dns/resolv_conf.h"
#include "support/expected.h"

namespace vemo {

class StubResolver {
 public:
  struct Impl;
  // A resolver for `config`, with `hosts` (name, address bytes) answering address
  // lookups before the name servers do.
  static Expected<std::unique_ptr<StubResolver>> create(const ResolverConfig& config,
                                                        std::vector<std::pair<std::string, std::string>> hosts);
  ~StubResolver();
  StubResolver(const StubResolver&) = delete;
  StubResolver& operator=(const StubResolver&) = delete;

  // The answer records for `name` and `type` (class IN). `search` applies the search
  // domains and the ndots rule. A failure is the resolver's description of it; an answer
  // without records is an empty list.
  Expected<std::vector<DnsRecord>> query(const std::string& name, uint16_t type, bool search);
  // A and AAAA records of `host`: from the hosts table when it names the host, else from
  // the name servers.
  Expected<std::vector<DnsRecord>> addresses(const std::string& host);

 private:
  explicit StubResolver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The resolver of the configuration file `resolv_conf` and the hosts file `hosts` (which
// may be missing); a failure is the whole text "dns: couldn't set up the system
// resolver: ...".
Expected<std::unique_ptr<StubResolver>> resolver_from_files(const char* resolv_conf, const char* hosts);

// The (name, address bytes) pairs of a hosts file's text, names lower-cased.
std::vector<std::pair<std::string, std::string>> parse_hosts(std::string_view text);

}  // namespace vemo
