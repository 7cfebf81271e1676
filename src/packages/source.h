// An archive named directly: a URL, a repository URL of the code host (its latest
// release's zip), or a local file.
#pragma once

#include <string>

#include "support/expected.h"

namespace vemo::packages {

inline constexpr std::string_view CODE_HOST_WEB = "https://github.com";

// A repository address on the code host (https://github.com/owner/repo, with or without
// ".git" and trailing slashes) becomes its latest release's zip; anything else stays.
std::string release_asset_url(const std::string& source);

// The archive's bytes, or one line of error text.
Expected<std::string> fetch_package_source(const std::string& source);

}  // namespace vemo::packages
