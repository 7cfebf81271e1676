// Between document URIs and local paths. URIs are read as the WHATWG URL Standard reads
// them, so two texts the standard makes one (a "." segment, "localhost" as a file host, a
// space and "%20") name one document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo::lsp {

// The URI's text as the standard serialises it, which is how the store keys it; or why it
// is no URI.
Expected<std::string> read_uri(std::string_view uri);

// The local path of a URI whose host is empty or localhost and whose path starts with
// "/", percent-escapes decoded; whatever the scheme: the workspace root's reading.
std::optional<std::string> uri_to_path(std::string_view uri);

// The file a document URI names: only a file URI names one.
std::optional<std::string> document_path(std::string_view uri);

// "file://" and the path's components, each percent-encoded; nothing for a relative path.
std::optional<std::string> path_to_file_uri(std::string_view path);

}  // namespace vemo::lsp
