// An optional value kept in an allocation of its own: one pointer inline, for members that are
// large and seldom set. Copies are deep, so it reads and compares like std::optional.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace nimb::tui {

template <class T>
class OutOfLine {
 public:
  OutOfLine() noexcept = default;
  OutOfLine(std::nullopt_t) noexcept {}  // NOLINT(google-explicit-constructor)
  OutOfLine(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  OutOfLine(std::optional<T> value) {                                    // NOLINT
    if (value) value_ = std::make_unique<T>(std::move(*value));
  }
  OutOfLine(const OutOfLine& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OutOfLine(OutOfLine&&) noexcept = default;
  OutOfLine& operator=(const OutOfLine& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  OutOfLine& operator=(OutOfLine&&) noexcept = default;
  OutOfLine& operator=(std::nullopt_t) noexcept {
    value_.reset();
    return *this;
  }
  OutOfLine& operator=(T value) {
    emplace(std::move(value));
    return *this;
  }
  ~OutOfLine() = default;

  template <class... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }
  void reset() noexcept { value_.reset(); }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return value_.get(); }
  const T* operator->() const noexcept { return value_.get(); }
  template <class U>
  T value_or(U&& fallback) const {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  // The value as a std::optional, copied.
  std::optional<T> to_optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  friend bool operator==(const OutOfLine& a, const OutOfLine& b) {
    return same(a.value_.get(), b.value_.get());
  }
  friend bool operator==(const OutOfLine& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const OutOfLine& a, const std::optional<T>& b) {
    return same(a.value_.get(), b ? &*b : nullptr);
  }
  // Against a plain value, as std::optional compares: equal only when set to an equal value.
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, OutOfLine> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
           requires(const T& held, const U& other) { held == other; }) friend bool
  operator==(const OutOfLine& a, const U& b) {
    return a.has_value() && *a == b;
  }

 private:
  // Equal as two optionals are: both unset, or both set to equal values.
  static bool same(const T* a, const T* b) {
    if ((a == nullptr) != (b == nullptr)) return false;
    return a == nullptr || *a == *b;
  }

  std::unique_ptr<T> value_;
};

}  // namespace nimb::tui
