// The small runtime that the generated wire model runs on: readers for every member kind, the
// record reader driven by a record's field table, untagged union reading, validated strings and
// enumerations.
//
// Readers work on a JSON value that has already passed validation; they are a typed view of it.
// Every failure is one text in the fixed forms ("invalid type: ...", "missing field `x`", ...); the
// first failure ends a read.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nimb/protocol/cleansed_string.hpp"
#include "nimb/protocol/json.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "nimb/protocol/wire/timestamp.hpp"

namespace nimb::protocol::wire {

template <class T>
using ReadResult = std::expected<T, std::string>;

// ---------------------------------------------------------------------------------------------------
// Error texts.

// How a value is named in "invalid type" and "invalid value" errors: "unit value", "boolean
// `true`", "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant(std::string_view key, std::span<const std::string_view> names);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// ---------------------------------------------------------------------------------------------------
// Member value kinds that plain C++ types cannot tell apart.

// An integer member whose schema minimum is 1.
struct NonZeroU64 {
  std::uint64_t value = 1;
  constexpr operator std::uint64_t() const { return value; }  // NOLINT(google-explicit-constructor)
  friend constexpr bool operator==(NonZeroU64, NonZeroU64) = default;
};

// A member that holds any JSON object unchanged.
using JsonMap = Json::object_t;

// ---------------------------------------------------------------------------------------------------
// Validated strings.

// Number of Unicode scalar values in a UTF-8 text: the bytes that are not continuation bytes.
std::size_t count_characters(std::string_view text);

// One compiled pattern slot per type, filled on first use.
class PatternSlot {
 public:
  explicit constexpr PatternSlot(std::string_view source) : source_(source) {}
  bool search(std::string_view text) const;
  std::string_view source() const { return source_; }

 private:
  struct Compiled;
  std::string_view source_;
  mutable std::once_flag once_;
  mutable const Compiled* compiled_ = nullptr;
};

// The checks of a validated string type, in their fixed order: maximum, minimum, pattern.
struct StringConstraints {
  std::optional<std::size_t> min_length;
  std::optional<std::size_t> max_length;
  PatternSlot* pattern = nullptr;
};

// Applies the checks; the failure is the type's fixed text.
std::expected<void, std::string> check_string(std::string_view text,
                                              const StringConstraints& constraints);

inline const std::string& held_text(const std::string& text) { return text; }
inline const std::string& held_text(const CleansedString& text) { return text.str(); }

// Base of every generated validated string type. `Derived` provides `static const
// StringConstraints& constraints()`. A type that holds a secret keeps its text in a
// `CleansedString`.
template <class Derived, class Text = std::string>
class ValidatedString {
 public:
  using text_type = Text;

  static std::expected<Derived, std::string> from_str(std::string_view text) {
    if (auto checked = check_string(text, Derived::constraints()); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    Derived out;
    out.text_ = Text(text);
    return out;
  }

  const std::string& str() const& { return held_text(text_); }
  // The text of a string given up, moved out rather than copied. A secret's text stays in its
  // wiping buffer and has no such way out.
  std::string str() && requires std::same_as<Text, std::string> { return std::move(text_); }
  operator std::string_view() const { return str(); }  // NOLINT(google-explicit-constructor)
  friend bool operator==(const ValidatedString& a, const ValidatedString& b) {
    return a.text_ == b.text_;
  }

 private:
  Text text_;
};

template <class T>
concept ValidatedStringType = std::is_base_of_v<ValidatedString<T, typename T::text_type>, T>;

// ---------------------------------------------------------------------------------------------------
// Enumerations: generated as `enum class` with a specialisation of EnumInfo giving the wire texts
// in variant order.

template <class E>
struct EnumInfo;

template <class E>
concept WireEnum = requires {
  EnumInfo<E>::kNames;
};

template <WireEnum E>
constexpr std::string_view wire_text(E value) {
  return EnumInfo<E>::kNames[static_cast<std::size_t>(value)];
}

// Finds a variant by its exact wire text.
template <WireEnum E>
std::optional<E> enum_from_text(std::string_view text) {
  const auto& names = EnumInfo<E>::kNames;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

// Reads a variant index from a value: a text, or an object with one member whose value is null.
ReadResult<std::size_t> read_enum_index(const Json& value, std::span<const std::string_view> names);

// ---------------------------------------------------------------------------------------------------
// Records: every generated record provides `static constexpr std::string_view kRecordName` and
// `static const RecordTable<R>& table()`.

template <class R>
struct FieldSpec {
  std::string_view name;
  // Listed in the schema's `required`.
  bool required;
  // Holds none or a value. An absent optional member is none even when the schema requires it; in
  // the array form, though, every required member must have its element.
  bool optional;
  std::optional<std::string> (*read)(R& record, const Json& value);
  // Inserts the member into a written object. A member the schema does not require is left out when
  // it holds none (or, for a list, nothing); every other member is written, none as null.
  void (*write)(const R& record, Json::object_t& out, std::string_view name, bool required);
  // The bytes the member adds to the record's compact text (`"name":value`, no comma); 0 when it is
  // left out. Only the records of commands, whose frames are sized before they are written, have
  // it.
  std::size_t (*measure)(const R& record, std::string_view name, bool required);
};

template <class R>
struct RecordTable {
  std::span<const FieldSpec<R>> fields;
  std::span<const std::string_view> names;
};

template <class R>
concept WireRecord = requires {
  R::kRecordName;
  R::table();
};

template <class T>
struct Reader;

template <class T>
ReadResult<T> read_value(const Json& value) {
  return Reader<T>::read(value);
}

// The reader of one member, as stored in a field table.
template <auto Member>
struct MemberReader;

template <class R, class T, T R::*Member>
struct MemberReader<Member> {
  static std::optional<std::string> read(R& record, const Json& value) {
    auto result = Reader<T>::read(value);
    if (!result) {
      return std::move(result.error());
    }
    record.*Member = std::move(*result);
    return std::nullopt;
  }
};

template <auto Member>
constexpr auto read_member = &MemberReader<Member>::read;

template <class T>
struct Writer;

template <class T>
Json write_value(const T& value) {
  return Writer<T>::write(value);
}

template <class T>
bool holds_nothing(const T&) {
  return false;
}
template <class T>
bool holds_nothing(const std::optional<T>& value) {
  return !value.has_value();
}
template <class T>
bool holds_nothing(const std::vector<T>& value) {
  return value.empty();
}

template <auto Member>
struct MemberWriter;

template <class R, class T, T R::*Member>
struct MemberWriter<Member> {
  static void write(const R& record, Json::object_t& out, std::string_view name, bool required) {
    const T& value = record.*Member;
    if (!required && holds_nothing(value)) {
      return;
    }
    // Tables list their members in name order, the order of the object's map, so each member goes
    // in at the end with its name built in place.
    out.emplace_hint(out.end(), name, Writer<T>::write(value));
  }
};

template <auto Member>
constexpr auto write_member = &MemberWriter<Member>::write;

// The length of the compact text that a value's written form has, counted without building it. Only
// the member kinds that commands hold are counted.
template <class T>
struct Measure;

template <auto Member>
struct MemberMeasure;

template <class R, class T, T R::*Member>
struct MemberMeasure<Member> {
  static std::size_t size(const R& record, std::string_view name, bool required) {
    const T& value = record.*Member;
    if (!required && holds_nothing(value)) {
      return 0;
    }
    return json_string_size(name) + 1 + Measure<T>::size(value);
  }
};

template <auto Member>
constexpr auto measure_member = &MemberMeasure<Member>::size;

std::string record_expecting(std::string_view record_name);

namespace detail {
// Reads the object or array form of a record into `record`; the failure text otherwise.
template <class R>
std::optional<std::string> read_record_into(R& record, const Json& value,
                                            std::string_view record_name,
                                            const RecordTable<R>& table) {
  const std::size_t n = table.fields.size();
  if (value.is_object()) {
    // Records are small: a fixed bitmap of the members seen so far is enough.
    std::array<bool, 64> seen{};
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      std::size_t index = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (table.fields[i].name == key) {
          index = i;
          break;
        }
      }
      if (index == n) {
        return unknown_field(key, table.names);
      }
      if (seen[index]) {
        return duplicate_field(table.fields[index].name);
      }
      if (auto error = table.fields[index].read(record, member)) {
        return error;
      }
      seen[index] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i] && table.fields[i].required && !table.fields[i].optional) {
        return missing_field(table.fields[i].name);
      }
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    const auto& items = value.get_ref<const Json::array_t&>();
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= items.size()) {
        if (table.fields[i].required) {
          std::string expected = "struct " + std::string(record_name) + " with " +
                                 std::to_string(n) + (n == 1 ? " element" : " elements");
          return "invalid length " + std::to_string(i) + ", expected " + expected;
        }
        continue;
      }
      if (auto error = table.fields[i].read(record, items[i])) {
        return error;
      }
    }
    if (items.size() > n) {
      return "invalid length " + std::to_string(items.size()) + ", expected " + std::to_string(n) +
             (n == 1 ? " element in sequence" : " elements in sequence");
    }
    return std::nullopt;
  }
  return invalid_type(value, record_expecting(record_name));
}
}  // namespace detail

// Whether an object's keys could be read as the record at all: every key one of its fields, every
// required field present. This is the reader's own first check, done without building the error
// text that an untagged union would throw away.
template <class R>
bool keys_fit(const Json& value, const RecordTable<R>& table) {
  if (!value.is_object()) {
    return true;
  }
  const auto& members = value.get_ref<const Json::object_t&>();
  std::size_t matched_required = 0;
  for (const auto& entry : members) {
    const FieldSpec<R>* field = nullptr;
    for (const auto& candidate : table.fields) {
      if (candidate.name == entry.first) {
        field = &candidate;
        break;
      }
    }
    if (field == nullptr) {
      return false;
    }
    matched_required += field->required && !field->optional;
  }
  std::size_t required = 0;
  for (const auto& field : table.fields) {
    required += field.required && !field.optional;
  }
  return matched_required == required;
}

template <WireRecord R>
ReadResult<R> read_record(const Json& value) {
  R record{};
  if (auto error = detail::read_record_into(record, value, R::kRecordName, R::table())) {
    return std::unexpected(std::move(*error));
  }
  return record;
}

// ---------------------------------------------------------------------------------------------------
// Readers by member type.

template <>
struct Reader<std::string> {
  static ReadResult<std::string> read(const Json& value) {
    if (!value.is_string()) {
      return std::unexpected(invalid_type(value, "a string"));
    }
    return value.get_ref<const std::string&>();
  }
};

template <>
struct Reader<bool> {
  static ReadResult<bool> read(const Json& value) {
    if (!value.is_boolean()) {
      return std::unexpected(invalid_type(value, "a boolean"));
    }
    return value.get<bool>();
  }
};

template <>
struct Reader<std::uint64_t> {
  static ReadResult<std::uint64_t> read(const Json& value);
};
template <>
struct Reader<std::int64_t> {
  static ReadResult<std::int64_t> read(const Json& value);
};
template <>
struct Reader<NonZeroU64> {
  static ReadResult<NonZeroU64> read(const Json& value);
};
template <>
struct Reader<double> {
  static ReadResult<double> read(const Json& value);
};
template <>
struct Reader<JsonMap> {
  static ReadResult<JsonMap> read(const Json& value);
};
template <>
struct Reader<UtcTimestamp> {
  static ReadResult<UtcTimestamp> read(const Json& value);
};

template <ValidatedStringType T>
struct Reader<T> {
  static ReadResult<T> read(const Json& value) {
    if (!value.is_string()) {
      return std::unexpected(invalid_type(value, "a string"));
    }
    return T::from_str(value.get_ref<const std::string&>());
  }
};

template <WireEnum E>
struct Reader<E> {
  static ReadResult<E> read(const Json& value) {
    auto index = read_enum_index(value, EnumInfo<E>::kNames);
    if (!index) {
      return std::unexpected(std::move(index.error()));
    }
    return static_cast<E>(*index);
  }
};

template <WireRecord R>
struct Reader<R> {
  static ReadResult<R> read(const Json& value) { return read_record<R>(value); }
};

template <class T>
struct Reader<std::optional<T>> {
  static ReadResult<std::optional<T>> read(const Json& value) {
    if (value.is_null()) {
      return std::optional<T>{};
    }
    auto inner = Reader<T>::read(value);
    if (!inner) {
      return std::unexpected(std::move(inner.error()));
    }
    return std::optional<T>(std::move(*inner));
  }
};

// Never reserves more than this much element storage before the elements have been read.
inline constexpr std::size_t kMaxListReservationBytes = 1u << 20;

template <class T>
struct Reader<std::vector<T>> {
  static ReadResult<std::vector<T>> read(const Json& value) {
    if (!value.is_array()) {
      return std::unexpected(invalid_type(value, "a sequence"));
    }
    const auto& items = value.get_ref<const Json::array_t&>();
    std::vector<T> out;
    out.reserve(std::min(items.size(), kMaxListReservationBytes / sizeof(T)));
    for (const Json& item : items) {
      auto element = Reader<T>::read(item);
      if (!element) {
        return std::unexpected(std::move(element.error()));
      }
      out.push_back(std::move(*element));
    }
    return out;
  }
};

// ---------------------------------------------------------------------------------------------------
// Untagged unions: the first alternative, in order, whose reader accepts the value.

template <class Variant, std::size_t I = 0>
std::optional<Variant> read_first_variant(const Json& value) {
  if constexpr (I == std::variant_size_v<Variant>) {
    return std::nullopt;
  } else {
    using Alternative = std::variant_alternative_t<I, Variant>;
    if (keys_fit(value, Alternative::table())) {
      auto result = read_record<Alternative>(value);
      if (result) {
        return Variant(std::in_place_index<I>, std::move(*result));
      }
    }
    return read_first_variant<Variant, I + 1>(value);
  }
}

// ---------------------------------------------------------------------------------------------------
// Writers by member type: the value form every record writes itself back into.

template <WireRecord R>
Json write_record(const R& record) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  for (const auto& field : R::table().fields) {
    field.write(record, members, field.name, field.required);
  }
  return out;
}

// Appends a record's compact JSON text. A written record holds only finite numbers (others are
// written as null), so the compact writer has nothing to refuse.
template <WireRecord R>
void append_record_json(const R& record, std::string& out) {
  (void)append_compact_json(out, write_record(record));
}

// Compact text lengths, written member for member like the writers above.

std::size_t decimal_size(std::uint64_t value);

template <WireRecord R>
std::size_t compact_record_size(const R& record) {
  std::size_t size = 2;
  bool first = true;
  for (const auto& field : R::table().fields) {
    if (const std::size_t member = field.measure(record, field.name, field.required); member != 0) {
      size += member + (first ? 0 : 1);
      first = false;
    }
  }
  return size;
}

template <>
struct Measure<std::string> {
  static std::size_t size(const std::string& value) { return json_string_size(value); }
};
template <>
struct Measure<bool> {
  static std::size_t size(bool value) { return value ? 4 : 5; }
};
template <>
struct Measure<std::uint64_t> {
  static std::size_t size(std::uint64_t value) { return decimal_size(value); }
};
template <>
struct Measure<NonZeroU64> {
  static std::size_t size(NonZeroU64 value) { return decimal_size(value.value); }
};
template <>
struct Measure<std::int64_t> {
  static std::size_t size(std::int64_t value) {
    return value < 0 ? 1 + decimal_size(0 - static_cast<std::uint64_t>(value))
                     : decimal_size(static_cast<std::uint64_t>(value));
  }
};
template <ValidatedStringType T>
struct Measure<T> {
  static std::size_t size(const T& value) { return json_string_size(value.str()); }
};
template <WireEnum E>
struct Measure<E> {
  static std::size_t size(E value) { return json_string_size(wire_text(value)); }
};
template <WireRecord R>
struct Measure<R> {
  static std::size_t size(const R& value) { return compact_record_size(value); }
};
template <class T>
struct Measure<std::optional<T>> {
  static std::size_t size(const std::optional<T>& value) {
    return value.has_value() ? Measure<T>::size(*value) : 4;
  }
};
template <class T>
struct Measure<std::vector<T>> {
  static std::size_t size(const std::vector<T>& value) {
    std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
    for (const T& item : value) {
      size += Measure<T>::size(item);
    }
    return size;
  }
};

template <>
struct Writer<std::string> {
  static Json write(const std::string& value) { return Json(value); }
};
template <>
struct Writer<bool> {
  static Json write(bool value) { return Json(value); }
};
template <>
struct Writer<std::uint64_t> {
  static Json write(std::uint64_t value) { return Json(value); }
};
template <>
struct Writer<NonZeroU64> {
  static Json write(NonZeroU64 value) { return Json(value.value); }
};
template <>
struct Writer<std::int64_t> {
  static Json write(std::int64_t value) { return json_integer(value); }
};
template <>
struct Writer<double> {
  // A double that is not finite has no JSON form and is written as null.
  static Json write(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
};
template <>
struct Writer<JsonMap> {
  static Json write(const JsonMap& value) { return Json(value); }
};
template <>
struct Writer<UtcTimestamp> {
  static Json write(const UtcTimestamp& value) { return Json(serialize_timestamp(value)); }
};
template <ValidatedStringType T>
struct Writer<T> {
  static Json write(const T& value) { return Json(value.str()); }
};
template <WireEnum E>
struct Writer<E> {
  static Json write(E value) { return Json(std::string(wire_text(value))); }
};
template <WireRecord R>
struct Writer<R> {
  static Json write(const R& value) { return write_record(value); }
};
template <class T>
struct Writer<std::optional<T>> {
  static Json write(const std::optional<T>& value) {
    return value.has_value() ? Writer<T>::write(*value) : Json(nullptr);
  }
};
template <class T>
struct Writer<std::vector<T>> {
  static Json write(const std::vector<T>& value) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(value.size());
    for (const T& item : value) {
      items.push_back(Writer<T>::write(item));
    }
    return out;
  }
};

}  // namespace nimb::protocol::wire
