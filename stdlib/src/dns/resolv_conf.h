// The system resolver's configuration, read from the text of resolv.conf.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace vemo {

struct ResolverConfig {
  // "ip" or "ip:port" ("[v6]:port" for IPv6), as c-ares takes them.
  std::vector<std::string> servers;
  std::vector<std::string> search;
  int ndots = 1;
  int timeout_seconds = 5;
  int attempts = 2;
};

// The settings of `text`; a line that can't be read is an error naming it. A text without
// a name server is no error here: the caller decides.
Expected<ResolverConfig> parse_resolv_conf(std::string_view text);

}  // namespace vemo
