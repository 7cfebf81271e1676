// The one road by which the package commands download anything: HTTPS (plain HTTP only
// to loopback hosts, or when VEMO_ALLOW_HTTP says so), an optional bearer token, at most
// nine redirects under the same rule, 2xx answers only, and bodies capped at
// VEMO_PKG_MAX_BYTES. Blocks the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native/url.h"
#include "support/expected.h"

namespace vemo::packages {

// "localhost" in any case, an IPv4 address in 127.0.0.0/8, or [::1].
bool is_loopback_host(const Url& url);

// VEMO_ALLOW_HTTP is "1" or "true" in any case.
bool allow_plain_http();

// VEMO_PKG_MAX_BYTES under the size-limit rule; 50 MiB by default.
uint64_t package_size_limit();

// Why a redirect is not followed, or none. `requested` counts the URLs of the chain so far.
std::optional<std::string> redirect_refusal(bool allow_http, const Url& target, size_t requested);

// The whole body, or one line of error text.
Expected<std::string> http_fetch(const std::string& url);

}  // namespace vemo::packages
