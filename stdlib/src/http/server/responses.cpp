/*
 * Turns the value a handler returns into a status, headers and a body, and applies the rules a
 * response passes on its way out. response_from_value has `converted` read the value's shape, then
 * replaces a status below 200 with a logged 500. compress_response may shrink the body and add
 * headers, so it belongs before final_headers, which builds the list to send, and before any
 * length is taken from the body. No state is shared between calls; failures become plain 500
 * responses or a false result.
 */
#include "http/server/responses.h"

#include <unistd.h>

#include <string>

#include "runtime/tasks/receive.h"
#include "runtime/value_text.h"
#include "support/ascii.h"
#include "support/deflate_codec.h"

namespace vemo::http {
namespace {

constexpr size_t kSmallestCompressed = 1024;

HandlerResponse plain(uint16_t status, std::string_view content_type, std::string body) {
  HandlerResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", std::string(content_type));
  r.body = std::move(body);
  return r;
}

bool is_bytes(const Value& v) { return v.tag() == Tag::Bytes; }

// Clamps before narrowing, since a large number would wrap in 16 bits: 999 becomes 599 and 42
// becomes 100, which response_from_value then turns into a 500.
uint16_t clamp_status(int64_t status) {
  if (status < 100) return 100;
  if (status > 599) return 599;
  return static_cast<uint16_t>(status);
}

// Each value as its display text; a failed streamed result is `failed_text`.
bool header_list(const Value& headers, Headers& out, std::string& failed_text, bool skip_failures) {
  // Anything but a map counts as no headers. With `skip_failures` a failed value loses only its
  // own header; otherwise the first failure ends the list, and `out` keeps what came before it.
  if (!headers.is_map()) return true;
  for (const auto& entry : headers.as_map()) {
    auto forced = force_value(entry.value);
    if (!forced) {
      if (skip_failures) continue;
      failed_text = std::move(forced).error();
      return false;
    }
    out.emplace_back(entry.key, display_value(*forced));
  }
  return true;
}

bool control_free(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool is_token(std::string_view name) {
  if (name.empty()) return false;
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7F || kSeparators.find(static_cast<char>(c)) != std::string_view::npos) return false;
  return true;
}

}  // namespace

Value make_response(int64_t status, std::string_view content_type, Value body) {
  ValueMap headers;
  headers.set("content-type", Value::string(content_type));
  ValueMap map;
  map.set("status", Value::integer(status));
  map.set("headers", Value::map(std::move(headers)));
  map.set("body", std::move(body));
  return Value::map(std::move(map));
}

void log_lines(std::string text) {
  if (text.empty() || text.back() != '\n') text += '\n';
  [[maybe_unused]] auto n = ::write(2, text.data(), text.size());
}

HandlerResponse internal_error_response(std::string_view message) {
  std::string text = "vemo http: 500 internal error: ";
  text += message;
  log_lines(std::move(text));
  return plain(500, kPlainText, "Internal Server Error");
}

HandlerResponse failed_handler_response() { return internal_error_response("handler returned status 500"); }

HandlerResponse timed_out_response() { return plain(503, kPlainText, "request timed out"); }

namespace {

HandlerResponse converted(const Value& returned);

}  // namespace

HandlerResponse response_from_value(const Value& returned) {
  HandlerResponse r = converted(returned);
  // An interim status cannot end an exchange: a client would wait on for the final one,
  // or read the body as the next status line.
  if (r.status < 200) {
    // The 500 takes the place of `r`, so nobody would read this channel; closing it wakes a
    // producer blocked on it.
    if (r.streamed()) drop_stream_body(r.stream);
    return internal_error_response("handler returned status " + std::to_string(r.status) +
                                   ", which is not a final status");
  }
  return r;
}

namespace {

// Tries three shapes in order: a map whose "stream" is a channel, a map with a "status", and
// anything else, which is sent whole with status 200, as bytes or as display text. An empty map,
// or one with neither key, falls to the last. A status that is not an integer counts as 200.
HandlerResponse converted(const Value& returned) {
  HandlerResponse r;
  std::string failed;
  if (returned.is_map() && !returned.as_map().empty()) {
    const ValueMap& map = returned.as_map();
    const Value* status = map.find("status");
    const Value* stream = map.find("stream");
    const Value* headers = map.find("headers");
    if (stream && stream->tag() == Tag::Channel) {
      r.status = status && status->is_int() ? clamp_status(status->as_int()) : 200;
      if (headers) header_list(*headers, r.headers, failed, true);
      r.stream = *stream;
      return r;
    }
    if (status) {
      r.status = status->is_int() ? clamp_status(status->as_int()) : 200;
      if (headers && !header_list(*headers, r.headers, failed, false)) return internal_error_response(failed);
      if (const Value* body = map.find("body")) {
        auto forced = force_value(*body);
        if (!forced) return internal_error_response(forced.error());
        r.body = is_bytes(*forced) ? forced->as_bytes() : display_value(*forced);
      }
      return r;
    }
  }
  auto forced = force_value(returned);
  if (!forced) return internal_error_response(forced.error());
  if (is_bytes(*forced)) return plain(200, "application/octet-stream", forced->as_bytes());
  return plain(200, kPlainText, display_value(*forced));
}

}  // namespace

void drop_stream_body(const Value& channel) { close_channel(channel.as_channel()); }

bool has_no_content(unsigned status) { return status < 200 || status == 204 || status == 304; }

// Gzip wins over deflate whatever their order or weights. A coding is refused only by a parameter
// that reads "q=0" once blanks are dropped: "gzip; q = 0, deflate" gives Deflate. "*" selects
// nothing, and a byte outside printable ASCII voids the whole header.
Coding accept_encoding_choice(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return Coding::None;
  bool gzip = false, deflate = false;
  size_t start = 0;
  // `start` may equal the size, after a trailing comma or for an empty text; that piece is empty
  // and names no coding.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    size_t semi = piece.find(';');
    std::string name = ascii_lower(trim_spaces_and_tabs(piece.substr(0, semi)));
    bool refused = false;
    while (semi != std::string_view::npos) {
      size_t next = piece.find(';', semi + 1);
      std::string param;
      for (char c : piece.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1))
        if (c != ' ' && c != '\t') param.push_back(c);
      if (param == "q=0") refused = true;
      semi = next;
    }
    if (!refused) {
      gzip = gzip || name == "gzip";
      deflate = deflate || name == "deflate";
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return gzip ? Coding::Gzip : deflate ? Coding::Deflate : Coding::None;
}

void compress_response(HandlerResponse& r, Coding coding) {
  if (coding == Coding::None || r.streamed() || r.body.size() < kSmallestCompressed) return;
  std::string type;
  for (const auto& [name, value] : r.headers) {
    std::string n = ascii_lower(name);
    // The handler has encoded the body itself; a second coding would no longer match its header.
    if (n == "content-encoding") return;
    if (n == "content-type") type = ascii_lower(value);
  }
  for (std::string_view packed : {"image/", "video/", "audio/", "application/zip", "application/gzip",
                                  "application/x-compress"})
    if (type.starts_with(packed)) return;
  // "deflate" in HTTP is the zlib format, not raw DEFLATE.
  auto out = coding == Coding::Gzip ? gzip_member(r.body, 6) : deflate_zlib(r.body, 6);
  // A failed or useless compression leaves body and headers as they were, so "content-encoding" is
  // added only with a body that is smaller.
  if (!out || out->size() >= r.body.size()) return;
  r.body = std::move(*out);
  r.headers.emplace_back("content-encoding", coding == Coding::Gzip ? "gzip" : "deflate");
  r.headers.emplace_back("vary", "accept-encoding");
}

// `in` and `out` must be different lists, as `out` is cleared first. After false, `out` holds only
// part of the headers and is not for sending.
bool final_headers(const Headers& in, Headers& out) {
  out.clear();
  for (const auto& [name, value] : in) {
    // Comes before the token check, so a name with a control character is dropped quietly, while
    // one with a space fails the response. Tabs count as control characters.
    if (!control_free(name) || !control_free(value)) continue;
    std::string n = ascii_lower(name);
    if (n == "content-length" || n == "transfer-encoding") continue;
    if (!is_token(n)) return false;
    out.emplace_back(std::move(n), value);
  }
  out.emplace_back("server", "vemo");
  return true;
}

}  // namespace vemo::http
