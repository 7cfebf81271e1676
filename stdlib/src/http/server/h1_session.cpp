// What the HTTP/1.1 session needs whatever its stream: the framing checks of a request
// head and the send watch. The session itself is h1_serve.h's templates.
#include "http/server/h1_serve.h"

namespace vemo::http::h1 {
namespace {

// The transfer codings of every Transfer-Encoding field, in order, as one list (RFC 9112
// 6.1): the body is readable when chunked comes once and last, and usable when nothing
// else comes before it, since no other coding is undone here.
std::optional<HeadFault> coding_fault(const Request& req, bool parser_chunked) {
  size_t chunked = 0;
  bool others = false;
  bool last_chunked = false;
  for (const auto& field : req) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    std::string_view list = field.value();
    for (;;) {
      size_t comma = list.find(',');
      std::string_view coding = trim_spaces_and_tabs(list.substr(0, comma));
      if (!coding.empty()) {
        last_chunked = equals_ignoring_ascii_case(coding, "chunked");
        if (last_chunked) {
          ++chunked;
        } else {
          others = true;
        }
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  // The parser must have read the framing the same way, or its body is not the one judged.
  if (!last_chunked || chunked != 1 || !parser_chunked) return HeadFault{400, "bad Transfer-Encoding"};
  if (others) return HeadFault{501, "unknown Transfer-Encoding"};
  return std::nullopt;
}

}  // namespace

// RFC 9112: a message whose length two headers could tell apart is refused, since a peer
// in front of us may have read it the other way (6.1, 6.3); so is a request whose Host
// is missing (HTTP/1.1), given twice or malformed (3.2), one whose target has no form
// its method may use or whose absolute form could not name a host (3.2), and a chunked
// HTTP/1.0 one, whose length 1.0 cannot say.
std::optional<HeadFault> malformed_head(const Request& req, bool chunked) {
  std::optional<std::string_view> length;
  std::optional<std::string_view> host;
  bool has_te = false;
  for (const auto& field : req) {
    switch (field.name()) {
      case bhttp::field::content_length: {
        std::string_view v = field.value();
        if (length && *length != v) return HeadFault{400, "bad Content-Length"};
        length = v;
        break;
      }
      case bhttp::field::transfer_encoding: has_te = true; break;
      case bhttp::field::host:
        if (host) return HeadFault{400, "more than one Host"};
        host = field.value();
        break;
      default: break;
    }
  }
  if (!host && req.version() >= 11) return HeadFault{400, "missing Host"};
  if (host && !valid_host(*host)) return HeadFault{400, "bad Host"};
  if (!valid_target(req.method_string(), req.target())) return HeadFault{400, "bad target"};
  if (!has_te) return std::nullopt;
  if (req.version() < 11 || length) return HeadFault{400, "bad Transfer-Encoding"};
  return coding_fault(req, chunked);
}

size_t empty_lines(std::string_view bytes) {
  size_t at = 0;
  for (;;) {
    if (bytes.substr(at, 2) == "\r\n") {
      at += 2;
    } else if (bytes.substr(at, 1) == "\n") {
      at += 1;
    } else {
      return at;
    }
  }
}

bool is_websocket_upgrade(const Request& req) {
  auto upgrade = req.find(bhttp::field::upgrade);
  if (upgrade == req.end() || req.find("sec-websocket-key") == req.end()) return false;
  std::string_view v = upgrade->value();
  return visible_text(v) && equals_ignoring_ascii_case(v, "websocket");
}

void log_connection_end(const boost::system::error_code& ec) {
  // The parser's word for two lengths, in the wording of the check that catches the rest.
  if (ec == bhttp::error::multiple_content_length) return http::log_connection_end("bad Content-Length");
  http::log_connection_end(ec.message());
}

ConnectionWatch::ConnectionWatch(beast::tcp_stream& tcp) : tcp_(tcp), timer_(tcp.get_executor()) {}

void ConnectionWatch::done() {
  done_ = true;
  timer_.cancel();
}

ReadWatch::ReadWatch(beast::tcp_stream& tcp, std::chrono::steady_clock::time_point last)
    : ConnectionWatch(tcp), last_(last) {}

void ReadWatch::arm() {
  timed_out_ = false;
  timer_.expires_at(std::min(std::chrono::steady_clock::now() + read_timeout(), last_));
  timer_.async_wait([self = shared_from_this(), armed = ++armed_](boost::system::error_code ec) {
    // A wait that ended as the read did, or that a later arm replaced, has nothing to end.
    if (ec || self->done_ || armed != self->armed_) return;
    self->timed_out_ = true;
    boost::system::error_code ignored;
    self->tcp_.socket().cancel(ignored);
  });
}

SendWatch::SendWatch(beast::tcp_stream& tcp) : ConnectionWatch(tcp), deadline_(tcp.socket().native_handle()) {}

void SendWatch::arm() {
  timer_.expires_at(deadline_.at());
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->done_) return;
    if (self->deadline_.at() > std::chrono::steady_clock::now()) {
      self->arm();
      return;
    }
    self->timed_out_ = true;
    reset_on_close(self->tcp_.socket().native_handle());
    self->tcp_.close();
  });
}

bool quiet_end(const boost::system::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted;
}

}  // namespace vemo::http::h1
