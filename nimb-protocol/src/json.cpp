// Wire equality of JSON values.
#include "nimb/protocol/json.hpp"

namespace nimb::protocol {
namespace {

// Integers are split by sign rather than by how they are stored, so a non-negative value held as
// signed and one held as unsigned fall in the same class.
enum class NumberClass { non_negative, negative, floating };

NumberClass number_class(const Json& v) {
  if (v.is_number_float()) {
    return NumberClass::floating;
  }
  if (v.is_number_unsigned()) {
    return NumberClass::non_negative;
  }
  // Only signed integers reach this point; a signed 5 counts as non_negative, so it can match an
  // unsigned 5.
  return v.get_ref<const Json::number_integer_t&>() < 0 ? NumberClass::negative
                                                        : NumberClass::non_negative;
}

}  // namespace

bool wire_equal(const Json& a, const Json& b) {
  // Numbers compare across storage kinds: 1 stored signed equals 1 stored unsigned, but 1 and 1.0
  // differ because floating is a class of its own.
  if (a.is_number() && b.is_number()) {
    const NumberClass ca = number_class(a);
    if (ca != number_class(b)) {
      return false;
    }
    switch (ca) {
      case NumberClass::floating:
        // This is an IEEE comparison, so 0.0 equals -0.0.
        return a.get<double>() == b.get<double>();
      case NumberClass::negative:
        return a.get<std::int64_t>() == b.get<std::int64_t>();
      case NumberClass::non_negative:
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
  }
  if (a.type() != b.type()) {
    return false;
  }
  switch (a.type()) {
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) {
        return false;
      }
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!wire_equal(x[i], y[i])) {
          return false;
        }
      }
      return true;
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) {
        return false;
      }
      // Members are paired by position, so two objects are equal only when their keys come in the
      // same iteration order of object_t with equal values.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !wire_equal(i->second, j->second)) {
          return false;
        }
      }
      return true;
    }
    default:
      // Strings, booleans, null and any other kind fall back to the library's own equality.
      return a == b;
  }
}

}  // namespace nimb::protocol
