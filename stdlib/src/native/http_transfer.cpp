/*
 * Carries out HTTP requests and upgrade handshakes, following redirects itself. http_transfer and
 * http_upgrade each give follow_chain a function that runs a single hop; follow_chain checks the
 * request, judges every redirect and rewrites the Leg for the next hop. A plain hop runs in
 * curl_hop, where the callbacks on_header and on_body record their findings in a CurlHop and feed
 * the caller's HttpReceiver. An upgrade hop writes and parses the heads itself over a stream the
 * caller opens. Plain transfers on one thread share a multi handle through t_multi.
 */
#include "native/http_transfer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "native/curl_library.h"
#include "support/ascii.h"

namespace vemo {
namespace {

using Clock = std::chrono::steady_clock;
using Stage = HttpFailure::Stage;

// In bytes, 16384. upgrade_hop compares before each read of up to 4096 bytes, so a head completed
// by that last read is accepted although the answer may then hold 20480 bytes.
constexpr size_t kMaxUpgradeHead = 16 << 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
  // strchr also finds the terminating NUL of its string, so '\0' has to be ruled out first.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Headers that carry credentials: they go only to the origin they were meant for.
bool is_credential(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower == "authorization" || lower == "cookie" || lower == "proxy-authorization";
}

// `name` must be given in lower case, since only the header's side is folded.
bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii_lower(h.first) == name; });
}

// "HTTP/1.1 200 OK" starts a new head; a line that has no three-digit status leaves it 0.
void read_status_line(std::string_view line, HttpHead& head) {
  // Clearing everything keeps the headers of an interim head out of the final one.
  head = HttpHead{};
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  // The size is tested first because begin() + 3 must lie within the text. A line such as "HTTP/2
  // 204" passes and ends with status 204 and an empty reason.
  if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3, is_digit)) return;
  head.status = std::atol(std::string(rest.substr(0, 3)).c_str());
  rest.remove_prefix(3);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  head.reason = std::string(rest);
}

// Names are stored in lower case, which lets HttpHead::find and framing_problem compare them
// directly. A repeated header stays a separate entry, in order of arrival; a line without a colon
// or without a name is dropped.
void read_header_line(std::string_view line, HttpHead& head) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  head.headers.emplace_back(ascii_lower(line.substr(0, colon)),
                            std::string(trim_spaces_and_tabs(line.substr(colon + 1))));
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// A body whose length two fields state differently is read by one peer one way and by
// the next another (RFC 9112 section 6.3): such a response is refused, not guessed at.
std::optional<std::string> framing_problem(const HttpHead& head) {
  // Holds the first length seen, and later ones are compared with it, whether they come from a
  // repeated field or from a comma list in one field.
  std::optional<std::string> length;
  bool transfer_encoding = false;
  for (const auto& [name, value] : head.headers) {
    if (name == "transfer-encoding") transfer_encoding = true;
    if (name != "content-length") continue;
    std::string_view rest = value;
    while (true) {
      size_t comma = rest.find(',');
      // Without a comma the substr takes all that is left. In "5," the second piece is empty, and
      // that is refused as not a number.
      std::string_view piece = trim_spaces_and_tabs(rest.substr(0, comma));
      if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_digit))
        return "invalid response: its Content-Length is not a number";
      // Strips leading zeros but keeps one digit: "007" becomes "7", and for "000" the search
      // gives npos, so min picks 2 and "0" stays. The values are compared as text, so a length of
      // any size cannot overflow.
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

// One request of a redirect chain.
struct Leg {
  Url url;
  std::string url_text;  // the caller's own text on the first hop
  std::string method;
  HttpHeaders headers;
  // An empty text is still a body and is sent with length 0; nullopt means there is none.
  std::optional<std::string> body;
};

// A hop's answer: final (with or without a failure), or a redirect to `location`.
struct Hop {
  HttpOutcome outcome;
  // When set, follow_chain goes on to the next hop and uses only the status from `outcome`.
  std::optional<std::string> location;
};

HttpOutcome failed(long status, Stage stage, std::string description, std::string url) {
  return HttpOutcome{status, HttpFailure{stage, std::move(description), std::move(url)}};
}

bool scheme_allowed(const Url& url, bool upgrade) {
  return upgrade ? url.scheme == "ws" || url.scheme == "wss" : url.scheme == "http" || url.scheme == "https";
}

// The one redirect loop, whatever carries each hop.
// The request's method, headers and body move into the chain's first leg.
template <class RunHop>
HttpOutcome follow_chain(HttpTransferRequest& request, bool upgrade, RunHop run_hop) {
  for (const auto& [name, value] : request.headers)
    if (auto problem = header_problem(name, value)) return failed(0, Stage::Request, *problem, "");
  auto url = parse_url(request.url);
  if (!url) return failed(0, Stage::Request, url.error(), request.url);
  if (!scheme_allowed(*url, upgrade)) return failed(0, Stage::Request, "URL scheme not supported", request.url);
  // From here on the request's url, method, headers and body are moved from. Hop functions must
  // take those from the leg and may read only the other fields, such as the deadline and the
  // limits, from the request.
  Leg leg{std::move(*url), std::move(request.url), std::move(request.method), std::move(request.headers),
          std::move(request.body)};
  // `followed` counts the redirects already taken. With max_redirects 2, the third redirect
  // arrives with followed = 2, and 2 + 1 > 2 refuses it.
  for (size_t followed = 0;; ++followed) {
    Hop hop = run_hop(leg);
    if (!hop.location) return hop.outcome;
    const long status = hop.outcome.status;
    // Reads leg.url_text when called, which is before the leg is rewritten below, so the failure
    // names the URL that answered with the redirect.
    auto refused = [&](std::string why) { return failed(status, Stage::Redirect, std::move(why), leg.url_text); };
    if (followed + 1 > request.redirects.max_redirects) return refused(std::string(kTooManyRedirects));
    // Resolving against the current hop's URL gives a relative Location its meaning.
    auto target = resolve_url(leg.url, *hop.location);
    if (!target) return refused(std::move(target).error());
    if (!scheme_allowed(*target, upgrade)) return refused("URL scheme not supported");
    // The caller's check sees the resolved target and the redirect's number, counted from 1,
    // before anything is sent there.
    if (request.redirects.refuse)
      if (auto why = request.redirects.refuse(*target, followed + 1)) return refused(std::move(*why));
    // Must compare before leg.url is replaced. The headers are erased from the leg itself, so they
    // stay away even if a later hop returns to the first origin.
    if (target->origin() != leg.url.origin())
      std::erase_if(leg.headers, [](const auto& header) { return is_credential(header.first); });
    // A 303 turns every method but HEAD into GET, while 301 and 302 do so for POST alone: a PUT
    // answered with 302 is repeated as PUT with its body. Other statuses, such as 307 and 308,
    // keep method and body. The content type goes together with the body it described.
    if (status == 303 || ((status == 301 || status == 302) && leg.method == "POST")) {
      if (leg.method != "HEAD") leg.method = "GET";
      leg.body.reset();
      std::erase_if(leg.headers, [](const auto& header) { return ascii_lower(header.first) == "content-type"; });
    }
    leg.url = std::move(*target);
    leg.url_text = leg.url.text();
  }
}

// ---- hops over libcurl ----

bool followed_by_curl_hops(long status) {
  // Narrower than upgrade_hop, which takes the whole range 300 to 399: here a 300 or 304 with a
  // Location is delivered as a final answer.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one hop's transfer, read and written by libcurl's callbacks.
struct CurlHop {
  const HttpTransferRequest* request = nullptr;
  HttpReceiver* receiver = nullptr;
  // Starts afresh at each status line, so after the transfer it holds the last head that arrived.
  HttpHead head;
  bool delivered = false;    // the final head went to the receiver
  bool redirecting = false;  // the final head is a redirect: its body is not wanted
  std::optional<std::string> location;
  std::optional<std::string> malformed;
  // The receiver's latest answer. Anything but Continue makes the callback stop the transfer, and
  // curl_hop reads the cause here afterwards.
  HttpVerdict verdict;
  uint64_t received = 0;
  bool too_large = false;
  bool timed_out = false;
};

// libcurl passes one whole header line per call, not NUL-terminated, and an empty line ends the
// head. Returning anything but n aborts the transfer with a general write error, so the real cause
// is noted in the CurlHop first.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<CurlHop*>(user);
  const size_t n = size * count;
  // What comes after the final head (trailers) changes nothing.
  if (hop->delivered || hop->redirecting) return n;
  std::string_view line = without_line_end(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    read_status_line(line, hop->head);
    return n;
  }
  if (!line.empty()) {
    read_header_line(line, hop->head);
    return n;
  }
  // The end of a head; an interim one (1xx) is followed by another.
  const long status = hop->head.status;
  // A 101 counts as final although it is below 200. After any other interim status, such as 103,
  // the next status line clears the head.
  if (status < 200 && status != 101) return n;
  const HttpTransferRequest& request = *hop->request;
  // With max_redirects 0 the caller wants to see the redirect itself, so its head goes to the
  // receiver like any other, as does one whose Location is absent or empty.
  if (request.redirects.max_redirects > 0 && followed_by_curl_hops(status)) {
    if (const std::string* to = hop->head.find("location"); to && !to->empty()) {
      hop->redirecting = true;
      hop->location = *to;
      // Going on lets a redirect without a body end normally; if a body follows, on_body stops at
      // its first chunk.
      return n;
    }
  }
  // Checked before the receiver is called, so it never sees a head with contradictory lengths.
  if (auto problem = framing_problem(hop->head)) {
    hop->malformed = std::move(*problem);
    return 0;
  }
  hop->delivered = true;
  hop->verdict = hop->receiver->head(hop->head);
  if (hop->verdict.kind != HttpVerdict::Continue) return 0;
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<CurlHop*>(user);
  const size_t n = size * count;
  // Aborts the transfer, yet curl_hop tests `redirecting` before the result code, so this does not
  // count as a failure.
  if (hop->redirecting) return 0;
  if (!hop->delivered) return n;
  // A peer that never stops sending must not carry the exchange past its deadline.
  if (hop->request->deadline && Clock::now() >= *hop->request->deadline) {
    hop->timed_out = true;
    return 0;
  }
  // Counted before the chunk is handed on, so the chunk that crosses the limit is withheld whole:
  // with max_body 10 and chunks of 6 bytes, the second makes 12 and is refused, while a total of
  // exactly 10 passes.
  hop->received += n;
  if (hop->request->max_body && hop->received > *hop->request->max_body) {
    hop->too_large = true;
    return 0;
  }
  hop->verdict = hop->receiver->body(std::string_view(data, n));
  return hop->verdict.kind == HttpVerdict::Continue ? n : 0;
}

// The calling thread's multi handle, kept from one transfer to the next: making one sets
// up hash tables that cost more than a small request. It carries nothing between them
// (curl_hop keeps no connection and caches no name); a transfer started from inside
// another's callback makes one of its own.
struct ThreadMulti {
  // Kept for the destructor, which runs when the thread ends and needs multi_cleanup.
  const CurlApi* curl = nullptr;
  CURLM* multi = nullptr;
  // True while a Transfer on this thread is using `multi`; a nested one must not touch it.
  bool busy = false;
  ThreadMulti() = default;
  ThreadMulti(const ThreadMulti&) = delete;
  ThreadMulti& operator=(const ThreadMulti&) = delete;
  ~ThreadMulti() {
    if (multi) curl->multi_cleanup(multi);
  }
};
thread_local ThreadMulti t_multi;

class Transfer {
 public:
  // The first Transfer on a thread creates the shared multi handle and later ones borrow it. One
  // built while it is busy makes its own, and shared_ staying false tells the destructor to clean
  // that one up. Either handle may come back null, so ok() has to be checked before use.
  explicit Transfer(const CurlApi& curl) : curl_(curl), easy_(curl.easy_init()) {
    if (!t_multi.busy && !t_multi.multi) {
      t_multi.curl = &curl;
      t_multi.multi = curl.multi_init();
    }
    if (!t_multi.busy && t_multi.multi) {
      multi_ = t_multi.multi;
      t_multi.busy = shared_ = true;
    } else {
      multi_ = curl.multi_init();
    }
  }
  ~Transfer() {
    // The easy handle must leave the multi handle before either is cleaned up or reused. The
    // header list goes last because the easy handle refers to it without owning it.
    if (added_) curl_.multi_remove_handle(multi_, easy_);
    if (shared_) t_multi.busy = false;
    else if (multi_) curl_.multi_cleanup(multi_);
    if (easy_) curl_.easy_cleanup(easy_);
    if (headers_) curl_.slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool ok() const { return easy_ && multi_; }
  CURL* easy() const { return easy_; }
  bool add_header(const std::string& line) {
    // slist_append copies the text, so a temporary line will do. On failure it returns null and
    // leaves the old list intact, so headers_ is replaced only on success and can still be freed.
    curl_slist* next = curl_.slist_append(headers_, line.c_str());
    if (!next) return false;
    headers_ = next;
    return true;
  }
  curl_slist* headers() const { return headers_; }

  // Runs the transfer to its end, or to the deadline to the millisecond.
  CURLcode run(const std::optional<Clock::time_point>& deadline, bool& timed_out) {
    // The multi interface has its own error type; its failures in this method are all reported as
    // CURLE_OUT_OF_MEMORY.
    if (curl_.multi_add_handle(multi_, easy_) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    added_ = true;
    for (;;) {
      int running = 0;
      if (curl_.multi_perform(multi_, &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
      if (running == 0) break;
      // The longest single wait, in milliseconds; multi_poll returns sooner when a socket is
      // ready.
      long long wait_ms = 1000;
      if (deadline) {
        // Rounded up, so 0.4 ms left still waits 1 ms and the timeout is not declared before the
        // deadline has passed. Rounding down would give 0 and end the transfer early.
        wait_ms = std::min(wait_ms, static_cast<long long>(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count()));
        if (wait_ms <= 0) {
          timed_out = true;
          return CURLE_OPERATION_TIMEDOUT;
        }
      }
      if (curl_.multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    }
    int queued = 0;
    // The result is copied out while the easy handle is still attached, as removing the handle
    // invalidates the message.
    while (CURLMsg* message = curl_.multi_info_read(multi_, &queued))
      if (message->msg == CURLMSG_DONE) return message->data.result;
    return CURLE_OK;
  }

 private:
  const CurlApi& curl_;
  CURL* easy_;
  CURLM* multi_ = nullptr;
  bool shared_ = false;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
};

void set_method_and_body(const CurlApi& curl, CURL* h, const Leg& leg) {
  if (leg.body) {
    // The explicit size lets a body contain NUL bytes. POSTFIELDS keeps only the pointer, so
    // leg.body must stay unchanged until the transfer has run.
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(leg.body->size()));
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, leg.body->data());
    // Setting POSTFIELDS already makes the request a POST; for another method, such as PUT, this
    // replaces just the verb.
    if (leg.method != "POST") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, leg.method.c_str());
  } else if (leg.method == "POST") {
    // A POST without a body is sent with an explicit length of 0; with no fields set, libcurl
    // would ask its read callback for data.
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, "");
  } else if (leg.method == "HEAD") {
    // NOBODY also tells libcurl not to expect a body; naming HEAD as a custom request would leave
    // it waiting for one.
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (leg.method != "GET") {
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, leg.method.c_str());
  }
}

Hop curl_hop(const CurlApi& curl, const HttpTransferRequest& request, const Leg& leg, HttpReceiver& receiver) {
  Transfer transfer(curl);
  if (!transfer.ok()) return {failed(0, Stage::Client, "libcurl could not create a transfer", ""), std::nullopt};
  for (const auto& [name, value] : leg.headers)
    if (!transfer.add_header(name + ": " + value))
      return {failed(0, Stage::Client, "out of memory for the request headers", ""), std::nullopt};
  // Without this, a body of more than a kilobyte waits a second for a "100 Continue".
  bool added = transfer.add_header("Expect:");
  // libcurl labels every body a form unless told otherwise; only the caller may name a type.
  if ((leg.body || leg.method == "POST") && !has_header(leg.headers, "content-type"))
    added = added && transfer.add_header("Content-Type:");
  if (!added) return {failed(0, Stage::Client, "out of memory for the request headers", ""), std::nullopt};

  // libcurl holds pointers to this object, to the URL's source data and to the error buffer's
  // storage while options are set and callbacks run, so the per-hop state lives in this frame.
  CurlHop hop;
  hop.request = &request;
  hop.receiver = &receiver;
  CURL* h = transfer.easy();
  const std::string url = leg.url.text();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, since they act on the whole process and
  // other threads may be running transfers.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A request's small writes go out at once rather than wait for an acknowledgement.
  curl.easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // follow_chain handles redirects, so that its scheme, credential and `refuse` checks apply to
  // every hop.
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Offers HTTP/2 over TLS only; plain http stays with HTTP/1.1.
  curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate match the host name; the peer option above checks only the
  // chain of trust.
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy's answer to CONNECT is no answer of the server's.
  curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Every exchange connects and resolves afresh: nothing outlives it in the thread's multi
  // handle.
  curl.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl.easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  // As for the TLS sockets, SSL_CERT_FILE and SSL_CERT_DIR replace the system's trust
  // store when either is set; libcurl reads neither by itself.
  const char* ca_file = std::getenv("SSL_CERT_FILE");
  const char* ca_dir = std::getenv("SSL_CERT_DIR");
  if (ca_file || ca_dir) {
    // A null pointer clears the option, so with only SSL_CERT_FILE set no certificate directory is
    // consulted, and the other way round.
    curl.easy_setopt(h, CURLOPT_CAINFO, ca_file);
    curl.easy_setopt(h, CURLOPT_CAPATH, ca_dir);
  }
  const auto started = Clock::now();
  if (request.deadline) {
    // 0 would mean no limit to libcurl: a deadline already passed fails at once instead.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline - started).count();
    // Backs up the deadline check in Transfer::run with libcurl's own limit. 250 ms left gives 250
    // and -5 gives 1, while the upper bound keeps the cast to long in range.
    curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::clamp<long long>(left, 1, LONG_MAX)));
  }
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, transfer.headers());
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  set_method_and_body(curl, h, leg);

  const CURLcode code = transfer.run(request.deadline, hop.timed_out);
  Hop out;
  out.outcome.status = hop.head.status;
  auto fail = [&](Stage stage, std::string description, bool too_large = false) {
    // A failure while reading the body carries no URL; failures of the other stages name the leg's
    // URL.
    out.outcome.failure = HttpFailure{stage, std::move(description), stage == Stage::Read ? "" : leg.url_text, too_large};
    return out;
  };
  // The order of these tests matters. A callback that stops the transfer leaves only a write error
  // in `code`, so the causes it noted are looked at first and `code` counts when none of them
  // applies. A redirect comes before the timeout: once its Location is known, how the rest of that
  // hop ended is of no interest.
  if (hop.malformed) return fail(Stage::Send, std::move(*hop.malformed));
  if (hop.redirecting) {
    out.location = std::move(hop.location);
    return out;
  }
  if (hop.too_large) return fail(Stage::Read, "", true);
  if (hop.timed_out) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // The stage tells whether the time ran out before or after the receiver got its head.
    return fail(hop.delivered ? Stage::Read : Stage::Send, "Operation timed out after " + std::to_string(elapsed) +
                                                               " milliseconds with " + std::to_string(hop.received) +
                                                               " bytes received");
  }
  if (hop.verdict.kind == HttpVerdict::Fail) return fail(Stage::Read, std::move(hop.verdict.reason));
  // The receiver chose to end early, which is a success although libcurl reports an aborted
  // transfer.
  if (hop.verdict.kind == HttpVerdict::Stop) return out;
  if (code != CURLE_OK) {
    // The buffer holds the more specific text; it stays empty if libcurl wrote none, and then the
    // code's general text is used.
    std::string description = error_buffer[0] ? error_buffer : curl.easy_strerror(code);
    if (hop.delivered) return fail(Stage::Read, std::move(description));
    // These two codes mean the URL itself could not be used, so the request is blamed rather than
    // the sending.
    const bool unusable = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL;
    return fail(unusable ? Stage::Request : Stage::Send, std::move(description));
  }
  if (!hop.delivered) return fail(Stage::Send, "the response ended without a head");
  return out;
}

// ---- hops of an upgrade handshake over the caller's stream ----

Hop upgrade_hop(const HttpTransferRequest& request, const Leg& leg,
                const std::function<Expected<std::unique_ptr<ByteStream>>(const Url&)>& open, HttpUpgrade& result) {
  auto fail = [&](std::string description) {
    return Hop{failed(0, Stage::Send, std::move(description), leg.url_text), std::nullopt};
  };
  // Each hop opens its own stream; unless the answer is a 101, it is released when the hop
  // returns.
  auto stream = open(leg.url);
  if (!stream) return fail(std::move(stream).error());
  std::string head = leg.method;
  head.append(" ").append(leg.url.target()).append(" HTTP/1.1\r\nHost: ").append(leg.url.authority()).append("\r\n");
  for (const auto& [name, value] : leg.headers) head.append(name).append(": ").append(value).append("\r\n");
  // The empty line ends the request; a handshake sends no body, even if the leg has one.
  head += "\r\n";
  if (auto wrote = (*stream)->write_all(head); !wrote) return fail(std::move(wrote).error());

  std::string answer;
  size_t end;
  char buf[4096];
  // Searches the whole answer each time, so an end mark split between two reads is still found.
  while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
    if (answer.size() > kMaxUpgradeHead) return fail("HTTP error: the response head is too large");
    auto n = (*stream)->read(buf, sizeof buf);
    if (!n) return fail(std::move(n).error());
    // A read of 0 bytes is the end of the stream, here before the head was complete.
    if (*n == 0) return fail("Protocol error: Handshake not finished");
    answer.append(buf, *n);
  }
  HttpHead parsed;
  // end + 2 keeps the line end of the last header, so every line closes with "\r\n" and the find
  // below cannot miss. For "A\r\nB\r\n\r\n" end is 4, `lines` has 6 characters, and `at` goes 0,
  // 3, 6.
  std::string_view lines(answer.data(), end + 2);
  for (size_t at = 0, next; at < lines.size(); at = next + 2) {
    next = lines.find("\r\n", at);
    std::string_view line = lines.substr(at, next - at);
    if (at == 0) read_status_line(line, parsed);
    else read_header_line(line, parsed);
  }
  Hop hop;
  hop.outcome.status = parsed.status;
  if (request.redirects.max_redirects > 0 && parsed.status >= 300 && parsed.status <= 399)
    if (const std::string* to = parsed.find("location"); to && !to->empty()) {
      hop.location = *to;
      return hop;
    }
  if (parsed.status == 101) {
    // The stream changes owner only on a 101; after any other final status the caller gets the
    // head alone.
    result.stream = std::move(*stream);
    // Bytes the peer sent right behind the head may have arrived in the same read. They are no
    // longer in the stream, so the caller must consume them before reading on.
    result.buffered = answer.substr(end + 4);
  }
  result.head = std::move(parsed);
  return hop;
}

}  // namespace

const std::string* HttpHead::find(std::string_view name) const {
  // Searches from the back, so the last of several equal names wins. `name` must be in lower case,
  // and the pointer holds only as long as `headers` is unchanged.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

std::optional<std::string> header_problem(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_tchar))
    return "invalid header name '" + std::string(name) + "'";
  for (char c : value) {
    // Where char is signed, a byte such as 0xC3 would be negative and fall below 0x20; the cast
    // lets non-ASCII bytes pass. Tab is the one control character allowed: a CR or LF would
    // otherwise begin a new line in the head being sent.
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return "invalid value for header '" + std::string(name) + "'";
  }
  return std::nullopt;
}

// Taken by value because follow_chain moves parts out of the request, while the lambda goes on
// reading its deadline and limits. The call blocks until the last hop ends.
HttpOutcome http_transfer(HttpTransferRequest request, HttpReceiver& receiver) {
  auto library = curl_library();
  if (!library) return failed(0, Stage::Client, library.error(), "");
  return follow_chain(request, false, [&](const Leg& leg) { return curl_hop(**library, request, leg, receiver); });
}

HttpUpgrade http_upgrade(HttpTransferRequest request,
                         const std::function<Expected<std::unique_ptr<ByteStream>>(const Url&)>& open) {
  HttpUpgrade result;
  // upgrade_hop writes the head, and on a 101 the stream, straight into `result`; a redirecting
  // hop returns before that, so they belong to the chain's last hop.
  result.outcome = follow_chain(request, true, [&](const Leg& leg) { return upgrade_hop(request, leg, open, result); });
  return result;
}

std::string http_status_text(long status) {
  static constexpr std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // 404 gives "404 Not Found"; a number not in the table, such as 299, falls through to the text
  // below.
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace vemo
