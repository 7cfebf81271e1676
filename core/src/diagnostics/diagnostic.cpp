#include "diagnostics/diagnostic.h"

#include <algorithm>

#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {

std::optional<uint32_t> find_position_number(std::string_view text, std::string_view keyword) {
  const std::size_t at = text.find(keyword);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + keyword.size();
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

Diagnostic diagnostic_from_message(std::string_view text) {
  Diagnostic d;
  const std::size_t opened = text.rfind(" [opened at line ");
  if (opened != std::string_view::npos && text.ends_with("]")) {
    const std::string_view part = text.substr(opened);
    const auto line = find_position_number(part, "line ");
    const auto col = find_position_number(part, "col ");
    if (line && col) {
      d.labels.push_back(DiagnosticLabel{"opened here", *line, *col});
      text = text.substr(0, opened);
    }
  }
  const std::size_t suffix = text.rfind(" (line ");
  if (suffix != std::string_view::npos && text.ends_with(")")) {
    const std::string_view part = text.substr(suffix);
    const auto line = find_position_number(part, "line ");
    const auto col = find_position_number(part, "col ");
    if (line && col) {
      d.line = *line;
      d.col = *col;
      text = text.substr(0, suffix);
    }
  }
  if (text.size() > 12 && text.starts_with("Parse error: ")) {
    text.remove_prefix(13);
  } else if (text.size() >= 15 && text.starts_with("Runtime error: ")) {
    text.remove_prefix(15);
  }
  d.message = std::string(text);
  return d;
}

namespace {

constexpr std::size_t kMaxPaddingPastEnd = 1024;

std::size_t decimal_digits(uint32_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// Line `line` (1-based) of the source, or nullopt past the last line. The text after the
// last newline counts as a line even when empty.
std::optional<std::string_view> source_line(std::string_view source, uint32_t line) {
  if (line == 0) return std::nullopt;
  std::size_t from = 0;
  for (uint32_t n = 1; n < line; ++n) {
    const std::size_t nl = source.find('\n', from);
    if (nl == std::string_view::npos) return std::nullopt;
    from = nl + 1;
  }
  const std::size_t nl = source.find('\n', from);
  return source.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
}

}  // namespace

std::string render_snippet(std::string_view source, uint32_t line, uint32_t col,
                           const std::optional<std::string>& label, std::string_view file) {
  const std::size_t width = decimal_digits(line);
  const std::string gutter(width, ' ');
  std::string out(width - 1, ' ');
  out += "--> ";
  if (!file.empty()) out += show_nul(file) + ":";
  out += std::to_string(line) + ":" + std::to_string(col) + "\n";

  const auto text = source_line(source, line);
  if (!text) return out;
  out += gutter + " |\n";
  out += std::to_string(line) + " | ";
  out += show_nul(*text);
  out += "\n";
  out += gutter + " | ";
  // Tabs are copied so that the caret lines up under the same character in any terminal,
  // and a NUL, shown as two characters, takes two places. A column far past the line's
  // end (read from a message a script wrote) must not make the report huge, so the
  // padding beyond the end is bounded.
  const std::u32string chars = decode_utf8(*text);
  const std::size_t marker =
      std::min<std::size_t>(col > 1 ? col - 1 : 0, chars.size() + kMaxPaddingPastEnd);
  for (std::size_t i = 0; i < marker; ++i) {
    const char32_t c = i < chars.size() ? chars[i] : U' ';
    out += c == U'\t' ? "\t" : c == U'\0' ? "  " : " ";
  }
  out += "^";
  if (label) out += " " + show_nul(*label);
  out += "\n";
  return out;
}

std::string render_diagnostic(const Diagnostic& diagnostic, std::string_view source) {
  // Messages quote what scripts wrote; a NUL would end the report early on its way out.
  std::string out = "error: " + show_nul(diagnostic.message) + "\n";
  if (diagnostic.line != 0) {
    out += render_snippet(source, diagnostic.line, diagnostic.col, std::nullopt, diagnostic.file);
  }
  for (const DiagnosticLabel& label : diagnostic.labels) {
    out += render_snippet(source, label.line, label.col, label.text, diagnostic.file);
  }
  for (const std::string& note : diagnostic.notes) out += "note: " + show_nul(note) + "\n";
  return out;
}

}  // namespace vemo
