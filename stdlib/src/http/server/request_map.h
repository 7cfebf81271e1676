// The map a handler receives for one request: path and query parameters, the body as
// text, bytes and JSON, the headers and the fields and files of a submitted form. Built
// from what the connection collected; malformed parts degrade to empty entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/value.h"

namespace vemo::http {

// Lower-case name and lossy UTF-8 value of each header, in arrival order.
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

std::string lossy_utf8(std::string_view bytes);
ValueMap parse_urlencoded(std::string_view text);

struct MultipartForm {
  ValueMap form;
  std::vector<Value> files;
};
MultipartForm parse_multipart(std::string_view content_type, std::string_view body);

// The last occurrence of a name wins.
ValueMap header_map(const HeaderPairs& headers);

// The authority of an absolute-form target ("h:8443" of "https://h:8443/x?y"), which a
// server takes for the request's host whatever Host says (RFC 9112 3.2.2); none for the
// other forms.
std::optional<std::string_view> target_authority(std::string_view target);

// Whether a Host value is a host and an optional port as RFC 3986 3.2.2 writes them, the
// host with a name, and holds no comma; an empty value is one (a target without an
// authority).
bool valid_host(std::string_view value);

// Whether a request target has a form RFC 9112 3.2 gives `method`: the authority form
// (a host and a port) for CONNECT and for nothing else; the asterisk form for OPTIONS
// only; otherwise the origin form, or, where `absolute` allows it, an http or https URI
// whose authority can stand for the request's host (a host and an optional port, no
// user information: RFC 9110 4.2.1, 4.2.4). HTTP/2's :path has no absolute form.
bool valid_target(std::string_view method, std::string_view target, bool absolute = true);

// A fragment, which no client sends, never reaches the handler.
Value request_to_value(std::string_view method, std::string_view target, ValueMap headers, std::string body);

}  // namespace vemo::http
