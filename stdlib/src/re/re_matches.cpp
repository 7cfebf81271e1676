/*
 * Parses replacement text once into literal and group pieces, so that each match only walks the
 * list. The constructor resolves names and numbers to group indexes and records the highest; the
 * caller must ask the matcher for at least that many groups, because append indexes the match
 * without checking its size.
 */
#include "re/re_matches.h"

#include <charconv>

namespace vemo {
namespace {

// Decides how far an unbraced name runs: $1_x asks for a group called 1_x, while ${1}_x is group 1
// and then _x.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

ReplacementTemplate::ReplacementTemplate(std::string_view text, int groups,
                                         const std::unordered_map<std::string, int>& names) {
  std::string literal;
  auto reference = [&](std::string_view name) {
    int index = -1;
    int n = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    // Only a name that is a number to its last character counts as an index; 2nd is looked up by
    // name.
    if (ec == std::errc() && end == name.data() + name.size()) {
      if (n <= groups) index = n;
    } else if (auto it = names.find(std::string(name)); it != names.end()) {
      index = it->second;
    }
    // A group that does not exist inserts nothing.
    if (index < 0) return;
    if (!literal.empty()) pieces_.push_back(Piece{std::move(literal), -1});
    literal.clear();
    pieces_.push_back(Piece{{}, index});
    if (index > highest_) highest_ = index;
  };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '$' || i + 1 >= text.size()) {
      literal += c;
      ++i;
      continue;
    }
    if (text[i + 1] == '$') {
      literal += '$';
      i += 2;
      continue;
    }
    if (text[i + 1] == '{') {
      size_t close = text.find('}', i + 2);
      // With no closing brace, or nothing inside, only the $ becomes text here; the brace is read
      // next as an ordinary character.
      if (close == std::string_view::npos || close == i + 2) {
        literal += '$';
        ++i;
        continue;
      }
      reference(text.substr(i + 2, close - i - 2));
      i = close + 1;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && is_name_char(text[end])) ++end;
    if (end == i + 1) {
      literal += '$';
      ++i;
      continue;
    }
    reference(text.substr(i + 1, end - i - 1));
    i = end;
  }
  if (!literal.empty()) pieces_.push_back(Piece{std::move(literal), -1});
}

void ReplacementTemplate::append(std::string& out, const MatchGroups& m) const {
  for (const Piece& p : pieces_) {
    if (p.group < 0) {
      out += p.literal;
    } else if (m[static_cast<size_t>(p.group)].data() != nullptr) {
      const re2::StringPiece& g = m[static_cast<size_t>(p.group)];
      out.append(g.data(), g.size());
    }
  }
}

}  // namespace vemo
