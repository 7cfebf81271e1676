#include "packages/transport.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "llm_live/http_client.h"
#include "native/curl_library.h"
#include "support/env.h"
#include "support/utf8.h"

namespace vemo::packages {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kOverallTimeout = std::chrono::seconds(30);
constexpr uint64_t kDefaultMaxBytes = 52428800;  // 50 MiB
constexpr size_t kMaxRequests = 10;              // the first URL and nine redirects

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// One part of an IPv4 address in the URL standard's forms: decimal, 0x hexadecimal or
// 0-led octal.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (value > 0xffffffffULL) return value;  // too large either way
  }
  return value;
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

bool looks_numeric(std::string_view label) {
  if (label.empty()) return false;
  if (std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
    return std::all_of(label.begin() + 2, label.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  return false;
}

Expected<std::string> ipv4_host(std::string_view host) {
  std::vector<std::string> parts = split(host, '.');
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return error_text("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (const std::string& p : parts) {
    auto n = ipv4_number(p);
    if (!n) return error_text("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return error_text("invalid IPv4 address");
  uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return error_text("invalid IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

bool header_value_ok(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::string human_bytes(double n) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  int u = 0;
  while (n >= 1024 && u < 3) {
    n /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
  return buf;
}

// A bar on standard error for downloads that take a while, drawn only on a terminal.
class Progress {
 public:
  Progress() : on_terminal_(::isatty(2) == 1), start_(Clock::now()) {}
  ~Progress() { finish(); }

  void update(uint64_t received, double total) {
    if (!on_terminal_) return;
    auto now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = "\r";
    if (total > 0) {
      int filled = static_cast<int>(std::min(1.0, static_cast<double>(received) / total) * 24);
      line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(24 - filled), ' ') + "] ";
      line += human_bytes(static_cast<double>(received)) + " / " + human_bytes(total);
    } else {
      line += human_bytes(static_cast<double>(received));
    }
    line += "  " + human_bytes(static_cast<double>(received) / std::max(seconds, 0.001)) + "/s\x1b[K";
    (void)!::write(2, line.data(), line.size());
    drawn_ = true;
  }

  void finish() {
    if (!drawn_) return;
    drawn_ = false;
    (void)!::write(2, "\r\x1b[K", 4);
  }

 private:
  bool on_terminal_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point last_{};
};

struct Exchange {
  const CurlApi* curl = nullptr;
  CURL* handle = nullptr;
  std::string body;
  uint64_t limit = 0;
  bool collect = false;  // a 2xx answer: its body is the result
  bool decided = false;
  bool over_limit = false;
  Progress* progress = nullptr;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (!x->decided) {
    long status = 0;
    x->curl->easy_getinfo(x->handle, CURLINFO_RESPONSE_CODE, &status);
    x->collect = status >= 200 && status <= 299;
    x->decided = true;
  }
  // Another status ends here: its body is not wanted.
  if (!x->collect) return 0;
  x->body.append(data, n);
  if (x->body.size() > x->limit) {
    x->over_limit = true;
    return 0;
  }
  curl_off_t total = -1;
  x->curl->easy_getinfo(x->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  x->progress->update(x->body.size(), total > 0 ? static_cast<double>(total) : 0);
  return n;
}

class Handle {
 public:
  Handle(const CurlApi& curl, CURL* h) : curl_(curl), h_(h) {}
  ~Handle() {
    if (headers_) curl_.slist_free_all(headers_);
    if (h_) curl_.easy_cleanup(h_);
  }
  curl_slist* headers_ = nullptr;

 private:
  const CurlApi& curl_;
  CURL* h_;
};

bool same_origin_host(const UrlParts& a, const UrlParts& b) { return a.host == b.host && a.port == b.port; }

}  // namespace

Expected<UrlParts> parse_url(std::string_view text) {
  size_t colon = text.find(':');
  auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char))
    return error_text("relative URL without a base");
  UrlParts url;
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  const bool special = url.scheme == "http" || url.scheme == "https";
  if (!special && !rest.starts_with("//")) return url;
  size_t skip = 0;
  while (skip < rest.size() && (rest[skip] == '/' || (special && rest[skip] == '\\'))) ++skip;
  rest.remove_prefix(skip);
  size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
  std::string_view authority = rest.substr(0, end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return error_text("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return error_text("invalid IPv6 address");
      port = after.substr(1);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (!port.empty()) {
    uint64_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return error_text("invalid port number");
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > 65535) return error_text("invalid port number");
    }
    url.port = static_cast<uint16_t>(value);
  }
  if (host.empty()) {
    if (special) return error_text("empty host");
    return url;
  }
  if (host[0] == '[') {
    std::string inner(host.substr(1, host.size() - 2));
    unsigned char buf[16];
    if (::inet_pton(AF_INET6, inner.c_str(), buf) != 1) return error_text("invalid IPv6 address");
    char out[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, buf, out, sizeof out);
    url.host = "[" + std::string(out) + "]";
    return url;
  }
  std::string domain = lower(host);
  for (char c : domain) {
    if (static_cast<unsigned char>(c) <= 0x20 || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return error_text("invalid domain character");
  }
  std::vector<std::string> labels = split(domain, '.');
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  if (special && looks_numeric(labels.back())) {
    auto v4 = ipv4_host(domain);
    if (!v4) return error_text(std::move(v4).error());
    domain = *v4;
  }
  url.host = domain;
  return url;
}

bool is_loopback_host(const UrlParts& url) {
  if (!url.host) return false;
  std::string host = *url.host;
  if (lower(host) == "localhost") return true;
  while (!host.empty() && host.front() == '[') host.erase(host.begin());
  while (!host.empty() && host.back() == ']') host.pop_back();
  unsigned char buf[16];
  if (::inet_pton(AF_INET, host.c_str(), buf) == 1) return buf[0] == 127;
  if (::inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(buf, buf + 16, one);
  }
  return false;
}

bool allow_plain_http() {
  auto value = env_get("VEMO_ALLOW_HTTP");
  if (!value || !value->has_value()) return false;
  return **value == "1" || lower(**value) == "true";
}

uint64_t package_size_limit() {
  auto value = env_get("VEMO_PKG_MAX_BYTES");
  if (!value || !value->has_value()) return kDefaultMaxBytes;
  return parse_unsigned_decimal(**value).value_or(kDefaultMaxBytes);
}

std::optional<std::string> redirect_refusal(bool allow_http, const UrlParts& target, size_t requested) {
  if (requested > 9) return "too many redirects";
  if (target.scheme == "http" && !allow_http && !is_loopback_host(target))
    return "refusing redirect to a plain-http URL (use https, or set VEMO_ALLOW_HTTP=1 to override)";
  return std::nullopt;
}

Expected<std::string> http_fetch(const std::string& url) {
  const bool allow_http = allow_plain_http();
  if (!allow_http && starts_with_nocase(url, "http://")) {
    auto parsed = parse_url(url);
    if (!parsed) return error_text("invalid package URL '" + url + "': " + parsed.error());
    if (!is_loopback_host(*parsed))
      return error_text("refusing plain-http package source '" + url +
                        "' - it can be tampered with in transit. Use an https URL, or set VEMO_ALLOW_HTTP=1 to override.");
  }
  auto fetch_failed = [&](std::string_view what, std::string_view concerning) {
    return error_text("fetch '" + url + "' failed: " + std::string(what) + " for url (" + std::string(concerning) + ")");
  };
  auto library = curl_library();
  if (!library) return error_text("fetch '" + url + "' failed: builder error");
  const CurlApi& curl = **library;

  auto token_value = env_get("VEMO_NET_TOKEN");
  std::optional<std::string> token;
  if (token_value && token_value->has_value() && !(*token_value)->empty()) token = **token_value;
  if (token && !header_value_ok(*token)) return fetch_failed("builder error", url);

  auto first = parse_url(url);
  if (!first || (first->scheme != "http" && first->scheme != "https") || !first->host)
    return fetch_failed("builder error", url);
  const UrlParts origin = *first;
  const auto deadline = Clock::now() + kOverallTimeout;
  Progress progress;
  std::string current = url;
  UrlParts current_parts = origin;
  for (size_t requested = 1;; ++requested) {
    CURL* h = curl.easy_init();
    if (!h) return error_text("fetch '" + url + "' failed: builder error");
    Handle guard(curl, h);
    // The token goes only where it was meant to: the first host, over HTTPS or to a
    // loopback host, so a redirect elsewhere or a plain-HTTP hop never carries it.
    const bool send_token = token && same_origin_host(current_parts, origin) &&
                            (current_parts.scheme == "https" || is_loopback_host(current_parts));
    if (send_token) {
      std::string line = "Authorization: Bearer " + *token;
      guard.headers_ = curl.slist_append(nullptr, line.c_str());
      if (!guard.headers_) return fetch_failed("builder error", current);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fetch_failed("error sending request", current);
    Exchange x;
    x.curl = &curl;
    x.handle = h;
    x.limit = package_size_limit();
    x.progress = &progress;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl.easy_setopt(h, CURLOPT_URL, current.c_str());
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl.easy_setopt(h, CURLOPT_USERAGENT, static_cast<const char*>(nullptr));
    if (guard.headers_) curl.easy_setopt(h, CURLOPT_HTTPHEADER, guard.headers_);
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, &x);

    CURLcode code = curl.easy_perform(h);
    long status = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (x.over_limit) return error_text("response '" + url + "' exceeds the size limit");
    if (status == 0) {
      if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) return fetch_failed("builder error", current);
      return fetch_failed("error sending request", current);
    }
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* location = nullptr;
    if (redirect && curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      std::string next = location;
      auto target = parse_url(next);
      if (!target || (target->scheme != "http" && target->scheme != "https") || !target->host)
        return fetch_failed("error following redirect", current);
      if (redirect_refusal(allow_http, *target, requested)) return fetch_failed("error following redirect", current);
      current = std::move(next);
      current_parts = *target;
      continue;
    }
    if (status < 200 || status > 299) return error_text("fetch '" + url + "' returned " + http_status_text(status));
    if (code != CURLE_OK) return error_text("reading '" + url + "' failed: error decoding response body");
    progress.finish();
    return std::move(x.body);
  }
}

}  // namespace vemo::packages
