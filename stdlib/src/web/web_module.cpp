// A router is built once and never changes: the handler it returns owns its compiled
// routes and mounts, and any number of requests read them at once. Each request works
// on its own copy of the request map.
#include "web/web_module.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/server/responses.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/caps.h"
#include "runtime/engine_calls.h"
#include "runtime/value_text.h"
#include "native/exports.h"
#include "web/static_files.h"

namespace vemo {
namespace {

using http::kPlainText;
using http::make_response;

struct Segment {
  std::string text;  // the parameter's name when `param`
  bool param = false;
};

struct CompiledRoute {
  std::string method;
  std::vector<Segment> segments;
  Value handler;
};

struct Router {
  std::vector<CompiledRoute> routes;
  std::vector<web::StaticMount> mounts;
};

using Pieces = std::vector<std::string_view>;

// Every "/" splits, nothing is dropped: "/users/" is "", "users" and "".
void split_path(std::string_view path, Pieces& out) {
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

Value not_found() { return make_response(404, kPlainText, Value::string("not found")); }

bool matches(const CompiledRoute& route, std::string_view method, const Pieces& pieces) {
  if (route.method != method || route.segments.size() != pieces.size()) return false;
  for (size_t i = 0; i < pieces.size(); ++i)
    if (!route.segments[i].param && route.segments[i].text != pieces[i]) return false;
  return true;
}

Expected<Value> call_route(const CompiledRoute& route, const Pieces& pieces, Value* args, const EnvRef& scope) {
  // The captured texts are made before the request is taken: the pieces point into it.
  std::vector<std::pair<const std::string*, Value>> captured;
  for (size_t i = 0; i < pieces.size(); ++i)
    if (route.segments[i].param) captured.emplace_back(&route.segments[i].text, Value::string(pieces[i]));
  Value request = std::move(args[0]);
  ValueMap& fields = request.map_mut();
  Value params;
  if (Value* given = fields.find("params"); given && given->is_map()) params = std::move(*given);
  else params = Value::map(ValueMap());
  ValueMap& merged = params.map_mut();
  // A later parameter of the same name wins, and every one over the query's.
  for (auto& [name, text] : captured) merged.set(*name, std::move(text));
  fields.set("params", std::move(params));
  std::vector<Value> call_args;
  call_args.push_back(std::move(request));
  // Routes and middleware run in calls of their own, which the request's time limit does
  // not stop: the limit is the server's handler's, and a router's answer is sent when ready.
  return invoke_callback(route.handler, std::move(call_args), scope, CancelToken{});
}

Expected<Value> dispatch(const Router& router, Value* args, size_t argc, const EnvRef& scope) {
  if (argc < 1 || !args[0].is_map()) return make_response(400, kPlainText, Value::string("bad request"));
  const ValueMap& request = args[0].as_map();
  const Value* method_value = request.find("method");
  const std::string method = method_value && method_value->is_string() ? upper(method_value->as_string()) : "";
  const Value* path_value = request.find("path");
  const std::string_view path = path_value && path_value->is_string() ? path_value->as_string() : "";
  Pieces pieces;
  pieces.reserve(8);
  split_path(path, pieces);
  const bool head = method == "HEAD";
  auto first_match = [&](std::string_view candidate) -> const CompiledRoute* {
    for (const CompiledRoute& route : router.routes)
      if (matches(route, candidate, pieces)) return &route;
    return nullptr;
  };
  // A HEAD route anywhere in the list comes before every GET route for a HEAD request.
  const CompiledRoute* hit = first_match(method);
  if (!hit && head) hit = first_match("GET");
  if (hit) return call_route(*hit, pieces, args, scope);
  if (method == "GET" || head) {
    for (const web::StaticMount& mount : router.mounts) {
      web::StaticAnswer answer = web::serve_static(mount, path);
      if (answer.kind == web::StaticAnswer::Kind::NotMine) continue;
      if (answer.kind == web::StaticAnswer::Kind::NotFound) return not_found();
      return make_response(200, answer.content_type, Value::bytes(std::move(answer.body)));
    }
  }
  return not_found();
}

Value next_function(Value inner) {
  NativeCallable call = [inner = std::move(inner)](Value* args, size_t argc, const EnvRef& scope) {
    return inner.as_native().func(args, argc, scope);
  };
  return make_native_fn("web_next", std::move(call), 1, false);
}

Value middleware_wrapper(Value middleware, Value inner) {
  NativeCallable call = [middleware = std::move(middleware), inner = std::move(inner)](
                            Value* args, size_t argc, const EnvRef& scope) -> Expected<Value> {
    std::vector<Value> call_args;
    call_args.push_back(argc > 0 ? std::move(args[0]) : Value::null());
    call_args.push_back(next_function(inner));
    return invoke_callback(middleware, std::move(call_args), scope, CancelToken{});
  };
  return make_native_fn("web_middleware", std::move(call), 1, false);
}

Expected<Value> route(NativeCall& call, const std::string_view& method) {
  if (!call.has(0) || !call.arg(0).is_string()) return call.fail("needs (path, handler)");
  if (!call.has(1) || !is_callable(call.arg(1))) return call.fail_text("web: the second argument must be a handler function");
  ValueMap map;
  map.set("method", Value::string(method));
  map.set("path", call.arg(0));
  map.set("handler", clone_value(call.arg(1)));
  return Value::map(std::move(map));
}

Expected<Value> static_route(NativeCall& call) {
  constexpr std::string_view kStrings = "(prefix, dir) strings";
  auto prefix = call.string(0, kStrings);
  if (!prefix) return ErrorText{std::move(prefix).error()};
  auto dir = call.string(1, kStrings);
  if (!dir) return ErrorText{std::move(dir).error()};
  ValueMap map;
  map.set("method", Value::string("GET"));
  map.set("path", Value::string(*prefix));
  map.set("static_dir", Value::string(*dir));
  return Value::map(std::move(map));
}

// One route map of the list into the router, or the text that refuses it.
Expected<bool> add_route(const NativeCall& call, const Value& element, Router& router) {
  if (!element.is_map()) return call.fail("each route must come from web.get/web.post/web.static/...");
  const ValueMap& map = element.as_map();
  if (map.empty()) return call.fail("a route is missing its method");
  const Value* path = map.find("path");
  if (const Value* dir = map.find("static_dir"); dir && dir->is_string()) {
    if (!path || !path->is_string()) return call.fail("a static route is missing its prefix");
    // Serving a directory reads it: a package that may not read it may not serve it either.
    auto allowed = check_scoped_capability("fs:read", "web.static", dir->as_string());
    if (!allowed) return ErrorText{std::move(allowed).error()};
    router.mounts.push_back({display_value(*path), display_value(*dir)});
    return true;
  }
  const Value* method = map.find("method");
  if (!method || !method->is_string()) return call.fail("a route is missing its method");
  if (!path || !path->is_string()) return call.fail("a route is missing its path");
  const Value* handler = map.find("handler");
  if (!handler) return call.fail("a route is missing its handler");
  CompiledRoute compiled{upper(method->as_string()), {}, *handler};
  Pieces pieces;
  split_path(path->as_string(), pieces);
  for (std::string_view piece : pieces) {
    if (!piece.empty() && piece.front() == ':') compiled.segments.push_back({std::string(piece.substr(1)), true});
    else compiled.segments.push_back({std::string(piece), false});
  }
  router.routes.push_back(std::move(compiled));
  return true;
}

Expected<Value> router(NativeCall& call) {
  if (!call.has(0) || !call.arg(0).is_list()) return call.needs("a list of routes (web.get(...), web.post(...), ...)");
  std::vector<Value> middleware;
  if (const Value* given = call.optional(1)) {
    if (!given->is_list()) return call.fail("middleware must be a list of functions");
    middleware = given->as_list();
  }
  auto built = std::make_shared<Router>();
  for (const Value& element : call.arg(0).as_list()) {
    auto added = add_route(call, element, *built);
    if (!added) return ErrorText{std::move(added).error()};
  }
  NativeCallable dispatcher = [router = std::shared_ptr<const Router>(std::move(built))](
                                  Value* args, size_t argc, const EnvRef& scope) {
    return dispatch(*router, args, argc, scope);
  };
  // The static files are opened, and native handlers and middleware run, under the grants
  // of who made the router, whichever thread a request comes on (a server's run under no
  // package) and whichever middleware passes it on.
  Value handler = bound_to_current_grants(make_native_fn("web_dispatch", std::move(dispatcher), 1, false));
  // Wrapped from the last inwards, so that the first middleware sees a request first.
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it)
    handler = middleware_wrapper(bound_to_current_grants(*it), std::move(handler));
  return handler;
}

constexpr NativeTableRow<std::string_view> kMethods[] = {
    {"get", "GET"},     {"post", "POST"},   {"put", "PUT"},
    {"delete", "DELETE"}, {"patch", "PATCH"}, {"head", "HEAD"},
};

}  // namespace

void module_init_web(ValueMap& exports) {
  ExportBuilder web(exports, "web");
  web.functions(kMethods, 2, route);
  web.function("static", 2, static_route);
  web.function("router", 1, router);
}

}  // namespace vemo
