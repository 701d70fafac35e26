// A value that copies of the state share, copied only when one of them writes it, so that the dry
// run's copy of a large record costs a count increment.
#pragma once

#include <memory>
#include <utility>

namespace nimb::tui {

template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  SharedValue(T value) : value_(std::make_shared<T>(std::move(value))) {}  // NOLINT

  const T& get() const noexcept { return value_ ? *value_ : empty(); }
  const T& operator*() const noexcept { return get(); }
  const T* operator->() const noexcept { return &get(); }

  // The value for writing, copied into a holder of its own first while another copy shares it.
  T& mut() {
    if (!value_) {
      value_ = std::make_shared<T>();
    } else if (value_.use_count() != 1) {
      value_ = std::make_shared<T>(*value_);
    }
    return *value_;
  }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.value_ == b.value_ || a.get() == b.get();
  }
  friend bool operator==(const SharedValue& a, const T& b) { return a.get() == b; }

 private:
  static const T& empty() noexcept {
    static const T kEmpty{};
    return kEmpty;
  }

  std::shared_ptr<T> value_;  // null: the empty value
};

}  // namespace nimb::tui
