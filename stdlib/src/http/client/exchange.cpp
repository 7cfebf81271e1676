#include "http/client/exchange.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "native/curl_library.h"

namespace vemo {
namespace {

using Clock = std::chrono::steady_clock;

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A body whose length two fields state differently is read by one peer one way and by
// the next another (RFC 9112 section 6.3): such a response is refused, not guessed at.
std::optional<std::string> framing_problem(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::optional<std::string> length;
  bool transfer_encoding = false;
  for (const auto& [name, value] : headers) {
    if (name == "transfer-encoding") transfer_encoding = true;
    if (name != "content-length") continue;
    std::string_view rest = value;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view piece = trimmed(rest.substr(0, comma));
      if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos)
        return "invalid response: its Content-Length is not a number";
      piece.remove_prefix(std::min(piece.find_first_not_of('0'), piece.size() - 1));
      if (length && *length != piece) return "invalid response: two different Content-Length values";
      length = std::string(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (length && transfer_encoding) return "invalid response: a Content-Length beside a Transfer-Encoding";
  return std::nullopt;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that carry credentials: they go only to the origin the script named.
bool is_credential(std::string_view name) {
  return name == "authorization" || name == "cookie" || name == "proxy-authorization";
}

// The state of one hop's transfer, read by curl's callbacks.
struct Hop {
  ResponseSink* sink = nullptr;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool has_location = false;
  bool redirecting = false;  // this hop's final head is a redirect: its body is dropped
  bool delivered = false;    // the head went to the sink
  size_t limit = 0;
  size_t received = 0;
  bool too_large = false;
  std::optional<std::string> malformed;
  Clock::time_point deadline;
  bool timed_out = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    hop->headers.clear();
    hop->has_location = false;
    size_t space = line.find(' ');
    hop->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  if (line.empty()) {
    // The end of a head: an interim one (1xx) is followed by another.
    if (hop->status >= 200 || hop->status == 101) {
      if (is_redirect(hop->status) && hop->has_location) {
        hop->redirecting = true;
      } else if (auto problem = framing_problem(hop->headers)) {
        hop->malformed = std::move(*problem);
        return 0;
      } else if (!hop->delivered) {
        ValueMap map;
        for (auto& [name, value] : hop->headers) {
          // A body declared too large is refused before any of it is read.
          if (name == "content-length" && !value.empty() &&
              value.find_first_not_of("0123456789") == std::string::npos &&
              (value.size() > 19 || std::stoull(value) > hop->limit))
            hop->too_large = true;
          map.set(name, Value::string(value));
        }
        hop->delivered = true;
        hop->sink->head(hop->status, std::move(map));
      }
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string name = lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Only visible ASCII and tab reach a script as text; anything else is an empty value.
  bool plain = true;
  for (char c : value) plain = plain && ((c >= 0x20 && c <= 0x7E) || c == '\t');
  if (name == "location") hop->has_location = true;
  hop->headers.emplace_back(std::move(name), plain ? std::string(value) : std::string());
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  if (hop->redirecting || !hop->delivered) return n;
  // A peer that never stops sending must not carry the exchange past its deadline.
  if (Clock::now() >= hop->deadline) {
    hop->timed_out = true;
    return 0;
  }
  hop->received += n;
  if (hop->too_large || hop->received > hop->limit) {
    hop->too_large = true;
    return 0;
  }
  hop->sink->body(std::string_view(data, n));
  return n;
}

class Transfer {
 public:
  Transfer(const CurlApi& curl, CURL* h) : curl_(curl), h_(h) {}
  ~Transfer() {
    if (h_) curl_.easy_cleanup(h_);
    if (headers_) curl_.slist_free_all(headers_);
  }
  bool add_header(const std::string& line) {
    curl_slist* next = curl_.slist_append(headers_, line.c_str());
    if (!next) return false;
    headers_ = next;
    return true;
  }
  curl_slist* headers() const { return headers_; }

  // Runs the transfer to its end, or to the deadline to the millisecond.
  CURLcode run(Clock::time_point deadline, bool& timed_out) {
    CURLM* multi = curl_.multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OUT_OF_MEMORY;
    if (curl_.multi_add_handle(multi, h_) == CURLM_OK) {
      result = drive(multi, deadline, timed_out);
      curl_.multi_remove_handle(multi, h_);
    }
    curl_.multi_cleanup(multi);
    return result;
  }

 private:
  CURLcode drive(CURLM* multi, Clock::time_point deadline, bool& timed_out) {
    for (;;) {
      int running = 0;
      if (curl_.multi_perform(multi, &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
      if (running == 0) break;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        return CURLE_OPERATION_TIMEDOUT;
      }
      if (curl_.multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    }
    int queued = 0;
    while (CURLMsg* message = curl_.multi_info_read(multi, &queued))
      if (message->msg == CURLMSG_DONE) return message->data.result;
    return CURLE_OK;
  }

  const CurlApi& curl_;
  CURL* h_;
  curl_slist* headers_ = nullptr;
};

std::string for_url(const std::string& description, const std::string& url) {
  return description + " for url (" + url + ")";
}

}  // namespace

std::optional<std::string> header_problem(std::string_view name, std::string_view value) {
  bool token = !name.empty();
  for (char c : name) token = token && is_tchar(c);
  if (!token) return "invalid header name '" + std::string(name) + "'";
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return "invalid value for header '" + std::string(name) + "'";
  }
  return std::nullopt;
}

std::string url_origin(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string scheme = lower(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host = rest, port;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return {};
    host = rest.substr(0, close + 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + lower(host) + ":" + std::string(port);
}

std::optional<ExchangeFailure> run_exchange(ClientRequest request, ResponseSink& sink) {
  auto library = curl_library();
  if (!library) return ExchangeFailure{false, library.error()};
  const CurlApi& curl = **library;
  for (const auto& [name, value] : request.headers)
    if (auto problem = header_problem(name, value)) return ExchangeFailure{false, *problem};

  // One deadline for the whole exchange, every hop and the body included.
  const auto deadline = Clock::now() + std::chrono::seconds(std::min<uint64_t>(request.timeout_secs, 1ULL << 32));
  for (int redirects = 0;; ++redirects) {
    CURL* h = curl.easy_init();
    if (!h) return ExchangeFailure{false, "libcurl could not create a transfer"};
    Transfer transfer(curl, h);
    for (const auto& [name, value] : request.headers)
      if (!transfer.add_header(name + ": " + value)) return ExchangeFailure{false, "out of memory for the request headers"};
    // Without this, a body of more than a kilobyte waits a second for a "100 Continue".
    (void)transfer.add_header("Expect:");
    // libcurl labels every body a form unless told otherwise; only the script may name a type.
    const bool labelled = std::any_of(request.headers.begin(), request.headers.end(),
                                      [](const auto& header) { return header.first == "content-type"; });
    if ((request.body || request.method == "POST") && !labelled) (void)transfer.add_header("Content-Type:");

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // 0 would mean no limit to libcurl: a deadline already passed fails at once instead.
    long timeout_ms = left < 1 ? 1L : static_cast<long>(std::min<long long>(left, LONG_MAX));

    Hop hop;
    hop.sink = &sink;
    hop.limit = request.max_body;
    hop.deadline = deadline;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // As for the TLS sockets, SSL_CERT_FILE and SSL_CERT_DIR replace the system's trust
    // store when either is set; libcurl reads neither by itself.
    const char* ca_file = std::getenv("SSL_CERT_FILE");
    const char* ca_dir = std::getenv("SSL_CERT_DIR");
    if (ca_file || ca_dir) {
      curl.easy_setopt(h, CURLOPT_CAINFO, ca_file);
      curl.easy_setopt(h, CURLOPT_CAPATH, ca_dir);
    }
    curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, transfer.headers());
    curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl.easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    if (request.body) {
      curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl.easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    if (request.method != "GET" || request.body) curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    const auto started = Clock::now();
    CURLcode code = transfer.run(deadline, hop.timed_out);
    if (hop.malformed) return ExchangeFailure{false, for_url(*hop.malformed, request.url)};
    if (hop.timed_out) {
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      std::string description = "Operation timed out after " + std::to_string(took) + " milliseconds with " +
                                std::to_string(hop.received) + " bytes received";
      if (hop.delivered) return ExchangeFailure{true, description};
      return ExchangeFailure{false, for_url(description, request.url)};
    }
    if (hop.too_large)
      return ExchangeFailure{true, "the response body is larger than " + std::to_string(request.max_body >> 20) + " MiB"};
    if (code != CURLE_OK) {
      std::string description = error_buffer[0] ? error_buffer : curl.easy_strerror(code);
      if (hop.delivered) return ExchangeFailure{true, description};
      return ExchangeFailure{false, for_url(description, request.url)};
    }
    if (!hop.redirecting) return std::nullopt;

    char* next = nullptr;
    if (curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
      return ExchangeFailure{false, for_url("error following redirect: no usable location", request.url)};
    std::string target = next;
    if (redirects + 1 > kMaxRedirects)
      return ExchangeFailure{false, for_url("error following redirect: too many redirects", request.url)};
    std::string scheme = lower(target.substr(0, target.find(':')));
    if (scheme != "http" && scheme != "https")
      return ExchangeFailure{false, for_url("error following redirect: only http and https are followed", target)};
    if (url_origin(target) != url_origin(request.url))
      std::erase_if(request.headers, [](const auto& header) { return is_credential(header.first); });
    // As browsers do: a 303, and a 301 or 302 after a POST, go on as a GET without body.
    if (hop.status == 303 || ((hop.status == 301 || hop.status == 302) && request.method == "POST")) {
      if (request.method != "HEAD") request.method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const auto& header) { return header.first == "content-type"; });
    }
    request.url = std::move(target);
  }
}

}  // namespace vemo
