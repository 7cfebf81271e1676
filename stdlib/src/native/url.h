// URLs as every network client of the library reads them (std.http, std.ws, the AI
// providers and the package downloads): absolute URLs the way the WHATWG URL standard
// reads them, so that what a rule decides about a URL (its origin, whether its host is a
// loopback one) is what the connection then reaches. The transfer library is handed our
// serialisation, never the script's text, so the two can never read one URL differently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

struct Url {
  std::string scheme;                // lower case
  std::string userinfo;              // "user:password" as written (percent-encoded), or empty
  std::optional<std::string> host;   // a domain in lower case, IPv4 written out, IPv6 in brackets
  std::optional<uint16_t> port;      // none when absent or the scheme's default
  std::string path;                  // dot segments removed; "/" at least for special schemes;
                                     // opaque (as written) where it does not begin with "/"
  std::optional<std::string> query;  // without its "?"
  std::optional<std::string> fragment;

  // http, https, ws, wss, ftp and file: the schemes whose URLs always have an authority.
  bool special() const;
  // The port, or the scheme's default (0 for a scheme without one).
  uint16_t effective_port() const;
  // "scheme://host:port", the port always written: two URLs share an origin when these match.
  std::string origin() const;
  // host, and ":port" when it is not the scheme's default: a Host header's value.
  std::string authority() const;
  // The path and the query: what a request line names.
  std::string target() const;
  // The whole URL without its fragment.
  std::string text() const;
  // The whole URL as the standard serialises it, its fragment included.
  std::string href() const;
};

// An absolute URL, or why it is none: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character" or "invalid domain name" (one the IDNA mapping refuses). A
// special scheme's host is in its ASCII form, as the IDNA mapping (UTS #46) gives it.
Expected<Url> parse_url(std::string_view text);

// Why a host name given on its own (to std.net or std.dns) can't be looked up as it
// stands: the resolver reads a name up to a NUL, and would answer for another name than
// the one the script gave. Nothing for a name it may ask about.
std::optional<std::string> host_name_problem(std::string_view host);

// `reference` (a Location header, say) read against `base` as RFC 3986 resolves it.
Expected<Url> resolve_url(const Url& base, std::string_view reference);

}  // namespace vemo
