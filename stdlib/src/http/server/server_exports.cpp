/*
 * Turns script calls into response values and into one blocking server run. Text bodies are waited
 * for and rendered before make_response wraps them, so a handler returns plain data. Serving
 * checks its arguments, binds the address and reads the key files first; only then does it clear
 * the shared stop flag and enter start_server, which returns after http.stop or a signal has set
 * that flag. Failures come back as error values, and until start_server takes the socket over each
 * failing path closes it.
 */
#include "http/server/server_exports.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "http/server/responses.h"
#include "http/server/server.h"
#include "http/server/serving.h"
#include "http/server/settings.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/builtins/json_codec.h"
#include "runtime/engine_calls.h"
#include "runtime/value_text.h"
#include "native/confined_files.h"
#include "native/exports.h"
#include "support/files.h"

namespace vemo::http {
namespace {

// The display text of a value, a pending streamed answer waited for first.
Expected<Value> forced_text(const Value& v) {
  auto forced = force_value(v);
  if (!forced) return ErrorText{std::move(forced).error()};
  return Value::string(display_value(*forced));
}

Expected<Value> forced_text(NativeCall& call) {
  if (!call.has(0)) return Value::string("");
  return forced_text(call.arg(0));
}

Expected<Value> html(NativeCall& call) {
  auto body = forced_text(call);
  if (!body) return ErrorText{std::move(body).error()};
  return make_response(200, "text/html; charset=utf-8", std::move(*body));
}

Expected<Value> text(NativeCall& call) {
  auto body = forced_text(call);
  if (!body) return ErrorText{std::move(body).error()};
  return make_response(200, kPlainText, std::move(*body));
}

Expected<Value> json(NativeCall& call) {
  // No argument gives the JSON text null, which is a valid document, where html and text give an
  // empty body.
  std::string body = call.has(0) ? value_to_json_text(call.arg(0)) : "null";
  return make_response(200, "application/json", Value::string(body));
}

Expected<Value> not_found(NativeCall&) { return make_response(404, kPlainText, Value::string("not found")); }

// The body's type picks the content type: bytes go out unconverted as octet-stream, a missing body
// is empty plain text, and other values are waited for and sent as their display text.
Expected<Value> response(NativeCall& call) {
  auto status = call.integer(0, "(status, body, headers?)");
  if (!status) return ErrorText{std::move(status).error()};
  Value result;
  if (!call.has(1)) {
    result = make_response(*status, kPlainText, Value::string(""));
  } else if (call.arg(1).tag() == Tag::Bytes) {
    result = make_response(*status, "application/octet-stream", call.arg(1));
  } else {
    auto body = forced_text(call.arg(1));
    if (!body) return ErrorText{std::move(body).error()};
    result = make_response(*status, kPlainText, std::move(*body));
  }
  if (const ValueMap* headers = call.map_if_given(2)) {
    // The headers are set on a copy of the map, which then replaces the result; without a third
    // argument the map from make_response goes out as it is.
    ValueMap map = result.as_map();
    map.set("headers", Value::map(*headers));
    result = Value::map(std::move(map));
  }
  return result;
}

// Only raises the flag and returns at once, so a handler that calls it can still finish its own
// answer; the stop watcher sees the flag at its next poll, up to 200 ms later.
Expected<Value> stop(NativeCall&) {
  stop_flag().store(true);
  return Value::null();
}

// A key of another type counts as absent.
std::optional<std::string> option_text(const ValueMap* options, std::string_view key) {
  if (!options) return std::nullopt;
  const Value* v = options->find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

Expected<Value> serve(NativeCall& call) {
  auto port = call.integer_in(0, 0, 65535, "a port number (0-65535)");
  if (!port) return ErrorText{std::move(port).error()};
  auto handler = call.callable(1, "a handler function");
  if (!handler) return ErrorText{std::move(handler).error()};
  // Both run on the server's threads: a native keeps the grants of who serves it.
  Value handler_copy = bound_to_current_grants(clone_value(**handler));
  const ValueMap* options = call.map_if_given(2);
  std::string host = "0.0.0.0";
  if (auto h = option_text(options, "host")) host = *h;
  std::optional<std::string> cert_path = option_text(options, "cert");
  std::optional<std::string> key_path = option_text(options, "key");
  Value on_ws;
  // A value that cannot be called counts as absent: on_ws stays null and upgrades are refused.
  if (const Value* given = options ? options->find("on_ws") : nullptr; given && is_callable(*given))
    on_ws = bound_to_current_grants(clone_value(*given));
  const std::string where = host + ":" + std::to_string(*port);

  addrinfo hints{};
  // The host may be a name or an address of either IP family; only the first result is tried.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(*port).c_str(), &hints, &found);
  if (rc != 0) return call.fail("bad address " + where + ": " + ::gai_strerror(rc));
  if (!found) return call.fail("could not resolve " + where);
  const int family = found->ai_family;
  // The address is copied out because the list that holds it is freed before bind needs it;
  // sockaddr_storage has room for either family.
  sockaddr_storage addr{};
  std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
  const socklen_t addr_len = found->ai_addrlen;
  ::freeaddrinfo(found);

  // Close-on-exec keeps programs started by this process from inheriting the listener and holding
  // the port.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return call.fail("socket: " + os_error_text(errno));
  // Callers build the detail, and so read errno, before the close in here can overwrite it.
  auto fail_closed = [&](std::string detail) {
    ::close(fd);
    return call.fail(detail);
  };
  // Lets a restarted server bind while connections of an earlier run still linger in TIME_WAIT.
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return fail_closed("SO_REUSEADDR: " + os_error_text(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0)
    return fail_closed("can't bind port " + std::to_string(*port) + ": " + os_error_text(errno));
  if (::listen(fd, 1024) != 0) return fail_closed("listen: " + os_error_text(errno));
  // Both or neither: a cert without a key compares true with false and is refused, while two
  // absent options mean plain HTTP.
  if (cert_path.has_value() != key_path.has_value()) return fail_closed("TLS needs both cert: and key:");
  ServerSetup setup{fd, std::move(handler_copy), std::move(on_ws), call.context(), 8, false, {}, {}};
  if (cert_path) {
    // The key files are the script's files like any other: read under its grants.
    auto read_pem = [&](std::string_view what, const std::string& path) {
      return read_file(call, path, FileForm::Bytes, [&](std::string_view, std::string_view why) {
        return call.fail(cant_text(std::string("read ") + std::string(what), path, why));
      });
    };
    auto cert = read_pem("cert", *cert_path);
    if (!cert) {
      ::close(fd);
      return ErrorText{std::move(cert).error()};
    }
    auto key = read_pem("key", *key_path);
    if (!key) {
      ::close(fd);
      return ErrorText{std::move(key).error()};
    }
    setup.tls = true;
    setup.cert_pem = std::move(*cert);
    setup.key_pem = std::move(*key);
  }
  const uint64_t workers = worker_count();
  // The flag outlives a server run. Left set by an earlier stop, it would end the accept loop at
  // once and make the first Ctrl-C a forced exit with status 130. It must be cleared before
  // start_server, which polls it.
  stop_flag().store(false);
  install_sigint_hook();
  setup.workers = workers;
  write_stderr(std::string("vemo ") + (setup.tls ? "https" : "http") + ": listening on " + where + " (" +
               std::to_string(workers) + " workers)\n");
  // Blocks for the server's whole life and owns the socket from here on, so the failure path below
  // does not close it.
  auto served = start_server(std::move(setup));
  if (!served) return call.fail(served.error());
  write_stderr("vemo http: stopped\n");
  return Value::null();
}

}  // namespace

void add_server_exports(ExportBuilder& http) {
  http.function("html", 1, html);
  http.function("text", 1, text);
  http.function("json", 1, json);
  http.function("not_found", 0, not_found);
  http.function("response", 2, response);
  http.function("stop", 0, stop);
  http.function("serve", 2, serve, Named::Collected);
}

}  // namespace vemo::http
