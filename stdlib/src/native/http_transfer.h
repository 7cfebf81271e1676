// The one HTTP driver of the library: std.http's client, the AI providers and the package
// downloads send their requests through `http_transfer` (libcurl, loaded on first use),
// and std.ws its opening handshake through `http_upgrade`. Both read URLs with
// `parse_url` and follow redirects by one loop under the caller's policy; each caller
// words the failures in its own texts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/byte_stream.h"
#include "native/url.h"

namespace vemo {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Which redirects a request follows. The driver follows only to http and https (ws and
// wss for an upgrade), refuses the hop after `max_redirects` with kTooManyRedirects, and
// asks `refuse` about every other one; `requested` counts the URLs asked for so far, the
// first one included. Headers that carry credentials go only to the first URL's origin; a
// 303, and a 301 or 302 after a POST, go on as a GET without body, as browsers do.
struct RedirectPolicy {
  size_t max_redirects = 0;  // 0: a redirect is an answer like any other
  std::function<std::optional<std::string>(const Url& target, size_t requested)> refuse;
};

inline constexpr std::string_view kTooManyRedirects = "too many redirects";

struct HttpTransferRequest {
  std::string method = "GET";  // upper case
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  // One deadline for the whole exchange, every hop and the body included; none: no limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  RedirectPolicy redirects;
  // The most body bytes the final response may bring, counted as they arrive; none: no
  // limit.
  std::optional<uint64_t> max_body;
};

struct HttpHead {
  long status = 0;
  std::string reason;   // the status line's phrase, as the server wrote it
  HttpHeaders headers;  // names in lower case, values without surrounding blanks, in order

  // The last value of `name` (lower case), or nothing.
  const std::string* find(std::string_view name) const;
};

// What a receiver tells the driver after a head or a piece of body: go on, stop reading
// quietly (the rest is not wanted), or fail the exchange with a reason of its own.
struct HttpVerdict {
  enum Kind { Continue, Stop, Fail } kind = Continue;
  std::string reason;
};

class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // The final response's head, once.
  virtual HttpVerdict head(const HttpHead&) { return {}; }
  virtual HttpVerdict body(std::string_view piece) = 0;
};

struct HttpFailure {
  enum class Stage {
    Client,    // the transfer library could not be loaded or set up
    Request,   // the request cannot be sent: an unusable URL, an invalid header
    Send,      // no usable response head: connection, TLS, timeout, a malformed head
    Redirect,  // a redirect that is not followed
    Read,      // the body broke off, ran out of time, or a receiver failed it
  };
  Stage stage = Stage::Send;
  std::string description;  // the library's text, a refusal's reason, or a receiver's
  // The URL it concerns: the one requested (the caller's own text on the first hop), or
  // for a redirect the one that answered with it; empty for a header or the library.
  std::string url;
  bool too_large = false;  // Read: the body went past `max_body`
};

struct HttpOutcome {
  long status = 0;  // of the last response seen, 0 before any
  std::optional<HttpFailure> failure;
};

// Runs the exchange to its end, the final response's head and body going to `receiver`.
// A final response whose framing is ambiguous (two different Content-Length values, or
// one beside a Transfer-Encoding) is refused as malformed.
HttpOutcome http_transfer(HttpTransferRequest request, HttpReceiver& receiver);

// A header name is a token; a value has no control byte but tab, and no DEL. Else the
// reason it can't be sent, which never shows the value.
std::optional<std::string> header_problem(std::string_view name, std::string_view value);

// "429 Too Many Requests"; "<unknown status code>" stands in for a phrase no standard gives.
std::string http_status_text(long status);

// An HTTP/1.1 upgrade handshake (a GET with its Host and the caller's headers) on a
// stream `open` makes for each hop's URL, following redirects (every 3xx status with a
// Location) as `request.redirects` says. A 101 answer hands over the stream and any bytes
// read past the head; any other final answer comes back with its head and no stream. The
// deadline plays no part: how long a read may wait is the stream's own affair.
struct HttpUpgrade {
  HttpOutcome outcome;
  HttpHead head;
  std::unique_ptr<ByteStream> stream;
  std::string buffered;
};
HttpUpgrade http_upgrade(HttpTransferRequest request,
                         const std::function<Expected<std::unique_ptr<ByteStream>>(const Url&)>& open);

}  // namespace vemo
