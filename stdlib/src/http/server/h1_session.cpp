// What the HTTP/1.1 session needs whatever its stream: the framing checks of a request
// head and the send watch. The session itself is h1_serve.h's templates.
#include "http/server/h1_serve.h"

namespace vemo::http::h1 {

// RFC 9112: a message whose length two headers could tell apart is refused, since a peer
// in front of us may have read it the other way (6.1, 6.3); so is a request whose Host
// is missing (HTTP/1.1), given twice or malformed (3.2), and a chunked HTTP/1.0 one,
// whose length 1.0 cannot say.
std::optional<std::string_view> malformed_head(const Request& req) {
  std::optional<std::string_view> length;
  std::optional<std::string_view> host;
  bool has_te = false;
  for (const auto& field : req) {
    switch (field.name()) {
      case bhttp::field::content_length: {
        std::string_view v = field.value();
        if (length && *length != v) return "bad Content-Length";
        length = v;
        break;
      }
      case bhttp::field::transfer_encoding: has_te = true; break;
      case bhttp::field::host:
        if (host) return "more than one Host";
        host = field.value();
        break;
      default: break;
    }
  }
  if (!host && req.version() >= 11) return "missing Host";
  if (host && !valid_host(*host)) return "bad Host";
  if (!has_te) return std::nullopt;
  if (req.version() < 11 || length) return "bad Transfer-Encoding";
  // A coding list that does not end in chunked leaves the length unknown.
  std::string_view codings = req[bhttp::field::transfer_encoding];
  size_t comma = codings.rfind(',');
  std::string_view last = comma == std::string_view::npos ? codings : codings.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  if (ascii_lower(last) != "chunked") return "bad Transfer-Encoding";
  return std::nullopt;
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

void log_connection_end(const boost::system::error_code& ec) { http::log_connection_end(ec.message()); }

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
