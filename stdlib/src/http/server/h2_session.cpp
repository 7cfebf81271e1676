#include "http/server/h2_session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <charconv>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "http/server/request_map.h"
#include "http/server/send_deadline.h"
#include "support/ascii.h"

namespace vemo::http {

PrefaceMatch match_preface(std::string_view got) {
  size_t n = std::min(got.size(), kH2Preface.size());
  if (got.substr(0, n) != kH2Preface.substr(0, n)) return PrefaceMatch::No;
  return n == kH2Preface.size() ? PrefaceMatch::Whole : PrefaceMatch::Partial;
}

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;

// What every client is told, and held to. Streams reset faster than nghttp2's rate (a
// burst of 1000, then 33 a second) end the connection with a GOAWAY: no rapid reset.
constexpr uint32_t kMaxStreams = 200;
// What nghttp2 holds a client to: it takes a stream past the announced limit for a breach
// of the whole connection, where RFC 9113 5.1.2 refuses just that stream, which we do.
constexpr uint32_t kStreamsHeld = 1u << 20;
constexpr int32_t kWindow = 1 << 20;
constexpr uint32_t kMaxFrame = 16384;
constexpr size_t kMaxHeaderList = 16384;
// Decoding this much of one header block means the peer is expanding a few table
// references into an attack: the connection ends.
constexpr size_t kHeaderBombBytes = 4 * kMaxHeaderList;
constexpr size_t kWriteBatch = 64 * 1024;
constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kUnsentLimit = 16 << 20;
constexpr uint64_t kRefusedBodyDrain = 4 << 20;

bool connection_specific(std::string_view name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "transfer-encoding" || name == "upgrade";
}

nghttp2_nv pair_nv(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

struct H2Stream {
  int32_t id = 0;
  std::string method, path, authority, accept_encoding;
  bool has_accept_encoding = false;
  HeaderPairs headers;
  size_t header_bytes = 0;
  bool oversized = false;
  std::string body;
  bool dispatched = false;
  bool running = false;  // its handler has been started and has not answered
  bool owed = false;     // an answer we have yet to finish
  bool refused_body = false;  // answered 413: what else comes of the body is dropped
  // From its head until its body has ended, a request may pause for the read timeout
  // between two pieces of its body, and take the body's time in all.
  std::optional<Clock::time_point> body_since;
  Clock::time_point body_last{};
  bool reset_sent = false;
  uint64_t dropped = 0;
  std::optional<uint64_t> declared_length;
  CancelToken abandoned = std::make_shared<std::atomic<bool>>(false);
  // The body being sent: whole, or pulled from a pump.
  std::string out;
  size_t out_pos = 0;
  std::shared_ptr<ChunkChannel> channel;
  CancelToken pump_cancel;
  bool waiting = false;
  bool channel_done = false;

  void take(boost::system::error_code ec, StreamChunk chunk) {
    if (ec || chunk.end) {
      channel_done = true;
      return;
    }
    out = std::move(chunk.bytes);
    out_pos = 0;
  }
};

class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(Server& server, H2Transport transport, Strand strand)
      : server_(server),
        io_(std::move(transport)),
        strand_(std::move(strand)),
        wake_(strand_),
        idle_(strand_),
        handlers_at_once_(2 * server.gate.limit()) {}

  ~H2Connection() {
    for (auto& [id, s] : streams_) forget(*s);
    if (session_) nghttp2_session_del(session_);
  }

  bool start() {
    nghttp2_session_callbacks* cbs = nullptr;
    if (nghttp2_session_callbacks_new(&cbs) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &H2Connection::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &H2Connection::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &H2Connection::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &H2Connection::on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &H2Connection::on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &H2Connection::on_frame_send);
    nghttp2_option* options = nullptr;
    if (nghttp2_option_new(&options) != 0) {
      nghttp2_session_callbacks_del(cbs);
      return false;
    }
    // nghttp2 would keep every closed stream for the priority tree, as many as the
    // concurrent streams we hold the client to: a long-lived connection grew by each
    // request it served.
    nghttp2_option_set_no_closed_streams(options, 1);
    int rv = nghttp2_session_server_new2(&session_, cbs, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(cbs);
    if (rv != 0) return false;
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kStreamsHeld},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kWindow)},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, kMaxFrame},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(kMaxHeaderList)},
    };
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
    return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kWindow) == 0;
  }

  // The server stops: the client learns the last stream that will be answered, those
  // streams are, and then the connection closes (RFC 9113 6.8).
  void go_away() {
    if (going_away_ || ended_) return;
    going_away_ = true;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    wake();
  }

  awaitable<void> run(std::string already_read) {
    using namespace asio::experimental::awaitable_operators;
    last_read_ = last_answered_ = Clock::now();
    co_await (reader(std::move(already_read)) && writer() && watchdog());
  }

 private:
  static H2Connection& self(void* user) { return *static_cast<H2Connection*>(user); }

  H2Stream* find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  void wake() { wake_.cancel(); }

  void end_with(std::string_view reason) {
    if (logged_) return;
    logged_ = true;
    log_connection_end(reason);
  }

  // Feeds what was read to the session; false when the connection must end.
  bool feed(const char* data, size_t n) {
    ssize_t rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(data), n);
    if (rv >= 0) return true;
    end_with(failure_ ? *failure_ : nghttp2_strerror(static_cast<int>(rv)));
    nghttp2_session_terminate_session(session_, failure_ ? NGHTTP2_ENHANCE_YOUR_CALM : NGHTTP2_PROTOCOL_ERROR);
    return false;
  }

  awaitable<void> reader(std::string first) {
    if (!first.empty() && !feed(first.data(), first.size())) {
      wake();
      co_return;
    }
    wake();
    std::vector<char> in(kReadChunk);
    while (!ended_ && nghttp2_session_want_read(session_)) {
      auto [ec, n] = co_await io_.read_some(asio::buffer(in));
      if (ec) {
        if (!ended_ && ec != asio::error::eof && ec != asio::error::operation_aborted) end_with(ec.message());
        ended_ = true;
        break;
      }
      last_read_ = Clock::now();
      bool go_on = feed(in.data(), n);
      wake();
      if (!go_on) co_return;
    }
    wake();
    idle_.cancel();
  }

  awaitable<void> writer() {
    std::string out;
    while (!ended_) {
      admit();
      out.clear();
      while (out.size() < kWriteBatch) {
        const uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
          end_with(nghttp2_strerror(static_cast<int>(n)));
          ended_ = true;
          break;
        }
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
      if (!announced_ && !out.empty()) {
        announce_stream_limit(out);
        announced_ = true;
      }
      if (!out.empty()) {
        // The watchdog holds the write to the send deadline.
        note_sending();
        writing_ = true;
        auto ec = co_await io_.write(asio::buffer(out));
        writing_ = false;
        if (ec) {
          if (!ended_) end_with(ec.message());
          ended_ = true;
        }
        settle();
        continue;
      }
      settle();
      if (ended_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) break;
      wake_.expires_at(Clock::time_point::max());
      co_await wake_.async_wait(kTuple);
    }
    ended_ = true;
    io_.close();
    idle_.cancel();
  }

  // The first frame out is our SETTINGS: the client is told the limit it is held to.
  static void announce_stream_limit(std::string& out) {
    if (out.size() < 9 || out[3] != NGHTTP2_SETTINGS) return;
    size_t length = (uint8_t(out[0]) << 16) | (uint8_t(out[1]) << 8) | uint8_t(out[2]);
    for (size_t at = 9; at + 6 <= 9 + length && at + 6 <= out.size(); at += 6) {
      if (((uint8_t(out[at]) << 8) | uint8_t(out[at + 1])) != NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) continue;
      for (int i = 0; i < 4; ++i) out[at + 2 + i] = static_cast<char>((kMaxStreams >> (24 - 8 * i)) & 0xFF);
    }
  }

  // The connection's clocks. A request body may pause for the read timeout and take the
  // body's time in all; with no stream being served or sending its body, a connection
  // silent for the read timeout is ended. The answers have the send deadline, whether the
  // client reads nothing or keeps its windows shut.
  // Each wait is at most the read timeout, so a deadline begun meanwhile is never missed.
  awaitable<void> watchdog() {
    while (!ended_) {
      auto now = Clock::now();
      auto next = now + read_timeout();
      bool receiving = false;
      for (auto& [id, s] : streams_) {
        if (!s->body_since) continue;
        auto due = std::min(s->body_last + read_timeout(), *s->body_since + kRequestBodyTime);
        if (now < due) {
          receiving = true;
          next = std::min(next, due);
          continue;
        }
        // As over HTTP/1.1: the request is not served, and the client is told why.
        refuse(*s, 408);
      }
      const auto idle_at = std::max(last_read_, last_answered_) + read_timeout();
      if (busy_ == 0 && !receiving) {
        if (now >= idle_at) {
          end_with(boost::system::error_code(boost::beast::error::timeout).message());
          nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
          wake();
          co_return;
        }
        next = std::min(next, idle_at);
      }
      if (!sending()) {
        sending_.reset();
      } else {
        note_sending();
        auto due = sending_->at();
        if (now >= due) {
          end_with(boost::system::error_code(boost::beast::error::timeout).message());
          ended_ = true;
          // The kernel keeps nothing for a client that does not read.
          reset_on_close(io_.socket);
          io_.close();
          wake();
          co_return;
        }
        next = std::min(next, due);
      }
      idle_.expires_at(next);
      co_await idle_.async_wait(kTuple);
    }
  }

  // Answers wait to go out: being written, held back by the client's windows, or ready
  // in a stream's channel.
  bool sending() const {
    if (writing_ || unsent_ > 0) return true;
    for (const auto& [id, s] : streams_)
      if (s->channel && !s->channel_done && !s->waiting && (s->out_pos < s->out.size() || s->channel->ready()))
        return true;
    return false;
  }

  void note_sending() {
    if (!sending_) sending_.emplace(io_.socket);
  }

  // Answers that wait again later start a deadline of their own.
  void settle() {
    if (sending_ && !sending()) sending_.reset();
  }

  // Nothing more reaches a stream that is gone: its queued handler is skipped, its pump stops.
  void forget(H2Stream& s) {
    s.abandoned->store(true);
    if (s.running) {
      s.running = false;
      --running_;
    }
    if (!s.channel) {
      unsent_ -= s.out.size() - s.out_pos;
      s.out_pos = s.out.size();
    }
    if (s.pump_cancel) s.pump_cancel->store(true);
    if (s.channel) s.channel->close();
  }

  static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    if (self(user).streams_.size() >= kMaxStreams) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
      return 0;
    }
    auto s = std::make_unique<H2Stream>();
    s->id = frame->hd.stream_id;
    self(user).streams_[s->id] = std::move(s);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    H2Connection& c = self(user);
    H2Stream* s = c.find(frame->hd.stream_id);
    if (!s) return 0;
    s->header_bytes += namelen + valuelen + 32;
    if (s->header_bytes > kHeaderBombBytes) {
      c.failure_ = "header list too large";
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    // Trailers are not kept.
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST || s->oversized) return 0;
    if (s->header_bytes > kMaxHeaderList) {
      s->oversized = true;
      s->headers.clear();
      return 0;
    }
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (!n.empty() && n[0] == ':') {
      if (n == ":method") s->method = v;
      else if (n == ":path") s->path = v;
      else if (n == ":authority") s->authority = v;
      return 0;
    }
    if (n == "content-length") {
      uint64_t length = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), length);
      if (ec == std::errc() && end == v.data() + v.size()) s->declared_length = length;
    }
    if (n == "accept-encoding" && !s->has_accept_encoding) {
      s->accept_encoding = v;
      s->has_accept_encoding = true;
    }
    // Cookies may come in crumbs, one field each; they are one header.
    if (n == "cookie") {
      for (auto& [hn, hv] : s->headers)
        if (hn == "cookie") {
          hv += "; " + lossy_utf8(v);
          return 0;
        }
    }
    s->headers.emplace_back(std::string(n), lossy_utf8(v));
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                           void* user) {
    H2Connection& c = self(user);
    H2Stream* s = c.find(stream_id);
    if (!s) return 0;
    if (s->refused_body) {
      // The rest of a refused body is dropped; past a bound the client is told to stop
      // sending it (RFC 9113 8.1). Not at once: some clients then lose the 413 itself.
      s->dropped += len;
      if (s->dropped > kRefusedBodyDrain && !s->reset_sent) {
        s->reset_sent = true;
        nghttp2_submit_rst_stream(c.session_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
      }
      return 0;
    }
    if (s->dispatched || s->oversized) return 0;
    s->body_last = Clock::now();
    // A body past the limit is refused before the handler runs; what follows is dropped as
    // it arrives, and flow control goes on as if it had been kept.
    if (len > max_body_bytes() - s->body.size()) {
      c.refuse(*s, 413);
      return 0;
    }
    s->body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  // Answered with `status` before the handler runs; what else comes of the body is dropped.
  void refuse(H2Stream& s, unsigned status) {
    s.refused_body = true;
    answer_bare(s, status);
  }

  // RFC 9113 8.3.1: a Host must name what :authority names, and both be a host at all;
  // an :authority with user information is none (RFC 9110 4.2.4).
  static bool bad_host(const H2Stream& s) {
    if (!valid_host(s.authority)) return true;
    for (const auto& [name, value] : s.headers) {
      if (name != "host") continue;
      if (!valid_host(value)) return true;
      if (!s.authority.empty() && !equals_ignoring_ascii_case(value, s.authority)) return true;
    }
    return false;
  }

  // RFC 9113 8.3.1 and 8.5: a :path is an origin form, or "*" for OPTIONS; CONNECT names
  // a host and a port in its :authority instead.
  static bool bad_target(const H2Stream& s) {
    return !valid_target(s.method, s.method == "CONNECT" ? s.authority : s.path, false);
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    H2Connection& c = self(user);
    switch (frame->hd.type) {
      case NGHTTP2_HEADERS: {
        H2Stream* s = c.find(frame->hd.stream_id);
        if (!s) break;
        if (s->dispatched) break;
        if (s->oversized) {
          c.answer_bare(*s, 431);
        } else if (bad_host(*s) || bad_target(*s)) {
          c.refuse(*s, 400);
        } else if (s->declared_length && *s->declared_length > max_body_bytes()) {
          c.refuse(*s, 413);
        } else if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
          c.dispatch(*s);
        } else if (!s->body_since) {
          s->body_since = s->body_last = Clock::now();
        }
        break;
      }
      case NGHTTP2_DATA: {
        H2Stream* s = c.find(frame->hd.stream_id);
        if (s && !s->dispatched && !s->oversized && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) c.dispatch(*s);
        break;
      }
      default: break;
    }
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    H2Connection& c = self(user);
    if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR)
      c.end_with(nghttp2_http2_strerror(frame->goaway.error_code));
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
      if (H2Stream* s = c.find(frame->hd.stream_id)) c.answered(*s);
    return 0;
  }

  // A stream we have answered no longer holds the connection open.
  void answered(H2Stream& s) {
    if (!s.owed) return;
    s.owed = false;
    --busy_;
    last_answered_ = Clock::now();
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    H2Connection& c = self(user);
    auto it = c.streams_.find(stream_id);
    if (it == c.streams_.end()) return 0;
    c.forget(*it->second);
    c.answered(*it->second);
    c.streams_.erase(it);
    return 0;
  }

  // A connection runs a bounded number of handlers at once, and none while the answers it
  // holds unsent pass a bound: a client that opens many streams and reads nothing pins
  // that much memory, no more. The others wait for their turn in arrival order.
  bool may_start() const { return running_ < handlers_at_once_ && unsent_ < kUnsentLimit; }

  void dispatch(H2Stream& s) {
    s.dispatched = true;
    s.body_since.reset();
    s.owed = true;
    ++busy_;
    if (may_start() && ready_.empty()) {
      start_handler(s);
    } else {
      ready_.push_back(s.id);
    }
  }

  void admit() {
    while (!ready_.empty() && may_start()) {
      H2Stream* s = find(ready_.front());
      ready_.pop_front();
      if (s) start_handler(*s);
    }
  }

  void start_handler(H2Stream& s) {
    s.running = true;
    ++running_;
    HeaderPairs pairs = std::move(s.headers);
    bool has_host = std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "host"; });
    if (!has_host && !s.authority.empty()) pairs.emplace_back("host", lossy_utf8(s.authority));
    auto input = std::make_shared<RequestInput>(RequestInput{
        s.method, s.path.empty() ? s.authority : s.path, header_map(pairs), std::move(s.body)});
    auto interrupt = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<H2Connection> weak = weak_from_this();
    auto answer = [weak, strand = strand_, id = s.id](HandlerResponse r) {
      asio::post(strand, [weak, id, r = std::move(r)]() mutable {
        if (auto c = weak.lock()) c->respond(id, std::move(r));
      });
    };
    // Off this connection's strand, so that its other streams go on meanwhile: on a spare
    // connection thread when there is one, else on the task runtime in its turn.
    asio::post(server_.io->get_executor(), [&server = server_, interrupt, abandoned = s.abandoned, input,
                                            answer]() {
      if (abandoned->load()) return;
      if (auto r = try_handler_here(server, interrupt, *input)) {
        answer(std::move(*r));
        return;
      }
      server.gate.submit(interrupt, [&server, interrupt, abandoned, input, answer]() {
        // A stream reset while it waited for its turn costs no handler call.
        if (abandoned->load()) return;
        answer(run_script_handler(server, interrupt, std::move(*input)));
      });
    });
  }

  void answer_bare(H2Stream& s, unsigned status) {
    s.dispatched = true;
    s.body_since.reset();
    s.owed = true;
    ++busy_;
    std::string code = std::to_string(status);
    static const std::string kStatus = ":status";
    nghttp2_nv nv = pair_nv(kStatus, code);
    nghttp2_submit_response(session_, s.id, &nv, 1, nullptr);
    wake();
  }

  void respond(int32_t id, HandlerResponse r) {
    H2Stream* found = find(id);
    if (!found) {
      if (r.streamed()) drop_stream_body(r.stream);
      return;
    }
    H2Stream& s = *found;
    if (s.running) {
      s.running = false;
      --running_;
    }
    if (!r.streamed()) compress_response(r, accept_encoding_choice(s.has_accept_encoding ? s.accept_encoding : ""));
    Headers headers;
    if (!final_headers(r.headers, headers)) {
      if (r.streamed()) drop_stream_body(r.stream);
      r = HandlerResponse{500, {}, "Internal Server Error", Value()};
      headers.clear();
    }
    std::erase_if(headers, [](const auto& h) { return connection_specific(h.first); });
    // As over HTTP/1.1: no content after HEAD or with 1xx, 204 and 304, none announced for
    // them, and a length of 0 for 205; HEAD announces the length a GET would have had. A
    // 2xx to CONNECT would open a tunnel: it ends with its head, unframed (RFC 9110 9.3.6).
    const bool no_content = has_no_content(r.status) || (s.method == "CONNECT" && r.status / 100 == 2);
    const bool bodiless = s.method == "HEAD" || no_content || r.status == 205;
    const bool streamed = r.streamed();
    if (streamed && bodiless) {
      drop_stream_body(r.stream);
      r.stream = Value();
    }
    if (r.status == 205) {
      headers.emplace_back("content-length", "0");
    } else if (!no_content && !streamed) {
      headers.emplace_back("content-length", std::to_string(r.body.size()));
    }
    headers.emplace_back("date", date_text());
    std::string status = std::to_string(r.status);
    static const std::string kStatus = ":status";
    std::vector<nghttp2_nv> nva;
    nva.reserve(headers.size() + 1);
    nva.push_back(pair_nv(kStatus, status));
    for (const auto& [name, value] : headers) nva.push_back(pair_nv(name, value));

    nghttp2_data_provider provider{};
    provider.source.ptr = &s;
    if (!bodiless && r.streamed()) {
      s.channel = std::make_shared<ChunkChannel>(strand_, kStreamChunks);
      s.pump_cancel = std::make_shared<std::atomic<bool>>(false);
      if (!start_pump(server_, std::move(r.stream), s.channel, s.pump_cancel)) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
        wake();
        return;
      }
      provider.read_callback = &H2Connection::read_streamed;
    } else if (!bodiless) {
      // Only a body that goes out is held and counted: forget() gives back what is left.
      s.out = std::move(r.body);
      s.out_pos = 0;
      unsent_ += s.out.size();
      provider.read_callback = &H2Connection::read_whole;
    }
    nghttp2_submit_response(session_, id, nva.data(), nva.size(), bodiless ? nullptr : &provider);
    wake();
  }

  static ssize_t read_whole(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                            nghttp2_data_source* source, void* user) {
    auto& s = *static_cast<H2Stream*>(source->ptr);
    size_t n = std::min(length, s.out.size() - s.out_pos);
    std::memcpy(buf, s.out.data() + s.out_pos, n);
    s.out_pos += n;
    self(user).unsent_ -= n;
    if (s.out_pos == s.out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static ssize_t read_streamed(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                               nghttp2_data_source* source, void* user) {
    auto& s = *static_cast<H2Stream*>(source->ptr);
    while (s.out_pos == s.out.size() && !s.channel_done) {
      bool took = s.channel->try_receive([&s](boost::system::error_code ec, StreamChunk chunk) { s.take(ec, std::move(chunk)); });
      if (!took) {
        self(user).await_chunk(s);
        return NGHTTP2_ERR_DEFERRED;
      }
    }
    size_t n = std::min(length, s.out.size() - s.out_pos);
    std::memcpy(buf, s.out.data() + s.out_pos, n);
    s.out_pos += n;
    if (s.out_pos == s.out.size() && s.channel_done) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  void await_chunk(H2Stream& s) {
    if (s.waiting) return;
    s.waiting = true;
    std::weak_ptr<H2Connection> weak = weak_from_this();
    s.channel->async_receive(
        asio::bind_executor(strand_, [weak, id = s.id](boost::system::error_code ec, StreamChunk chunk) {
          auto c = weak.lock();
          if (!c) return;
          H2Stream* s = c->find(id);
          if (!s) return;
          s->waiting = false;
          s->take(ec, std::move(chunk));
          nghttp2_session_resume_data(c->session_, id);
          c->wake();
        }));
  }

  Server& server_;
  H2Transport io_;
  Strand strand_;
  asio::steady_timer wake_;
  asio::steady_timer idle_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<int32_t, std::unique_ptr<H2Stream>> streams_;
  size_t busy_ = 0;
  size_t running_ = 0;
  size_t handlers_at_once_;
  size_t unsent_ = 0;  // bytes of whole answers not yet handed to nghttp2's frames
  std::deque<int32_t> ready_;
  bool writing_ = false;
  std::optional<SendDeadline> sending_;  // since answers began to wait
  bool ended_ = false;
  bool logged_ = false;
  bool announced_ = false;
  bool going_away_ = false;
  std::optional<std::string> failure_;
  Clock::time_point last_read_{};
  Clock::time_point last_answered_{};
};

}  // namespace

awaitable<void> serve_h2(Server& server, LiveConnection& live, H2Transport transport, std::string already_read) {
  // The session is driven from one strand: nghttp2 is not to be entered from two threads.
  Strand strand = asio::make_strand(server.io->get_executor());
  auto connection = std::make_shared<H2Connection>(server, std::move(transport), strand);
  if (!connection->start()) co_return;
  live.on_stop([weak = std::weak_ptr<H2Connection>(connection), strand] {
    asio::post(strand, [weak] {
      if (auto c = weak.lock()) c->go_away();
    });
  });
  if (server.stopping.load()) connection->go_away();
  co_await asio::co_spawn(strand, connection->run(std::move(already_read)), asio::use_awaitable);
}

}  // namespace vemo::http
