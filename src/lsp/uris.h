// Between document URIs and local paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo::lsp {

// The URI as the store keys it: the scheme lower-cased, the rest as written; nothing when
// the text does not start with a scheme.
std::optional<std::string> normalise_uri(std::string_view uri);

// The local path of a URI whose host is empty or localhost and whose path starts with
// "/", percent-escapes decoded; whatever the scheme.
std::optional<std::string> uri_to_path(std::string_view uri);

// "file://" and the path's components, each percent-encoded; nothing for a relative path.
std::optional<std::string> path_to_file_uri(std::string_view path);

}  // namespace vemo::lsp
