/*
 * Works out which tag of a Git repository to use and where its archive lies. The body served at
 * tag_listing_url's address is cut into references by parse_ref_advertisement, reduced to tag
 * names by tags_from_refs and narrowed to one by choose_tag, whose result tag_archive_url can turn
 * into a download address. The functions do no network access and share no state; only the listing
 * address depends on the environment.
 */
#include "packages/tags.h"

#include <algorithm>
#include <unordered_set>

#include "project/module_path.h"
#include "support/ascii.h"
#include "support/env.h"
#include "support/utf8.h"

namespace vemo::packages {
namespace {

std::optional<std::string> git_base() {
  auto value = env_get("VEMO_GIT_BASE");
  if (!value || !value->has_value() || !utf8_valid(**value)) return std::nullopt;
  std::string base = **value;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A packet length: four hexadecimal digits, the first of which may be a "+".
std::optional<size_t> packet_length(std::string_view four) {
  size_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    // A leading "+" adds nothing to the value: "+01f" reads as 31, the same as "001f".
    if (i == 0 && four[0] == '+') continue;
    int d = hex_digit_value(four[i]);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<size_t>(d);
  }
  return value;
}

uint64_t semver_piece(std::string_view piece) {
  if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  uint64_t value = 0;
  for (char c : piece) {
    // One foreign character voids the whole piece, so "3-rc1" counts as 0, not 3.
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because value * 10 + d would wrap silently; a number beyond 64
    // bits counts as 0.
    if (value > (UINT64_MAX - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

// The tag goes into the archive address unescaped, so only characters that need no escaping there
// pass; "release/1.0" is refused for its slash.
bool adapter_tag(std::string_view tag) {
  if (tag.empty()) return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '_';
  });
}

}  // namespace

std::string tag_listing_url(std::string_view module) {
  const std::string tail = std::string(module) + ".git/info/refs?service=git-upload-pack";
  if (auto base = git_base()) return *base + "/" + tail;
  return "https://" + tail;
}

std::vector<std::pair<std::string, std::string>> parse_ref_advertisement(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> refs;
  size_t pos = 0;
  while (pos + 4 <= body.size()) {
    auto length = packet_length(body.substr(pos, 4));
    if (!length) break;
    // "0000" is a separator without payload, and references may follow it, so reading goes on.
    if (*length == 0) {
      pos += 4;
      continue;
    }
    // The length includes its own four digits: "0009" carries five bytes. A packet that runs past
    // the body ends the reading, and the references gathered so far are kept.
    if (*length < 4 || pos + *length > body.size()) break;
    std::string_view payload = body.substr(pos + 4, *length - 4);
    pos += *length;
    if (payload.starts_with("# service=")) continue;
    // An emptied payload fails the space test below, so one bad packet is skipped without losing
    // those after it.
    if (!utf8_valid(payload)) payload = {};
    // The first reference carries the server's capability list after a NUL; the cut leaves "id
    // name".
    payload = payload.substr(0, payload.find('\0'));
    while (!payload.empty() && payload.back() == '\n') payload.remove_suffix(1);
    size_t space = payload.find(' ');
    if (space == std::string_view::npos || space == 0 || space + 1 == payload.size()) continue;
    refs.emplace_back(std::string(payload.substr(space + 1)), std::string(payload.substr(0, space)));
  }
  return refs;
}

std::vector<std::string> tags_from_refs(const std::vector<std::pair<std::string, std::string>>& refs) {
  std::vector<std::string> tags;
  // A listing may hold hundreds of thousands of tags: each is looked up once, not
  // compared with every tag before it.
  std::unordered_set<std::string> seen;
  for (const auto& [name, id] : refs) {
    if (!name.starts_with("refs/tags/")) continue;
    std::string tag = name.substr(10);
    if (tag.ends_with("^{}")) tag.resize(tag.size() - 3);
    if (seen.insert(tag).second) tags.push_back(std::move(tag));
  }
  return tags;
}

std::array<uint64_t, 3> parse_semver_tag(std::string_view tag) {
  if (tag.starts_with("v")) tag.remove_prefix(1);
  std::array<uint64_t, 3> triple{0, 0, 0};
  size_t start = 0;
  // "v1.2" gives {1, 2, 0}: after the last piece start lies past the end and stops the loop. A
  // fourth part is ignored.
  for (size_t i = 0; i < 3 && start <= tag.size(); ++i) {
    size_t dot = tag.find('.', start);
    if (dot == std::string_view::npos) dot = tag.size();
    triple[i] = semver_piece(tag.substr(start, dot - start));
    start = dot + 1;
  }
  return triple;
}

Expected<std::string> choose_tag(const std::vector<std::string>& tags, const std::optional<std::string>& asked) {
  if (asked) {
    for (const std::string& tag : tags)
      if (tag == *asked) return tag;
    std::string all;
    for (size_t i = 0; i < tags.size(); ++i) all += (i ? ", " : "") + tags[i];
    return error_text("no tag '" + *asked + "' (available: " + all + ")");
  }
  const std::string* best = nullptr;
  std::array<uint64_t, 3> best_version{};
  for (const std::string& tag : tags) {
    if (tag.empty() || tag[0] != 'v') continue;
    const auto version = parse_semver_tag(tag);
    // Only a strictly lower version is passed over, so of "v1.0" and "v1.0.0" the one listed later
    // wins.
    if (best && best_version > version) continue;
    best = &tag;
    best_version = version;
  }
  if (!best) return error_text("no semver-tagged versions found");
  return *best;
}

std::optional<std::string> tag_archive_url(std::string_view module, std::string_view tag) {
  if (!adapter_tag(tag)) return std::nullopt;
  const std::string host_prefix = std::string(CODE_HOST) + "/";
  if (!module.starts_with(host_prefix)) return std::nullopt;
  std::string_view rest = module.substr(host_prefix.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string_view owner = rest.substr(0, slash), repo = rest.substr(slash + 1);
  if (repo.empty() || repo.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(CODE_HOST_ARCHIVES) + "/" + std::string(owner) + "/" + std::string(repo) + "/zip/refs/tags/" +
         std::string(tag);
}

}  // namespace vemo::packages
