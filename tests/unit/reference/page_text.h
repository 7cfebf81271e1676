// Reading the reference pages under docs/ as the registry tests see them: lines, the
// prose outside fenced code blocks, the fenced `vemo run` programs, and the code span an
// entry starts with.
#pragma once

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"

namespace vemo::reference_pages {

namespace fs = std::filesystem;

inline fs::path source_root() { return fs::path(VEMO_STDLIB_SOURCE_DIR).parent_path().parent_path(); }

// A page's text; a missing page reads as empty (the cases say what is missing).
inline std::string read_text(const fs::path& path) {
  auto text = read_file_bytes(path.string());
  return text ? std::move(*text) : std::string();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::string trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(" \t\r") - a + 1));
}

// The run of backticks or tildes that opens a fence on this (trimmed) line, or "".
inline std::string fence_opening(const std::string& t) {
  if (!t.starts_with("```") && !t.starts_with("~~~")) return {};
  size_t end = t.find_first_not_of(t[0]);
  return t.substr(0, end == std::string::npos ? t.size() : end);
}

inline bool closes_fence(const std::string& t, const std::string& fence) {
  return t.size() >= fence.size() && t.find_first_not_of(fence[0]) == std::string::npos;
}

// The lines outside fenced code blocks, with their 1-based numbers.
inline std::vector<std::pair<size_t, std::string>> prose_lines(const std::vector<std::string>& lines) {
  std::vector<std::pair<size_t, std::string>> out;
  std::string fence;  // the opening run while inside a block
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = trimmed(lines[i]);
    if (fence.empty()) {
      fence = fence_opening(t);
      if (fence.empty()) out.emplace_back(i + 1, lines[i]);
    } else if (closes_fence(t, fence)) {
      fence.clear();
    }
  }
  return out;
}

// The programs of the page's `vemo run` blocks, each as one text.
inline std::vector<std::string> run_blocks(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::string fence;
  bool runnable = false;
  for (const std::string& line : lines) {
    std::string t = trimmed(line);
    if (fence.empty()) {
      fence = fence_opening(t);
      runnable = !fence.empty() && trimmed(t.substr(fence.size())) == "vemo run";
      if (runnable) out.emplace_back();
    } else if (closes_fence(t, fence)) {
      fence.clear();
    } else if (runnable) {
      out.back() += line + "\n";
    }
  }
  return out;
}

// The text of the code span that `text` starts with, or nothing.
inline std::optional<std::string> leading_code_span(std::string_view text) {
  if (text.empty() || text[0] != '`') return std::nullopt;
  size_t close = text.find('`', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(1, close - 1));
}

// Every count a text claims with `pattern`, whose first group is the number: the number
// and the whole claim ("41 modules").
inline std::vector<std::pair<unsigned long, std::string>> counted_claims(const std::string& text,
                                                                          const std::regex& pattern) {
  std::vector<std::pair<unsigned long, std::string>> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    out.emplace_back(std::stoul((*it)[1]), (*it)[0]);
  return out;
}

}  // namespace vemo::reference_pages
