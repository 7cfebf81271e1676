// The formatter's texts: pieces joined without being copied, so that a construct nested a
// thousand deep, or a chain of a thousand operands, is not copied once per level. The
// widths the layout asks about are kept at every join.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vemo {

class Rope {
 public:
  // Widths in characters (Unicode scalar values) of the first and last lines and of the
  // widest line between them (0 when there are fewer than three lines).
  struct Widths {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t middle = 0;
    bool newline = false;
  };

  Rope() = default;
  Rope(std::string text);  // NOLINT: every text is a rope
  Rope(std::string_view text) : Rope(std::string(text)) {}  // NOLINT
  Rope(const char* text) : Rope(std::string(text)) {}       // NOLINT
  // A text kept whole and joined by reference wherever it goes, as an indentation used on
  // many lines is.
  static Rope shared(std::string text);

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  bool has_newline() const;
  Widths widths() const;
  // The width of the text placed at `column`: the widest of its lines, the first counted
  // from the column (further lines carry their own indentation).
  std::size_t placed_width(std::size_t column) const;
  // The first byte ('\0' when empty), and whether the text begins with `prefix`, a text of
  // at most kEdge bytes.
  char front() const;
  bool starts_with(std::string_view prefix) const;
  // The last bytes of the text, at most kEdge of them.
  std::string last_bytes() const;

  std::string str() const;
  void append_to(std::string& out) const;

  Rope& operator+=(const Rope& more);
  // Plain text goes straight to the tail.
  Rope& operator+=(std::string_view more);
  Rope& operator+=(const char* more) { return *this += std::string_view(more); }
  Rope& operator+=(const std::string& more) { return *this += std::string_view(more); }
  friend Rope operator+(Rope a, const Rope& b) {
    a += b;
    return a;
  }
  friend Rope operator+(Rope a, const char* b) {
    a += b;
    return a;
  }
  friend Rope operator+(Rope a, const std::string& b) {
    a += b;
    return a;
  }
  friend Rope operator+(const char* a, const Rope& b) { return Rope(a) + b; }
  friend Rope operator+(const std::string& a, const Rope& b) { return Rope(a) + b; }

  static constexpr std::size_t kEdge = 8;

 private:
  struct Node;
  // The text is the body's, then `tail_`. Small pieces are added to the tail, which joins
  // the body once it grows past a few hundred bytes or a text with a body follows it:
  // building a text piece by piece copies each piece a bounded number of times.
  std::shared_ptr<const Node> body_;
  std::string tail_;
};

}  // namespace vemo
