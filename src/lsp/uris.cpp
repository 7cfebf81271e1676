#include "lsp/uris.h"

#include "support/ascii.h"
#include "support/path_parts.h"
#include "support/percent.h"

namespace vemo::lsp {
namespace {

bool is_scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The byte length of the scheme, or 0 when there is none.
size_t scheme_length(std::string_view uri) {
  size_t i = 0;
  while (i < uri.size() && is_scheme_char(uri[i], i == 0)) ++i;
  return i > 0 && i < uri.size() && uri[i] == ':' ? i : 0;
}

bool encoded_in_uri(unsigned char b) {
  if (b <= 0x1F || b >= 0x7F) return true;
  switch (b) {
    case ' ': case '"': case '#': case '%': case '/': case '<': case '>': case '?': case '\\': case '`':
    case '{': case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> normalise_uri(std::string_view uri) {
  const size_t scheme = scheme_length(uri);
  if (scheme == 0) return std::nullopt;
  std::string out(uri);
  for (size_t i = 0; i < scheme; ++i) out[i] = ascii_lower(out[i]);
  return out;
}

std::optional<std::string> uri_to_path(std::string_view uri) {
  const size_t scheme = scheme_length(uri);
  if (scheme == 0) return std::nullopt;
  std::string_view rest = uri.substr(scheme + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string host = ascii_lower(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path = percent_decode(rest);
  // A NUL would cut the path short at the system call and name another file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::optional<std::string> path_to_file_uri(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  bool any = false;
  for (std::string_view part : path_components(path)) {
    if (part == ".") continue;
    any = true;
    out.push_back('/');
    for (char ch : part) {
      const auto b = static_cast<unsigned char>(ch);
      if (encoded_in_uri(b)) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      } else {
        out.push_back(ch);
      }
    }
  }
  if (!any) out.push_back('/');
  return out;
}

}  // namespace vemo::lsp
