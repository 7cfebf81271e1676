#include "lsp/uris.h"

#include "native/url.h"
#include "support/ascii.h"
#include "support/path_parts.h"
#include "support/percent.h"

namespace vemo::lsp {
namespace {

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

std::optional<std::string> local_path(const Url& url) {
  if (!url.host || (!url.host->empty() && *url.host != "localhost")) return std::nullopt;
  if (!url.path.starts_with('/')) return std::nullopt;
  // A "/" written "%2F" is part of a name, which no file's name can be, and a NUL would
  // cut the path short at the system call: either would name another file.
  for (std::string_view segment : path_components(url.path)) {
    const std::string name = percent_decode(segment);
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
  }
  return percent_decode(url.path);
}

}  // namespace

Expected<std::string> read_uri(std::string_view uri) {
  auto url = parse_url(uri);
  if (!url) return ErrorText{std::move(url).error()};
  return url->href();
}

std::optional<std::string> uri_to_path(std::string_view uri) {
  auto url = parse_url(uri);
  if (!url) return std::nullopt;
  // A URI without an authority ("foo:/srv/app") reads as one with an empty host.
  if (!url->host && url->path.starts_with('/')) url->host = "";
  return local_path(*url);
}

std::optional<std::string> document_path(std::string_view uri) {
  auto url = parse_url(uri);
  if (!url || url->scheme != "file") return std::nullopt;
  return local_path(*url);
}

std::optional<std::string> path_to_file_uri(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  bool any = false;
  for (std::string_view part : path_components(path)) {
    if (part == ".") continue;
    // A first name of a letter and "|" reads back as a drive ("C:"), unless it is encoded.
    const bool drive_form =
        !any && part.size() == 2 && part[1] == '|' && ascii_lower(part[0]) >= 'a' && ascii_lower(part[0]) <= 'z';
    any = true;
    out.push_back('/');
    for (char ch : part) {
      const auto b = static_cast<unsigned char>(ch);
      if (encoded_in_uri(b) || (drive_form && ch == '|')) {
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
