/*
 * Checks capability texts and splits them into a word and an optional path scope. parse_capability
 * tries an exact word first, then a scoped word, and only then works out which error fits best.
 * The two word lists drive both the matching and the wording of the messages.
 */
#include "project/capability.h"

#include <array>

#include "support/utf8.h"

namespace vemo {
namespace {

// The order in which messages list them.
constexpr std::array<std::string_view, 5> KNOWN_CAPABILITIES = {"net", "fs:read", "fs:write", "env", "exec"};
// Each entry must also be in KNOWN_CAPABILITIES, or its bare form would be rejected.
constexpr std::array<std::string_view, 2> SCOPED_CAPABILITIES = {"fs:read", "fs:write"};

std::string joined(const auto& words, std::string_view separator) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

}  // namespace

bool is_known_capability(std::string_view text) {
  for (std::string_view w : KNOWN_CAPABILITIES)
    if (text == w) return true;
  return false;
}

Expected<Capability> parse_capability(std::string_view text) {
  const std::string scoped_words = joined(SCOPED_CAPABILITIES, " and ");
  if (is_known_capability(text)) return Capability{std::string(text), std::nullopt};
  for (std::string_view word : SCOPED_CAPABILITIES) {
    // The colon test stops longer words from matching: "fs:read:src" has ':' at index 7 and gives
    // scope "src", while "fs:reader" has 'e' there.
    if (text.size() <= word.size() || text.substr(0, word.size()) != word || text[word.size()] != ':') continue;
    std::string_view scope = text.substr(word.size() + 1);
    if (trim_whitespace(scope).empty()) {
      std::string w(word);
      return error_text("capability '" + std::string(text) + "': the scope after '" + w + ":' is empty - write '" + w +
                        "' for unrestricted access, or give a path");
    }
    // Trimming served only the emptiness test; the scope keeps its surrounding whitespace.
    return Capability{std::string(word), std::string(scope)};
  }
  // The first colon suffices because the unscoped words contain none: "net:x" is cut to "net".
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && is_known_capability(text.substr(0, colon))) {
    return error_text("capability '" + std::string(text) + "': '" + std::string(text.substr(0, colon)) +
                      "' takes no path scope (only " + scoped_words + " do)");
  }
  return error_text("unknown capability '" + std::string(text) + "' (known: " + joined(KNOWN_CAPABILITIES, ", ") +
                    "; " + scoped_words + " also accept a ':<path>' scope)");
}

}  // namespace vemo
