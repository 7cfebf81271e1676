/*
 * Turns one HTTP request into the map a handler reads, and checks Host values and request targets.
 * request_to_value reduces the target to path and query, tries the body as JSON, and lets the
 * content type choose between the urlencoded and the multipart parser; malformed form pieces are
 * skipped or left empty, not reported. valid_target finds the authority of an absolute URI with
 * the helper request_to_value relies on, so both cut it at the same place. Nothing is kept between
 * calls, but several helpers return views into their arguments, which must outlive them.
 */
#include "http/server/request_map.h"

#include <algorithm>
#include <cctype>

#include "runtime/builtins/json_codec.h"
#include "support/ascii.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace vemo::http {
namespace {

bool starts_with_lower(std::string_view lower, std::string_view prefix) { return lower.substr(0, prefix.size()) == prefix; }

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Keeps empty pieces: "a&&b" gives "a", "" and "b", and an empty text gives one empty piece. The
// pieces are views into `text`.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A name or value of a urlencoded form.
std::string form_text(std::string_view piece) { return lossy_utf8(percent_decode(piece, PercentForm::Urlencoded)); }

// Cuts after the last slash of either kind, so "C:\dir\a.txt" gives "a.txt". An empty result, "."
// and ".." become "upload".
std::string last_path_component(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return "upload";
  return std::string(last);
}

struct Part {
  std::string name, filename, content_type;
  // Tells filename="" from no filename at all: the first still makes a file, the second a form
  // field.
  bool has_filename = false;
  std::string_view content;
};

// Reads what lies between two delimiters: a line break, header lines, a blank line, content.
// `part.content` stays a view into the body; a missing name is left to the caller.
bool read_part(std::string_view segment, Part& part) {
  // Six bytes hold just the first line break and the blank line. A longer boundary that merely
  // begins with ours fails here, as no line break follows at once.
  if (segment.size() < 6 || segment.substr(0, 2) != "\r\n") return false;
  size_t blank = segment.find("\r\n\r\n", 2);
  if (blank == std::string_view::npos) return false;
  std::string head = lossy_utf8(segment.substr(2, blank - 2));
  part.content = segment.substr(blank + 4);
  // This line break belongs to the next delimiter. Only one is removed, so content that itself
  // ends in a line break keeps its own.
  if (part.content.ends_with("\r\n")) part.content.remove_suffix(2);
  for (std::string_view line : split(head, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string lower = ascii_lower(line);
    if (starts_with_lower(lower, "content-disposition:")) {
      auto pieces = split(line, ';');
      for (size_t i = 1; i < pieces.size(); ++i) {
        std::string_view p = trim(pieces[i]);
        if (p.starts_with("name=")) {
          part.name = std::string(trim_quotes(p.substr(5)));
        } else if (p.starts_with("filename=")) {
          part.filename = std::string(trim_quotes(p.substr(9)));
          part.has_filename = true;
        }
      }
    } else if (starts_with_lower(lower, "content-type:")) {
      part.content_type = std::string(trim(std::string_view(lower).substr(13)));
    }
  }
  return true;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) { return lossy_text(bytes); }

// Splits before decoding, so an escaped "%26" stays inside its value. The first "=" divides:
// "a=b=c" gives a the text "b=c", and "flag" alone gets an empty text.
ValueMap parse_urlencoded(std::string_view text) {
  ValueMap out;
  for (std::string_view piece : split(text, '&')) {
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    out.set(form_text(key), Value::string(form_text(value)));
  }
  return out;
}

// Finds the delimiters first, then reads what lies between neighbours: with boundary b,
// "--b\r\n...\r\n--b--" has two delimiters and one part. Content with no delimiter after it is
// dropped, and without a boundary the result is empty.
MultipartForm parse_multipart(std::string_view content_type, std::string_view body) {
  MultipartForm out;
  std::string_view boundary;
  for (std::string_view piece : split(content_type, ';')) {
    piece = trim(piece);
    if (!piece.starts_with("boundary=")) continue;
    std::string_view value = trim_quotes(trim(piece.substr(9)));
    if (!value.empty()) {
      boundary = value;
      break;
    }
  }
  if (boundary.empty()) return out;
  const std::string dash = "--" + std::string(boundary);
  const std::string line = "\r\n" + dash;
  std::vector<size_t> positions;
  if (body.starts_with(dash)) positions.push_back(0);
  for (size_t i = 0; i + line.size() <= body.size();) {
    if (body.compare(i, line.size(), line) == 0) {
      // Steps over the line break so that each position points at the dashes; the break stays with
      // the part before, where read_part removes it.
      positions.push_back(i + 2);
      i += line.size();
    } else {
      ++i;
    }
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (size_t k = 0; k + 1 < positions.size(); ++k) {
    size_t from = positions[k] + dash.size();
    // Both are unsigned: without this the length below would wrap round to a huge one.
    if (from > positions[k + 1]) continue;
    Part part;
    if (!read_part(body.substr(from, positions[k + 1] - from), part) || part.name.empty()) continue;
    if (!part.has_filename) {
      out.form.set(part.name, Value::string(lossy_utf8(part.content)));
      continue;
    }
    ValueMap file;
    file.set("name", Value::string(part.name));
    file.set("filename", Value::string(last_path_component(part.filename)));
    file.set("content_type", Value::string(part.content_type));
    file.set("data", Value::bytes(std::string(part.content)));
    out.files.push_back(Value::map(std::move(file)));
  }
  return out;
}

ValueMap header_map(const HeaderPairs& headers) {
  ValueMap out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.set(name, Value::string(value));
  return out;
}

namespace {

bool is_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Where the authority of an absolute-form target begins, after its "://".
std::optional<size_t> authority_start(std::string_view target) {
  if (target.empty() || target.front() == '/') return std::nullopt;
  size_t colon = target.find("://");
  if (colon == std::string_view::npos || !is_scheme(target.substr(0, colon))) return std::nullopt;
  return colon + 3;
}

// The target as a server reads it (RFC 9112 3.2): an absolute-form target gives its path
// and query, "/" standing for an empty path; CONNECT's authority form gives nothing.
std::string_view origin_form(std::string_view method, std::string_view target, std::string& held) {
  if (method == "CONNECT") return {};
  auto start = authority_start(target);
  if (!start) return target;
  size_t rest = target.find_first_of("/?", *start);
  if (rest == std::string_view::npos) return "/";
  if (target[rest] == '/') return target.substr(rest);
  held = "/";
  held += target.substr(rest);
  return held;
}

// RFC 3986's unreserved and sub-delims characters, and percent escapes; `extra` adds more.
bool host_text(std::string_view s, std::string_view extra = {}) {
  constexpr std::string_view kMarks = "-._~!$&'()*+,;=";
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || hex_digit_value(s[i + 1]) < 0 || hex_digit_value(s[i + 2]) < 0) return false;
      i += 2;
    } else if (!std::isalnum(static_cast<unsigned char>(c)) && kMarks.find(c) == std::string_view::npos &&
               extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A TCP port, 1 to 65535, in decimal digits.
bool tcp_port(std::string_view digits) {
  if (digits.empty()) return false;
  uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
    // Checked at each digit, so n is at most 65535 before it is multiplied and cannot overflow,
    // however long the text.
    if (n > 65535) return false;
  }
  return n != 0;
}

}  // namespace

std::optional<std::string_view> target_authority(std::string_view target) {
  auto start = authority_start(target);
  if (!start) return std::nullopt;
  size_t end = target.find_first_of("/?#", *start);
  return target.substr(*start, end == std::string_view::npos ? std::string_view::npos : end - *start);
}

bool valid_host(std::string_view value) {
  // A comma is what two Host fields joined into one look like: no host's name holds one.
  if (value.find(',') != std::string_view::npos) return false;
  std::string_view host = value;
  std::string_view port;
  // A bracketed address has colons of its own, so in "[::1]:80" a port is looked for only after
  // the "]".
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    host = value.substr(1, close - 1);
    std::string_view after = value.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    if (!after.empty()) port = after.substr(1);
    if (host.empty() || !host_text(host, ":")) return false;
  } else {
    // The last colon divides, so "a:b:80" leaves the host "a:b", which host_text refuses. User
    // information fails there too, for its "@".
    size_t colon = value.rfind(':');
    if (colon != std::string_view::npos) {
      host = value.substr(0, colon);
      port = value.substr(colon + 1);
      // ":80" names a port of no host.
      if (host.empty()) return false;
    }
    if (!host_text(host)) return false;
  }
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

bool valid_target(std::string_view method, std::string_view target, bool absolute) {
  if (method == "CONNECT") {
    // A colon inside brackets starts no port: "[::1]" has its last colon at 2 and its bracket at
    // 4, "[::1]:443" has the colon at 5.
    size_t bracket = target.rfind(']');
    size_t colon = target.rfind(':');
    // RFC 9110 9.3.6: a CONNECT names the port to reach, and there is no default one.
    bool has_port = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket) &&
                    tcp_port(target.substr(colon + 1));
    return has_port && valid_host(target);
  }
  if (target.starts_with('/')) return true;
  if (target == "*") return method == "OPTIONS";
  auto start = authority_start(target);
  if (!absolute || !start) return false;
  std::string_view scheme = target.substr(0, *start - 3);
  if (!equals_ignoring_ascii_case(scheme, "http") && !equals_ignoring_ascii_case(scheme, "https")) return false;
  std::string_view authority = *target_authority(target);
  return !authority.empty() && valid_host(authority);
}

// The path keeps its percent escapes while the query is decoded: "/a%2Fb?x=%41" gives the path
// "/a%2Fb" and x the text "A".
Value request_to_value(std::string_view method, std::string_view target, ValueMap headers, std::string body) {
  target = target.substr(0, target.find('#'));
  // Declared at this level because `target`, and the path and query cut from it, may point into
  // it.
  std::string held;
  target = origin_form(method, target, held);
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  std::string text = lossy_utf8(body);
  Value json = Value::null();
  if (!text.empty()) {
    // The reader keeps its nesting limit: a deep body is just not JSON here.
    auto parsed = parse_json_value(text);
    if (parsed) json = std::move(*parsed);
  }
  ValueMap form;
  std::vector<Value> files;
  if (const Value* type = headers.find("content-type"); type && type->is_string()) {
    std::string lower = ascii_lower(type->as_string());
    if (starts_with_lower(lower, "application/x-www-form-urlencoded")) {
      form = parse_urlencoded(text);
    } else if (starts_with_lower(lower, "multipart/form-data")) {
      // Takes the raw body, so files keep their exact bytes, and the header as it was written, not
      // `lower`, because boundaries are case-sensitive.
      MultipartForm m = parse_multipart(type->as_string(), body);
      form = std::move(m.form);
      files = std::move(m.files);
    }
  }
  ValueMap map;
  map.reserve(9);
  map.set("body", Value::string(text));
  // Moves the body away, so whatever reads it must come earlier; the files already hold copies.
  // The same goes for `headers` below, into which `type` points.
  map.set("body_bytes", Value::bytes(std::move(body)));
  map.set("files", Value::list(std::move(files)));
  map.set("form", Value::map(std::move(form)));
  map.set("headers", Value::map(std::move(headers)));
  map.set("json", std::move(json));
  map.set("method", Value::string(method));
  map.set("params", Value::map(parse_urlencoded(query)));
  map.set("path", Value::string(lossy_utf8(path)));
  return Value::map(std::move(map));
}

}  // namespace vemo::http
