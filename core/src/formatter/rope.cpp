#include "formatter/rope.h"

#include <algorithm>
#include <vector>

#include "support/utf8.h"

namespace vemo {
namespace {

// A tail this long joins the body: long enough that most statements never make a node.
constexpr std::size_t kFlat = 256;

Rope::Widths widths_of(std::string_view text) {
  Rope::Widths w;
  std::size_t line = 0;
  for (char c : text) {
    if (c == '\n') {
      if (w.newline) {
        w.middle = std::max(w.middle, line);
      } else {
        w.first = line;
        w.newline = true;
      }
      line = 0;
    } else if (!is_utf8_continuation(c)) {
      ++line;
    }
  }
  if (w.newline) {
    w.last = line;
  } else {
    w.first = w.last = line;
  }
  return w;
}

// The widths of `a` followed by `b`: the last line of `a` and the first of `b` are one.
Rope::Widths combined(const Rope::Widths& a, const Rope::Widths& b) {
  if (!a.newline && !b.newline) return {a.first + b.first, a.first + b.first, 0, false};
  if (!b.newline) return {a.first, a.last + b.first, a.middle, true};
  if (!a.newline) return {a.first + b.first, b.last, b.middle, true};
  return {a.first, b.last, std::max({a.middle, b.middle, a.last + b.first}), true};
}

// At most `n` bytes from the front, or from the back, of `text`.
std::string_view front_of(std::string_view text, std::size_t n) { return text.substr(0, n); }
std::string_view back_of(std::string_view text, std::size_t n) { return text.substr(text.size() - std::min(n, text.size())); }

}  // namespace

// A node's text is its left node's, then `mid`, then its right node's. Deep nesting makes a
// node or two for each level and line, so a node is kept small.
struct Rope::Node {
  std::shared_ptr<const Node> left, right;
  std::string mid;
  std::size_t size = 0;
  uint32_t first = 0, last = 0, middle = 0;  // Widths, in 32 bits
  bool newline = false;
  uint8_t head_size = 0, tail_size = 0;
  char head_bytes[kEdge] = {}, tail_bytes[kEdge] = {};

  Widths widths() const { return {first, last, middle, newline}; }
  std::string_view head() const { return {head_bytes, head_size}; }
  std::string_view tail() const { return {tail_bytes, tail_size}; }

  Node(std::shared_ptr<const Node> l, std::string m, std::shared_ptr<const Node> r)
      : left(std::move(l)), right(std::move(r)), mid(std::move(m)) {
    Widths w = widths_of(mid);
    size = mid.size();
    if (left) {
      w = combined(left->widths(), w);
      size += left->size;
    }
    if (right) {
      w = combined(w, right->widths());
      size += right->size;
    }
    first = static_cast<uint32_t>(w.first);
    last = static_cast<uint32_t>(w.last);
    middle = static_cast<uint32_t>(w.middle);
    newline = w.newline;
    std::string head(left ? left->head() : std::string_view());
    if (head.size() < kEdge) head += front_of(mid, kEdge - head.size());
    if (head.size() < kEdge && right) head += front_of(right->head(), kEdge - head.size());
    std::string tail(right ? right->tail() : std::string_view());
    if (tail.size() < kEdge) tail.insert(0, back_of(mid, kEdge - tail.size()));
    if (tail.size() < kEdge && left) tail.insert(0, back_of(left->tail(), kEdge - tail.size()));
    head_size = static_cast<uint8_t>(head.copy(head_bytes, kEdge));
    tail_size = static_cast<uint8_t>(tail.copy(tail_bytes, kEdge));
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // A chain of a hundred thousand operands joins as deep: its nodes are let go one by one,
  // not by a recursion as deep as the chain.
  ~Node() {
    auto deep = [](const std::shared_ptr<const Node>& n) { return n && (n->left || n->right) && n.use_count() == 1; };
    if (!deep(left) && !deep(right)) return;
    std::vector<std::shared_ptr<const Node>> pending;
    pending.push_back(std::move(left));
    pending.push_back(std::move(right));
    while (!pending.empty()) {
      std::shared_ptr<const Node> n = std::move(pending.back());
      pending.pop_back();
      if (!deep(n)) continue;
      // The last owner: its children are taken before it goes.
      auto& last = const_cast<Node&>(*n);
      pending.push_back(std::move(last.left));
      pending.push_back(std::move(last.right));
    }
  }
};

Rope::Rope(std::string text) {
  if (text.size() <= kFlat) {
    tail_ = std::move(text);
  } else {
    body_ = std::make_shared<const Node>(nullptr, std::move(text), nullptr);
  }
}

Rope Rope::shared(std::string text) {
  Rope out;
  if (!text.empty()) out.body_ = std::make_shared<const Node>(nullptr, std::move(text), nullptr);
  return out;
}

std::size_t Rope::size() const { return (body_ ? body_->size : 0) + tail_.size(); }

Rope::Widths Rope::widths() const {
  if (!body_) return widths_of(tail_);
  if (tail_.empty()) return body_->widths();
  return combined(body_->widths(), widths_of(tail_));
}

bool Rope::has_newline() const { return (body_ && body_->newline) || tail_.find('\n') != std::string::npos; }

std::size_t Rope::placed_width(std::size_t column) const {
  const Widths w = widths();
  if (!w.newline) return column + w.first;
  return std::max({column + w.first, w.middle, w.last});
}

char Rope::front() const {
  if (body_ && body_->size > 0) return body_->head().front();
  return tail_.empty() ? '\0' : tail_.front();
}

bool Rope::starts_with(std::string_view prefix) const {
  if (!body_) return std::string_view(tail_).starts_with(prefix);
  std::string head(body_->head());
  if (head.size() < prefix.size()) head += front_of(tail_, prefix.size() - head.size());
  return std::string_view(head).starts_with(prefix);
}

std::string Rope::last_bytes() const {
  if (tail_.size() >= kEdge || !body_) return std::string(back_of(tail_, kEdge));
  return std::string(back_of(body_->tail(), kEdge - tail_.size())) + tail_;
}

void Rope::append_to(std::string& out) const {
  out.reserve(out.size() + size());
  // Each node once on its way down, and once more, expanded, for its middle text.
  std::vector<std::pair<const Node*, bool>> pending;
  if (body_) pending.emplace_back(body_.get(), false);
  while (!pending.empty()) {
    const auto [n, expanded] = pending.back();
    pending.pop_back();
    if (expanded) {
      out += n->mid;
      continue;
    }
    if (n->right) pending.emplace_back(n->right.get(), false);
    pending.emplace_back(n, true);
    if (n->left) pending.emplace_back(n->left.get(), false);
  }
  out += tail_;
}

std::string Rope::str() const {
  std::string out;
  append_to(out);
  return out;
}

Rope& Rope::operator+=(std::string_view more) {
  tail_ += more;
  if (tail_.size() > kFlat) {
    body_ = std::make_shared<const Node>(std::move(body_), std::move(tail_), nullptr);
    tail_.clear();
  }
  return *this;
}

Rope& Rope::operator+=(const Rope& more) {
  if (more.empty()) return *this;
  if (empty()) return *this = more;
  if (!more.body_) {
    tail_ += more.tail_;
    if (tail_.size() > kFlat) {
      body_ = std::make_shared<const Node>(std::move(body_), std::move(tail_), nullptr);
      tail_.clear();
    }
    return *this;
  }
  if (!body_ && tail_.empty()) {
    body_ = more.body_;
  } else {
    body_ = std::make_shared<const Node>(std::move(body_), std::move(tail_), more.body_);
  }
  tail_ = more.tail_;
  return *this;
}

}  // namespace vemo
