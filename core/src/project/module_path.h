// Module paths name packages: host/owner/repo, the directory of a package under vendor/
// and the key of its pins and lock entry.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

// The code host on which packages are published.
inline constexpr std::string_view CODE_HOST = "github.com";

// One or more "/"-separated segments, none empty, "." or "..", each of ASCII letters,
// digits, "_", "-" and ".". A path that passes is safe to join below vendor/.
bool validate_module_path(std::string_view path);

// "invalid module path '{}' (expected host/owner/repo segments)".
std::string invalid_module_path_text(std::string_view path);

}  // namespace vemo
