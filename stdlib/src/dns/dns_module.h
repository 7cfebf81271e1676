// The module "std.dns": records of a name, addresses of a host and the name of an address,
// answered from built-in records for the names under "test" and for documentation and
// loopback addresses, and from the system's name servers otherwise.
#pragma once

#include <functional>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

class StubResolver;

void module_init_dns(ValueMap& exports);

// The same exports over the resolver `source` gives, made when a query first needs it.
using DnsResolverSource = std::function<Expected<StubResolver*>()>;
void add_dns_exports(ValueMap& exports, DnsResolverSource source);

}  // namespace vemo
