// Which versions a package's repository offers: the Git smart-HTTP reference listing,
// the tags in it, the choice of one, and the code host's archive address for it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.h"

namespace vemo::packages {

// The code host's archive endpoint, whatever serves the tag listing.
inline constexpr std::string_view CODE_HOST_ARCHIVES = "https://codeload.github.com";

// "https://{module}.git/info/refs?service=git-upload-pack", or below VEMO_GIT_BASE.
std::string tag_listing_url(std::string_view module);

// (ref name, object id) pairs of a packet-line advertisement; reading stops quietly at
// the first packet that is not one.
std::vector<std::pair<std::string, std::string>> parse_ref_advertisement(std::string_view body);

// The names under refs/tags/, peeled entries folded into their tag, first appearance kept.
std::vector<std::string> tags_from_refs(const std::vector<std::pair<std::string, std::string>>& refs);

// (major, minor, patch) of "v1.2.3"-like tags; unreadable parts count as 0.
std::array<uint64_t, 3> parse_semver_tag(std::string_view tag);

// The asked tag exactly, or without one the highest "v" tag (the later of equals).
Expected<std::string> choose_tag(const std::vector<std::string>& tags, const std::optional<std::string>& asked);

// The code host's zip of the tag, or none for another host or a tag it cannot name.
std::optional<std::string> tag_archive_url(std::string_view module, std::string_view tag);

}  // namespace vemo::packages
