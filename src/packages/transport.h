// The one road by which the package commands download anything: HTTPS (plain HTTP only
// to loopback hosts, or when VEMO_ALLOW_HTTP says so), an optional bearer token, our own
// bounded redirect loop under the same rule, 2xx answers only, and bodies capped at
// VEMO_PKG_MAX_BYTES. Blocks the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo::packages {

// An absolute URL as far as the transport needs it: lower-case scheme, the host (IPv6
// in brackets, domains in lower case, IPv4 shorthand written out) and the port.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
};
// Fails with the parser's description ("empty host", "relative URL without a base", ...).
Expected<UrlParts> parse_url(std::string_view text);

bool is_loopback_host(const UrlParts& url);

// VEMO_ALLOW_HTTP is "1" or "true" in any case.
bool allow_plain_http();

// VEMO_PKG_MAX_BYTES under the size-limit rule; 50 MiB by default.
uint64_t package_size_limit();

// Why a redirect is not followed, or none. `requested` counts the URLs of the chain so far.
std::optional<std::string> redirect_refusal(bool allow_http, const UrlParts& target, size_t requested);

// The whole body, or one line of error text.
Expected<std::string> http_fetch(const std::string& url);

}  // namespace vemo::packages
