/*
 * Downloads a URL into memory under limits taken from the environment. http_fetch checks the
 * address, fills one request with the deadline, redirect rule, body cap and optional token, and
 * hands it to http_transfer with a Download as the receiver. Download judges the status, gathers
 * the body and drives the Progress bar. Afterwards http_fetch turns a failure or a status outside
 * 200-299 into one line of error text, or takes the bytes out of the Download.
 */
#include "packages/transport.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "native/http_transfer.h"
#include "support/env.h"

namespace vemo::packages {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kOverallTimeout = std::chrono::seconds(30);
constexpr uint64_t kDefaultMaxBytes = 52428800;  // 50 MiB
constexpr size_t kMaxRedirects = 9;

// Divides by 1024 until the number is below that or GiB is reached: 512 gives "512 B" and 1536
// gives "1.5 KiB".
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
    // Nothing is drawn during the first half second, and after that at most ten times a second.
    if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = "\r";
    // The total is 0 when the answer named no length; then only the amount and the speed are
    // shown.
    if (total > 0) {
      // The bar has 24 cells: 10 MiB of 40 MiB fills 6. The cap at 1.0 matters when more arrives
      // than was announced, since 24 - filled would go negative and become a huge string length.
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
    // Both take() and the destructor end up here; drawn_ lets the second call do nothing.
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

// A 2xx answer's body, with the bar; any other status is not read.
class Download : public HttpReceiver {
 public:
  HttpVerdict head(const HttpHead& head) override {
    if (head.status < 200 || head.status > 299) return {HttpVerdict::Stop, ""};
    // The announced length serves the bar alone. The size cap is request.max_body, so a wrong
    // header cannot raise it.
    if (const std::string* length = head.find("content-length")) total_ = std::strtod(length->c_str(), nullptr);
    return {};
  }
  HttpVerdict body(std::string_view piece) override {
    bytes_.append(piece);
    progress_.update(bytes_.size(), total_);
    return {};
  }
  std::string take() {
    // Erases the bar before the caller gets to print anything. The bytes are moved out, so this is
    // good for one call, after the transfer.
    progress_.finish();
    return std::move(bytes_);
  }

 private:
  Progress progress_;
  std::string bytes_;
  double total_ = 0;
};

}  // namespace

bool is_loopback_host(const Url& url) {
  if (!url.host) return false;
  std::string host = *url.host;
  if (host == "localhost") return true;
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
  return **value == "1" || ascii_lower(**value) == "true";
}

uint64_t package_size_limit() {
  auto value = env_get("VEMO_PKG_MAX_BYTES");
  if (!value || !value->has_value()) return kDefaultMaxBytes;
  // Text that does not parse as a number gives the default, not an error.
  return parse_unsigned_decimal(**value).value_or(kDefaultMaxBytes);
}

std::optional<std::string> redirect_refusal(bool allow_http, const Url& target, size_t requested) {
  // A count of 9 is still allowed and 10 is refused. This comes first, so a chain that is too long
  // gets this message whatever its target.
  if (requested > kMaxRedirects) return std::string(kTooManyRedirects);
  if (target.scheme == "http" && !allow_http && !is_loopback_host(target))
    return "refusing redirect to a plain-http URL (use https, or set VEMO_ALLOW_HTTP=1 to override)";
  return std::nullopt;
}

Expected<std::string> http_fetch(const std::string& url) {
  // Read once and captured by value below, so the first address and every redirect are judged by
  // the same setting.
  const bool allow_http = allow_plain_http();
  const auto first = parse_url(url);
  if (!allow_http && !first && ascii_lower(url.substr(0, 7)) == "http://")
    return error_text("invalid package URL '" + url + "': " + first.error());
  // Decided on the URL as it will be fetched, so that no spelling of it slips past.
  if (!allow_http && first && first->scheme == "http" && !is_loopback_host(*first))
    return error_text("refusing plain-http package source '" + url +
                      "' - it can be tampered with in transit. Use an https URL, or set VEMO_ALLOW_HTTP=1 to override.");
  HttpTransferRequest request;
  request.url = url;
  // One fixed moment, taken when the request is built, not a pause allowed between pieces.
  request.deadline = Clock::now() + kOverallTimeout;
  request.redirects.max_redirects = kMaxRedirects;
  request.redirects.refuse = [allow_http](const Url& target, size_t requested) {
    return redirect_refusal(allow_http, target, requested);
  };
  request.max_body = package_size_limit();
  // The token goes over HTTPS or to a loopback host only, and the driver keeps it from
  // any other origin a redirect leads to.
  auto token = env_get("VEMO_NET_TOKEN");
  if (token && token->has_value() && !(*token)->empty() &&
      (!first || first->scheme != "http" || is_loopback_host(*first)))
    request.headers.emplace_back("Authorization", "Bearer " + **token);

  Download download;
  const HttpOutcome outcome = http_transfer(std::move(request), download);
  if (outcome.failure) {
    // The early returns below drop whatever part of the body the Download had already gathered.
    const HttpFailure& failure = *outcome.failure;
    auto failed = [&](std::string_view what, const std::string& concerning) {
      return error_text("fetch '" + url + "' failed: " + std::string(what) + " for url (" + concerning + ")");
    };
    switch (failure.stage) {
      case HttpFailure::Stage::Client: return error_text("fetch '" + url + "' failed: builder error");
      // A failure at this stage may name no URL; the one asked for stands in.
      case HttpFailure::Stage::Request: return failed("builder error", failure.url.empty() ? url : failure.url);
      case HttpFailure::Stage::Send: return failed("error sending request", failure.url);
      case HttpFailure::Stage::Redirect: return failed("error following redirect", failure.url);
      case HttpFailure::Stage::Read:
        // Going over max_body arrives as a read failure with too_large set, and gets the same
        // wording as an oversized local file.
        if (failure.too_large) return error_text("response '" + url + "' exceeds the size limit");
        return error_text("reading '" + url + "' failed: error decoding response body");
    }
  }
  if (outcome.status < 200 || outcome.status > 299)
    return error_text("fetch '" + url + "' returned " + http_status_text(outcome.status));
  return download.take();
}

}  // namespace vemo::packages
