// A value or an error text: how the front end and every layer below the evaluator
// report failure, since failures there are plain message texts.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vemo {

struct ErrorText {
  std::string text;
};

inline ErrorText error_text(std::string text) { return ErrorText{std::move(text)}; }

template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(ErrorText err) : v_(std::in_place_index<1>, std::move(err.text)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const& { return std::get<1>(v_); }
  std::string&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, std::string> v_;
};

}  // namespace vemo
