#pragma once
// The project's one error type and the result-plus-error return shape.

#include <cassert>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace varkel {

// An error is a text; the empty text means success.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  explicit Error(const char* text) : text_(text) {}

  template <typename... Args>
  static Error Format(fmt::format_string<Args...> format, Args&&... args) {
    return Error(fmt::format(format, std::forward<Args>(args)...));
  }

  bool Failed() const { return !text_.empty(); }
  bool Ok() const { return text_.empty(); }
  // True when this holds an error, so `if (err) return err;` reads naturally.
  explicit operator bool() const { return Failed(); }
  const std::string& Text() const { return text_; }

  bool operator==(const Error&) const = default;

 private:
  std::string text_;
};

inline Error Ok() { return Error(); }

// A value or an error. Built from a value it succeeds; built from a failed
// Error it fails and holds no value.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {  // NOLINT(google-explicit-constructor)
    assert(error_.Failed() && "a Result built from an error needs a failed error");
    if (!error_.Failed()) error_ = Error("unknown error");
  }

  bool Ok() const { return !error_.Failed(); }
  bool Failed() const { return error_.Failed(); }
  const Error& Err() const { return error_; }

  T& Value() & { return *value_; }
  const T& Value() const& { return *value_; }
  T&& Value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace varkel
