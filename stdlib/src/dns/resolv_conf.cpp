/*
 * Parses resolv.conf text into a ResolverConfig in one pass. Each line is cut at its comment,
 * split into words and handled by its first word; unknown keywords and options are passed over. An
 * unusable name server or option value ends the parse with an error carrying the line number, and
 * zero timeouts and attempts are settled only after the last line.
 */
#include "dns/resolv_conf.h"

#include <arpa/inet.h>

#include <charconv>

namespace vemo {
namespace {

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Accepts only a text that is a number from end to end, so "", "5x" and "-1" are refused. A value
// above high is lowered to it (20 with high 15 gives 15), but one that doesn't fit an int fails,
// and out is then left as it was.
bool small_number(std::string_view text, int high, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return false;
  out = v > high ? high : v;
  return true;
}

}  // namespace

Expected<ResolverConfig> parse_resolv_conf(std::string_view text) {
  ResolverConfig config;
  bool have_search = false;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    if (size_t comment = line.find_first_of("#;"); comment != std::string_view::npos) line = line.substr(0, comment);
    auto w = words(line);
    if (w.empty()) continue;
    auto bad = [&](std::string_view what) {
      return error_text(std::string(what) + " on line " + std::to_string(line_no));
    };
    if (w[0] == "nameserver") {
      if (w.size() < 2) return bad("nameserver without an address");
      std::string address(w[1]);
      // A zone index ("fe80::1%eth0") names the interface; c-ares takes the bare address.
      if (size_t pct = address.find('%'); pct != std::string::npos) address.resize(pct);
      unsigned char buf[16];
      if (inet_pton(AF_INET, address.c_str(), buf) == 1)
        config.servers.push_back(address);
      else if (inet_pton(AF_INET6, address.c_str(), buf) == 1)
        config.servers.push_back("[" + address + "]");
      else
        return bad("invalid nameserver address '" + std::string(w[1]) + "'");
    } else if (w[0] == "search" || w[0] == "domain") {
      // The last search or domain line wins, as in the C library.
      if (w[0] == "domain" && have_search) continue;
      // Reached by every search line, but by a domain line only before the first search line:
      // "domain a", "search b c", "domain d" ends as b and c.
      config.search.clear();
      for (size_t i = 1; i < w.size(); ++i) config.search.emplace_back(w[i]);
      have_search = w[0] == "search";
    } else if (w[0] == "options") {
      for (size_t i = 1; i < w.size(); ++i) {
        std::string_view opt = w[i];
        size_t colon = opt.find(':');
        std::string_view key = opt.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view() : opt.substr(colon + 1);
        int* field = key == "ndots" ? &config.ndots
                     : key == "timeout" ? &config.timeout_seconds
                     : key == "attempts" ? &config.attempts
                                         : nullptr;
        if (!field) continue;
        // An option named without a value, such as "timeout" alone, arrives here as an empty text
        // and fails the parse.
        if (!small_number(value, key == "ndots" ? 15 : key == "timeout" ? 30 : 5, *field))
          return bad("invalid option '" + std::string(opt) + "'");
      }
    }
  }
  // Zero passes small_number, so it is raised to 1 here; ndots may stay 0.
  if (config.timeout_seconds == 0) config.timeout_seconds = 1;
  if (config.attempts == 0) config.attempts = 1;
  return config;
}

}  // namespace vemo
