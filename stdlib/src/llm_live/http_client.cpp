/*
 * Sends one HTTP POST through a libcurl loaded at run time and hands the reply to a callback piece
 * by piece, with the status known at each piece. The callback's verdict steers the transfer: go
 * on, stop early as a success, or fail with a reason. http_post sorts failures by stage, from
 * building the request through sending it to reading the reply. http_post_collect is the same call
 * with the body gathered into one string under a size limit. The remaining helpers turn a status
 * into text and join a base address with a path.
 */
#include "llm_live/http_client.h"

#include <cstring>

#include "native/curl_library.h"

namespace vemo {
namespace {

// A header line must stay one line: a value with a line break would smuggle another.
bool header_safe(std::string_view text) {
  // The length 3 is given so that the NUL counts as a character to look for; without it the set
  // would end at the NUL and hold only the two line-break characters.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// What on_write needs, reached through libcurl's single user pointer. The last verdict stays here
// after the transfer, because libcurl itself reports only that a write failed.
struct Transfer {
  const CurlApi* curl = nullptr;
  CURL* handle = nullptr;
  const std::function<BodyVerdict(long, std::string_view)>* on_body = nullptr;
  BodyVerdict verdict;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  t->curl->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  t->verdict = (*t->on_body)(status, std::string_view(data, n));
  // Returning a count other than n makes libcurl abort with CURLE_WRITE_ERROR. Stop and Fail both
  // end that way, and http_post tells them apart by the stored verdict.
  return t->verdict.kind == BodyVerdict::Continue ? n : 0;
}

// Frees the handle and the header list on every way out of http_post. The handle goes first, since
// it still refers to the list.
class HandleGuard {
 public:
  HandleGuard(const CurlApi& curl, CURL* h) : curl_(curl), h_(h) {}
  ~HandleGuard() {
    if (h_) curl_.easy_cleanup(h_);
    if (headers_) curl_.slist_free_all(headers_);
  }
  curl_slist*& headers() { return headers_; }

 private:
  const CurlApi& curl_;
  CURL* h_;
  curl_slist* headers_ = nullptr;
};

}  // namespace

// on_body runs on the calling thread during the transfer, once per piece as it arrives; a piece
// may end anywhere, even in the middle of a line or a character. An HTTP error status is not a
// failure here: it comes back in the outcome's status, and its body goes through on_body like any
// other.
HttpOutcome http_post(const HttpRequest& request,
                      const std::function<BodyVerdict(long, std::string_view)>& on_body) {
  HttpOutcome out;
  auto library = curl_library();
  if (!library) {
    out.failure = HttpFailure{HttpStage::Build, library.error()};
    return out;
  }
  const CurlApi& curl = **library;
  CURL* h = curl.easy_init();
  if (!h) {
    out.failure = HttpFailure{HttpStage::Build, "libcurl could not create a transfer"};
    return out;
  }
  HandleGuard guard(curl, h);
  for (const auto& [name, value] : request.headers) {
    // The value may be a key: the description names the header only.
    if (!header_safe(name) || !header_safe(value)) {
      out.failure = HttpFailure{HttpStage::Send, "invalid value for header " + name};
      return out;
    }
    std::string line = name + ": " + value;
    // Kept in a separate variable, because a failed append returns null and leaves the old list
    // intact; assigning it straight to the guard would lose that list.
    curl_slist* next = curl.slist_append(guard.headers(), line.c_str());
    if (!next) {
      out.failure = HttpFailure{HttpStage::Build, "out of memory for the request headers"};
      return out;
    }
    guard.headers() = next;
  }
  // Without this, a body of more than a kilobyte waits a second for a "100 Continue".
  if (curl_slist* next = curl.slist_append(guard.headers(), "Expect:")) guard.headers() = next;

  Transfer transfer{&curl, h, &on_body, {}};
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would not work in a program with
  // several threads.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps only this pointer, so the request must stay unchanged until the transfer ends.
  // The size is set separately, so the body may contain NUL bytes.
  curl.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, guard.headers());
  // The limit covers the whole transfer, including a reply that arrives slowly in pieces, not just
  // the connection.
  curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // A redirect is not followed but returned as the answer with its 3xx status, so the headers are
  // not sent on to another address.
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // HTTP/2 is tried over TLS only; plain http stays with HTTP/1.1. The cast matters because the
  // option is read as a long through a variable argument list.
  curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 is the value that has the host name checked against the certificate.
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl.easy_perform(h);
  // Read whatever the result was, since the failure stage below depends on it; it stays 0 if no
  // response arrived.
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  char* type = nullptr;
  // The pointer belongs to the handle, so the text is copied before the guard frees it. It is null
  // when the reply had no such header.
  if (curl.easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) out.content_type = type;
  if (code == CURLE_OK) return out;
  // The callback had all it wanted, so the abort it asked for counts as success.
  if (code == CURLE_WRITE_ERROR && transfer.verdict.kind == BodyVerdict::Stop) return out;
  if (code == CURLE_WRITE_ERROR && transfer.verdict.kind == BodyVerdict::Fail) {
    out.failure = HttpFailure{HttpStage::Read, transfer.verdict.reason};
    return out;
  }
  // The buffer starts out empty and is filled only when libcurl has details; otherwise the general
  // text for the code is used.
  std::string description = error_buffer[0] ? error_buffer : curl.easy_strerror(code);
  // A refused connection leaves the status at 0 and counts as Send; a timeout halfway through the
  // body of a 200 reply counts as Read.
  out.failure = HttpFailure{out.status == 0 ? HttpStage::Send : HttpStage::Read, std::move(description)};
  return out;
}

// The body is collected whatever the status, so the text of an error reply is there for the
// caller. After a failure it holds the pieces that came before.
HttpOutcome http_post_collect(const HttpRequest& request, std::string& body, size_t limit) {
  body.clear();
  return http_post(request, [&](long, std::string_view piece) {
    // Checked before appending, so the body never grows past the limit, though it may reach it
    // exactly. The message rounds down to whole MiB: a limit of 8388608 reads as 8.
    if (body.size() + piece.size() > limit)
      return BodyVerdict{BodyVerdict::Fail, "the reply is larger than " + std::to_string(limit >> 20) + " MiB"};
    body.append(piece);
    return BodyVerdict{};
  });
}

// 429 gives "429 Too Many Requests"; a code not in the table, such as 599, gives "599 <unknown
// status code>".
std::string http_status_text(long status) {
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

// Drops all slashes at the end of the base and appends the path as it is, so the path must bring
// its own leading slash: "base//" and "/chat" give "base/chat". An empty base gives the path
// alone.
std::string provider_address(std::string_view base_url, std::string_view path) {
  size_t end = base_url.size();
  while (end > 0 && base_url[end - 1] == '/') --end;
  std::string address(base_url.substr(0, end));
  address += path;
  return address;
}

}  // namespace vemo
