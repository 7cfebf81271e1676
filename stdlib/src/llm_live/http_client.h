// The HTTP client of the provider calls, over the shared libcurl loaded on the first live
// call. Requests are driven on the calling thread, which blocks until they end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.h"

namespace vemo {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long timeout_ms = 120'000;
};

// Where an exchange failed: the client could not be set up, nothing came back (no
// response head), or the body broke off while it was read.
enum class HttpStage { Build, Send, Read };

struct HttpFailure {
  HttpStage stage;
  std::string description;
};

// What the body reader says after each piece: go on, stop reading quietly (the rest is
// not needed), or fail the exchange with a read error of its own.
struct BodyVerdict {
  enum Kind { Continue, Stop, Fail } kind = Continue;
  std::string reason;
};

struct HttpOutcome {
  long status = 0;
  std::string content_type;
  std::optional<HttpFailure> failure;
};

// POSTs the request and hands the body to `on_body` piece by piece as it arrives, with
// the status of the reply. Redirects are not followed: a key must never reach another
// origin, and provider APIs do not redirect.
HttpOutcome http_post(const HttpRequest& request,
                      const std::function<BodyVerdict(long status, std::string_view piece)>& on_body);

// POSTs and collects the whole body, refusing one above `limit` bytes.
inline constexpr size_t kMaxReplyBytes = 16u << 20;
HttpOutcome http_post_collect(const HttpRequest& request, std::string& body, size_t limit = kMaxReplyBytes);

// "429 Too Many Requests"; "<unknown status code>" stands in for a phrase no standard gives.
std::string http_status_text(long status);

// The base address without its trailing slashes, followed by `path`.
std::string provider_address(std::string_view base_url, std::string_view path);

}  // namespace vemo
