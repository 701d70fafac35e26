// Compilation of a schema document into a node tree, and validation of values against the tree.
#include "nimb/protocol/schema_validator.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/protocol/ecma_pattern.hpp"
#include "nimb/protocol/wire/runtime.hpp"
#include "schema_meta_check.hpp"

namespace nimb::protocol {
namespace {

using NodeId = std::uint32_t;

// Bits combined in Node::types, one per `type` name. An integer-stored number passes when either
// Number or Integer is set. A float-stored number passes Integer only when it is finite and whole,
// so 2.0 passes and 2.5 does not.
enum TypeBit : std::uint8_t {
  TypeNull = 1,
  TypeBoolean = 2,
  TypeObject = 4,
  TypeArray = 8,
  TypeNumber = 16,
  TypeString = 32,
  TypeInteger = 64,
};

// Each numeric bound keyword becomes its own Bound, and a value must pass all of them; a node may
// carry several, kept in document order.
enum class BoundKind : std::uint8_t { Minimum, ExclusiveMinimum, Maximum, ExclusiveMaximum };

struct Bound {
  BoundKind kind;
  // Kept as the JSON value that was written, not as a double, so schema_compare can order it
  // against integers and floats exactly.
  Json limit;
};

// Branch selection for a `oneOf` whose branches fix one property to different string constants
// (a discriminated union). Only the branches that could still match a value are tried; the others
// would fail on that property's `const` or on `required`, so skipping them changes no verdict.
struct Dispatch {
  std::string property;
  // Each constant maps to the positions in `one_of` of the branches that fix the property to it,
  // in ascending order. The list is sorted by constant so check_one_of can binary-search it.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> by_constant;  // sorted
  std::vector<std::size_t> when_absent;       // constant branches that do not require the property
  std::vector<std::size_t> without_constant;  // always tried
};

// One compiled schema. Child schemas are NodeId indexes into Tree::nodes, so several keywords and
// references can share one node. An empty optional, a false flag or a zero `types` means the
// keyword was absent.
struct Node {
  bool reject_all = false;  // the schema `false`
  std::uint8_t types = 0;   // 0: no `type`
  bool has_const = false;
  Json constant;
  bool has_enum = false;
  std::vector<Json> enumeration;
  std::vector<Bound> bounds;
  std::optional<std::size_t> min_length;
  std::optional<std::size_t> max_length;
  std::shared_ptr<const EcmaPattern> pattern;
  std::optional<std::size_t> min_items;
  std::optional<std::size_t> max_items;
  bool unique_items = false;
  std::optional<NodeId> items;
  std::vector<std::pair<std::string, NodeId>> properties;  // sorted by name, as objects are
  std::vector<std::string> required;
  // `required` split for the object check: names that are also properties are counted while the
  // members are paired with their schemas; only the others are looked up.
  std::vector<bool> property_required;  // parallel to `properties`
  // The number of true entries in `property_required`. check_object rejects an object with fewer
  // members before walking it, and at the end compares this count with the required properties it
  // met.
  std::size_t required_properties = 0;
  std::vector<std::string> required_elsewhere;
  std::optional<NodeId> additional_properties;
  std::optional<NodeId> ref;
  std::vector<NodeId> all_of;
  std::vector<NodeId> any_of;
  std::vector<NodeId> one_of;
  std::optional<Dispatch> dispatch;
  std::optional<NodeId> not_schema;
  std::optional<NodeId> if_schema;
  std::optional<NodeId> then_schema;
  std::optional<NodeId> else_schema;

  // A node that only forwards to its reference (annotations are not kept).
  bool only_ref() const {
    // then_schema and else_schema need no test: compile drops them whenever `if` is absent, and
    // `if` is tested here. `dispatch` is not set until every node is compiled, so it is not tested
    // either.
    return ref && !reject_all && types == 0 && !has_const && !has_enum && bounds.empty() &&
           !min_length && !max_length && !pattern && !min_items && !max_items && !unique_items &&
           !items && properties.empty() && required.empty() && !additional_properties &&
           all_of.empty() && any_of.empty() && one_of.empty() && !not_schema && !if_schema;
  }
};

// Keywords of the standard vocabularies that this validator does not implement. A document that
// uses one fails to compile, so that a constraint is never dropped without notice.
constexpr std::string_view kUnsupportedKeywords[] = {
    "prefixItems",       "contains",
    "minContains",       "maxContains",
    "patternProperties", "propertyNames",
    "dependentRequired", "dependentSchemas",
    "unevaluatedItems",  "unevaluatedProperties",
    "multipleOf",        "minProperties",
    "maxProperties",     "$dynamicRef",
    "$dynamicAnchor",    "$anchor",
    "$recursiveRef",     "$recursiveAnchor",
    "$vocabulary",       "dependencies",
};

// ---- numbers and the JSON Schema order ------------------------------------------------------

int kind_rank(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return 0;
    case Json::value_t::boolean:
      return 1;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return 2;
    case Json::value_t::string:
      return 3;
    case Json::value_t::array:
      return 4;
    case Json::value_t::object:
      return 5;
    default:
      return 6;
  }
}

// Flips an ordering (0 <=> less is greater). It is used when the double is on the left of an
// integer–double comparison.
std::weak_ordering reverse(std::weak_ordering o) { return 0 <=> o; }

// An integer held as negative signed or non-negative unsigned, against a double, exactly.
std::weak_ordering compare_integer_double(bool negative, std::int64_t i, std::uint64_t u,
                                          double d) {
  // An integer ranks below NaN, as in compare_numbers, where NaN sorts above every number.
  if (std::isnan(d)) {
    return std::weak_ordering::less;
  }
  if (!negative) {
    if (d < 0) {
      return std::weak_ordering::greater;
    }
    // 0x1p64 is 2^64, above every uint64, so any non-negative integer is less; this also covers
    // +infinity.
    if (d >= 0x1p64) {
      return std::weak_ordering::less;
    }
    // Here 0 <= d < 2^64, so the truncated whole part converts to uint64 exactly. If the whole
    // parts match, a fraction makes the double larger: u = 3 and d = 3.5 give w = 3, then whole <
    // d, so less.
    const double whole = std::trunc(d);
    const auto w = static_cast<std::uint64_t>(whole);
    if (u != w) {
      return u <=> w;
    }
    return whole < d ? std::weak_ordering::less : std::weak_ordering::equivalent;
  }
  if (d >= 0) {
    return std::weak_ordering::less;
  }
  // -0x1p63 is the smallest int64 and is exactly representable. Anything below it, including
  // -infinity, is below every int64.
  if (d < -0x1p63) {
    return std::weak_ordering::greater;
  }
  const double whole = std::trunc(d);
  const auto w = static_cast<std::int64_t>(whole);
  if (i != w) {
    return i <=> w;
  }
  // trunc moves toward zero, so a negative fraction makes the double smaller than its whole part.
  // For i = -3 and d = -3.5, w = -3 matches, d < whole, so the integer is greater. For i = -4, -4
  // <=> -3 gives less.
  return d < whole ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// Orders two numbers of any storage kind exactly, without converting integers to double, which
// would lose precision above 2^53. For example, 9007199254740993 compares greater than
// 9007199254740992.0. NaN sorts above every number.
std::weak_ordering compare_numbers(const Json& a, const Json& b) {
  const bool fa = a.is_number_float();
  const bool fb = b.is_number_float();
  if (fa && fb) {
    const double x = a.get<double>();
    const double y = b.get<double>();
    if (std::isnan(x) || std::isnan(y)) {
      return std::isnan(x) <=> std::isnan(y);
    }
    return x < y ? std::weak_ordering::less
                 : (y < x ? std::weak_ordering::greater : std::weak_ordering::equivalent);
  }
  // Splits an integer into a sign flag plus its value, as int64 when negative or as uint64
  // otherwise. Values up to 2^64-1 and down to -2^63 can then be compared without overflow.
  const auto split = [](const Json& v, bool& negative, std::int64_t& i, std::uint64_t& u) {
    if (v.is_number_unsigned()) {
      negative = false;
      u = v.get<std::uint64_t>();
      return;
    }
    i = v.get<std::int64_t>();
    negative = i < 0;
    u = negative ? 0 : static_cast<std::uint64_t>(i);
  };
  bool na = false;
  bool nb = false;
  std::int64_t ia = 0;
  std::int64_t ib = 0;
  std::uint64_t ua = 0;
  std::uint64_t ub = 0;
  if (fa) {
    split(b, nb, ib, ub);
    return reverse(compare_integer_double(nb, ib, ub, a.get<double>()));
  }
  split(a, na, ia, ua);
  if (fb) {
    return compare_integer_double(na, ia, ua, b.get<double>());
  }
  split(b, nb, ib, ub);
  // Different signs settle the order at once. With the same sign, both values sit in the same
  // representation and compare directly.
  if (na != nb) {
    return na ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return na ? ia <=> ib : ua <=> ub;
}

bool is_nan(const Json& v) { return v.is_number_float() && std::isnan(v.get<double>()); }

// ---- validation -----------------------------------------------------------------------------

bool type_matches(std::uint8_t types, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return (types & TypeNull) != 0;
    case Json::value_t::boolean:
      return (types & TypeBoolean) != 0;
    case Json::value_t::object:
      return (types & TypeObject) != 0;
    case Json::value_t::array:
      return (types & TypeArray) != 0;
    case Json::value_t::string:
      return (types & TypeString) != 0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return (types & (TypeNumber | TypeInteger)) != 0;
    case Json::value_t::number_float: {
      if ((types & TypeNumber) != 0) {
        return true;
      }
      const double d = v.get<double>();
      return (types & TypeInteger) != 0 && std::isfinite(d) && std::trunc(d) == d;
    }
    default:
      return false;
  }
}

// Up to 16 items, every pair is compared with no allocation. Larger arrays sort pointers by
// schema_compare and test only neighbours, O(n log n). The neighbour test relies on items that
// schema_equal treats as equal sorting next to each other under schema_compare.
bool unique(const Json::array_t& items) {
  constexpr std::size_t pairwise_limit = 16;
  if (items.size() <= pairwise_limit) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (schema_equal(items[i], items[j])) {
          return false;
        }
      }
    }
    return true;
  }
  std::vector<const Json*> sorted;
  sorted.reserve(items.size());
  for (const Json& item : items) {
    sorted.push_back(&item);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Json* a, const Json* b) { return schema_compare(*a, *b) < 0; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (schema_equal(*sorted[i - 1], *sorted[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The compiled form: a flat vector of nodes and the index of the root. SchemaValidator holds it as
// const through a shared_ptr, so validation only reads it.
struct SchemaValidator::Tree {
  std::vector<Node> nodes;
  NodeId root = 0;

  // Keywords run in a fixed order, and the first failure returns false with no record of which
  // keyword failed. Local checks come first: rejection, type, const, enum, then the checks for the
  // value's kind. The in-place applicators follow: $ref, allOf, anyOf, oneOf, not, if. Recursion
  // ends because compile rejects any in-place cycle, while items and properties each step into a
  // smaller part of the value.
  bool check(NodeId id, const Json& v) const {
    const Node& n = nodes[id];
    if (n.reject_all) {
      return false;
    }
    if (n.types != 0 && !type_matches(n.types, v)) {
      return false;
    }
    if (n.has_const && !schema_equal(n.constant, v)) {
      return false;
    }
    if (n.has_enum && std::none_of(n.enumeration.begin(), n.enumeration.end(),
                                   [&](const Json& e) { return schema_equal(e, v); })) {
      return false;
    }
    // Kind-specific keywords apply only to values of their kind: a `minLength` on a node does not
    // reject a number.
    switch (v.type()) {
      case Json::value_t::string:
        if (!check_string(n, v.get_ref<const std::string&>())) {
          return false;
        }
        break;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        if (!check_number(n, v)) {
          return false;
        }
        break;
      case Json::value_t::array:
        if (!check_array(n, v.get_ref<const Json::array_t&>())) {
          return false;
        }
        break;
      case Json::value_t::object:
        if (!check_object(n, v.get_ref<const Json::object_t&>())) {
          return false;
        }
        break;
      default:
        break;
    }
    if (n.ref && !check(*n.ref, v)) {
      return false;
    }
    for (const NodeId s : n.all_of) {
      if (!check(s, v)) {
        return false;
      }
    }
    // none_of stops at the first branch that matches, so later anyOf branches are not run.
    if (!n.any_of.empty() &&
        std::none_of(n.any_of.begin(), n.any_of.end(), [&](NodeId s) { return check(s, v); })) {
      return false;
    }
    if (!n.one_of.empty() && !check_one_of(n, v)) {
      return false;
    }
    if (n.not_schema && check(*n.not_schema, v)) {
      return false;
    }
    // The result of `if` only chooses between `then` and `else`; a failed `if` never fails the
    // node.
    if (n.if_schema) {
      if (check(*n.if_schema, v)) {
        if (n.then_schema && !check(*n.then_schema, v)) {
          return false;
        }
      } else if (n.else_schema && !check(*n.else_schema, v)) {
        return false;
      }
    }
    return true;
  }

  static bool check_string(const Node& n, std::string_view s) {
    // A code point takes one to four bytes, so the byte length often settles a bound without
    // counting; a large text with a small minimum is never walked.
    std::optional<std::size_t> length;
    const auto code_points = [&] {
      if (!length) {
        length = wire::count_characters(s);
      }
      return *length;
    };
    // The code-point count is taken only when the bytes exceed the bound. With maxLength 10, an
    // 8-byte string passes uncounted. A 30-byte string of 3-byte characters is counted, finds 10
    // code points, and passes.
    if (n.max_length && s.size() > *n.max_length && code_points() > *n.max_length) {
      return false;
    }
    // s.size() / 4 is a floor for the number of code points. With minLength 2, a 100-byte string
    // has at least 25, so it passes without a walk. The lazy `length` means one count serves both
    // bounds.
    if (n.min_length && s.size() / 4 < *n.min_length && code_points() < *n.min_length) {
      return false;
    }
    return !n.pattern || n.pattern->search(s);
  }

  // With no bounds, nothing here can fail, including NaN.
  static bool check_number(const Node& n, const Json& v) {
    if (n.bounds.empty()) {
      return true;
    }
    // NaN must fail explicitly: schema_compare ranks it above every number, so on its own it would
    // pass every minimum.
    if (is_nan(v)) {
      return false;
    }
    for (const Bound& b : n.bounds) {
      // c is the value's place relative to the limit: with minimum 5, the value 4 gives less and
      // fails, and the value 5 gives equivalent and passes.
      const std::weak_ordering c = schema_compare(v, b.limit);
      switch (b.kind) {
        case BoundKind::Minimum:
          if (c < 0) {
            return false;
          }
          break;
        case BoundKind::ExclusiveMinimum:
          if (c <= 0) {
            return false;
          }
          break;
        case BoundKind::Maximum:
          if (c > 0) {
            return false;
          }
          break;
        case BoundKind::ExclusiveMaximum:
          if (c >= 0) {
            return false;
          }
          break;
      }
    }
    return true;
  }

  // Size bounds come first because they cost nothing; uniqueness and per-item schemas follow, and
  // the first failing item stops the walk.
  bool check_array(const Node& n, const Json::array_t& a) const {
    if ((n.min_items && a.size() < *n.min_items) || (n.max_items && a.size() > *n.max_items)) {
      return false;
    }
    if (n.unique_items && !unique(a)) {
      return false;
    }
    if (n.items) {
      for (const Json& item : a) {
        if (!check(*n.items, item)) {
          return false;
        }
      }
    }
    return true;
  }

  bool check_object(const Node& n, const Json::object_t& o) const {
    // An object with fewer members than required_properties is rejected before any member is
    // visited.
    if (o.size() < n.required_properties) {
      return false;
    }
    for (const std::string& name : n.required_elsewhere) {
      if (o.find(name) == o.end()) {
        return false;
      }
    }
    // Without property schemas, required_properties is 0, and required_elsewhere was checked
    // above, so nothing is left to do.
    if (n.properties.empty() && !n.additional_properties) {
      return true;
    }
    // Both sides are in ascending byte order of names: one merging pass pairs them.
    std::size_t required_seen = 0;
    std::size_t p = 0;
    const std::size_t end = n.properties.size();
    for (const auto& [name, member] : o) {
      // p only moves forward, so the pass costs members plus properties. A member whose name has
      // no schema falls to additionalProperties if present and is otherwise accepted.
      while (p != end && n.properties[p].first < name) {
        ++p;
      }
      if (p != end && n.properties[p].first == name) {
        if (!check(n.properties[p].second, member)) {
          return false;
        }
        // Counts required names met as members. Each name appears once among both properties and
        // members, so no name is counted twice.
        required_seen += n.property_required[p] ? 1 : 0;
      } else if (n.additional_properties && !check(*n.additional_properties, member)) {
        return false;
      }
    }
    // The counts match only if every property-backed required name was present. With properties a,
    // b, c and required a, c, the object {a, b} counts 1 against 2 and fails.
    return required_seen == n.required_properties;
  }

  // Counts matching branches and stops as soon as a second one matches. Exactly one match passes.
  // Branch numbers are positions in `one_of`.
  bool check_one_of(const Node& n, const Json& v) const {
    std::size_t matched = 0;
    // True once a second branch matched, which settles the verdict.
    const auto second_match = [&](std::size_t branch) {
      if (check(n.one_of[branch], v)) {
        ++matched;
      }
      return matched > 1;
    };
    // Dispatch applies only to objects; any other value takes the full loop below. An absent
    // property tries when_absent. A string with a known constant tries that constant's list. A
    // non-string member or an unknown constant tries no constant branch. The branches without a
    // constant are tried in every case.
    if (n.dispatch && v.is_object()) {
      const Dispatch& d = *n.dispatch;
      const auto& o = v.get_ref<const Json::object_t&>();
      const auto member = o.find(d.property);
      const std::vector<std::size_t>* candidates = nullptr;
      if (member == o.end()) {
        candidates = &d.when_absent;
      } else if (member->second.is_string()) {
        const auto& text = member->second.get_ref<const std::string&>();
        const auto found = std::lower_bound(
            d.by_constant.begin(), d.by_constant.end(), text,
            [](const auto& entry, const std::string& t) { return entry.first < t; });
        if (found != d.by_constant.end() && found->first == text) {
          candidates = &found->second;
        }
      }
      // Example: branches 0 {kind: "a"}, 1 {kind: "b"}, 2 with no constant on kind. A value with
      // kind "b" tries branch 1 and then branch 2, and never runs branch 0.
      if (candidates != nullptr) {
        for (const std::size_t branch : *candidates) {
          if (second_match(branch)) {
            return false;
          }
        }
      }
      for (const std::size_t branch : d.without_constant) {
        if (second_match(branch)) {
          return false;
        }
      }
      return matched == 1;
    }
    for (std::size_t branch = 0; branch < n.one_of.size(); ++branch) {
      if (second_match(branch)) {
        return false;
      }
    }
    return matched == 1;
  }
};

namespace {

// Turns a length or count keyword into size_t. Negative integers become 0, integers past size_t
// become its maximum, and doubles are truncated, so 2.9 gives 2.
std::size_t to_size(const Json& v) {
  constexpr auto max = std::numeric_limits<std::size_t>::max();
  if (v.is_number_unsigned()) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), max));
  }
  if (v.is_number_integer()) {
    return static_cast<std::size_t>(std::max<std::int64_t>(v.get<std::int64_t>(), 0));
  }
  const double d = v.get<double>();
  return d >= 0x1p64 ? max : static_cast<std::size_t>(d);
}

// Maps a `type` name to its bit. Names outside the seven give 0, which adds no bit.
std::uint8_t type_bit(std::string_view name) {
  if (name == "null") {
    return TypeNull;
  }
  if (name == "boolean") {
    return TypeBoolean;
  }
  if (name == "object") {
    return TypeObject;
  }
  if (name == "array") {
    return TypeArray;
  }
  if (name == "number") {
    return TypeNumber;
  }
  if (name == "string") {
    return TypeString;
  }
  if (name == "integer") {
    return TypeInteger;
  }
  return 0;
}

// Decodes %XX escapes in a reference fragment, so "/a%20b" becomes "/a b". A '%' without two hex
// digits after it, as in a trailing "%4", makes the fragment invalid. JSON pointer escapes such as
// ~1 are left for json_pointer.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// Walks the document from its root and makes one node per JSON pointer location; `compiled_`
// memoizes them, so the walk and a $ref to the same place share one node. run then rejects
// in-place cycles and only afterwards builds dispatch tables, which look through reference nodes.
// The Compiler holds a reference to the document, so the document must outlive it, and run moves
// the tree out, so run is called once.
class Compiler {
 public:
  explicit Compiler(const Json& document) : document_(document) {}

  std::expected<SchemaValidator::Tree, std::string> run() {
    auto root = compile(document_, Json::json_pointer());
    if (!root) {
      return std::unexpected(std::move(root.error()));
    }
    tree_.root = *root;
    if (auto cycles = check_cycles(); !cycles) {
      return std::unexpected(std::move(cycles.error()));
    }
    for (Node& node : tree_.nodes) {
      build_dispatch(node);
    }
    return std::move(tree_);
  }

 private:
  // The root's pointer is empty and is shown as "/" so every message names a place.
  static std::unexpected<std::string> fail(const std::string& where, std::string_view what) {
    return std::unexpected((where.empty() ? std::string("/") : where) + ": " + std::string(what));
  }

  // The id is reserved and recorded before any child is compiled. A reference back to an ancestor
  // then resolves to that id instead of compiling forever. The node itself is filled in at the
  // end.
  std::expected<NodeId, std::string> compile(const Json& schema, const Json::json_pointer& where) {
    const std::string key = where.to_string();
    if (const auto known = compiled_.find(key); known != compiled_.end()) {
      return known->second;
    }
    const auto id = static_cast<NodeId>(tree_.nodes.size());
    tree_.nodes.emplace_back();
    compiled_.emplace(key, id);
    // Built aside and stored at the end: compiling a child grows the node vector.
    Node node;
    // `true` leaves an empty node that accepts everything; `false` sets reject_all.
    if (schema.is_boolean()) {
      node.reject_all = !schema.get<bool>();
      tree_.nodes[id] = std::move(node);
      return id;
    }
    if (!schema.is_object()) {
      return fail(key, "a schema must be an object or a boolean");
    }
    const auto sub = [&](const Json& value, const Json::json_pointer& at,
                         std::optional<NodeId>& slot) -> std::expected<void, std::string> {
      auto child = compile(value, at);
      if (!child) {
        return std::unexpected(std::move(child.error()));
      }
      slot = *child;
      return {};
    };
    const auto list = [&](const Json& value, const Json::json_pointer& at,
                          std::vector<NodeId>& slot) -> std::expected<void, std::string> {
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto child = compile(value[i], at / i);
        if (!child) {
          return std::unexpected(std::move(child.error()));
        }
        slot.push_back(*child);
      }
      return {};
    };
    // Keywords are handled in the document's member order. A name that is neither unsupported nor
    // handled below, such as an annotation, is skipped.
    for (const auto& [name, value] : schema.items()) {
      const Json::json_pointer at = where / name;
      // A default-constructed expected<void> holds success, so keywords that do not set `step`
      // pass the check after the chain.
      std::expected<void, std::string> step;
      if (std::find(std::begin(kUnsupportedKeywords), std::end(kUnsupportedKeywords), name) !=
          std::end(kUnsupportedKeywords)) {
        return fail(key, "keyword \"" + name + "\" is not supported");
      }
      if (name == "$ref") {
        // get<std::string> throws if $ref is not a string; SchemaValidator::compile turns that
        // exception into an error.
        auto target = compile_ref(value.get<std::string>(), key);
        if (!target) {
          return std::unexpected(std::move(target.error()));
        }
        node.ref = *target;
      } else if (name == "$id") {
        // A base URI of its own would change what "#" means below it.
        if (!where.empty()) {
          return fail(key, "keyword \"$id\" is supported only at the root");
        }
      } else if (name == "$defs") {
        // Every definition is compiled, used or not, so that each of its patterns is checked.
        for (const auto& [def_name, def] : value.items()) {
          auto child = compile(def, at / def_name);
          if (!child) {
            return std::unexpected(std::move(child.error()));
          }
        }
      } else if (name == "type") {
        if (value.is_string()) {
          // The array form ORs the bits: ["string", "null"] gives 32 | 1 = 33.
          node.types = type_bit(value.get_ref<const std::string&>());
        } else {
          for (const Json& t : value) {
            node.types = static_cast<std::uint8_t>(node.types | type_bit(t.get<std::string>()));
          }
        }
      } else if (name == "const") {
        node.has_const = true;
        node.constant = value;
      } else if (name == "enum") {
        node.has_enum = true;
        node.enumeration = value.get<std::vector<Json>>();
      } else if (name == "minimum") {
        // Each bound is stored as written and applied on its own, so minimum and exclusiveMinimum
        // can both constrain one value.
        node.bounds.push_back({BoundKind::Minimum, value});
      } else if (name == "exclusiveMinimum") {
        node.bounds.push_back({BoundKind::ExclusiveMinimum, value});
      } else if (name == "maximum") {
        node.bounds.push_back({BoundKind::Maximum, value});
      } else if (name == "exclusiveMaximum") {
        node.bounds.push_back({BoundKind::ExclusiveMaximum, value});
      } else if (name == "minLength") {
        node.min_length = to_size(value);
      } else if (name == "maxLength") {
        node.max_length = to_size(value);
      } else if (name == "minItems") {
        node.min_items = to_size(value);
      } else if (name == "maxItems") {
        node.max_items = to_size(value);
      } else if (name == "uniqueItems") {
        node.unique_items = value.get<bool>();
      } else if (name == "pattern") {
        // Identical pattern sources are compiled once and share one EcmaPattern.
        auto pattern = compile_pattern(value.get_ref<const std::string&>());
        if (!pattern) {
          // The error names the `pattern` keyword's own location, not the schema's.
          return fail(at.to_string(), pattern.error());
        }
        node.pattern = *pattern;
      } else if (name == "items") {
        step = sub(value, at, node.items);
      } else if (name == "additionalProperties") {
        step = sub(value, at, node.additional_properties);
      } else if (name == "properties") {
        // Stored in document order here and sorted after the loop.
        for (const auto& [property, property_schema] : value.items()) {
          auto child = compile(property_schema, at / property);
          if (!child) {
            return std::unexpected(std::move(child.error()));
          }
          node.properties.emplace_back(property, *child);
        }
      } else if (name == "required") {
        node.required = value.get<std::vector<std::string>>();
      } else if (name == "allOf") {
        step = list(value, at, node.all_of);
      } else if (name == "anyOf") {
        step = list(value, at, node.any_of);
      } else if (name == "oneOf") {
        step = list(value, at, node.one_of);
      } else if (name == "not") {
        step = sub(value, at, node.not_schema);
      } else if (name == "if") {
        step = sub(value, at, node.if_schema);
      } else if (name == "then") {
        step = sub(value, at, node.then_schema);
      } else if (name == "else") {
        step = sub(value, at, node.else_schema);
      }
      if (!step) {
        return std::unexpected(std::move(step.error()));
      }
    }
    // `then` and `else` without `if` have no effect.
    if (!node.if_schema) {
      // Dropping them also keeps them out of the cycle check's edges and lets only_ref ignore
      // them.
      node.then_schema.reset();
      node.else_schema.reset();
    }
    // Names are unique object keys, so sorting the pairs orders them by name. This enables the
    // merge in check_object and the lower_bound lookups below.
    std::sort(node.properties.begin(), node.properties.end());
    node.property_required.assign(node.properties.size(), false);
    // Splits `required`: with properties {a, b} and required [b, z], property_required becomes
    // [false, true], required_properties becomes 1, and required_elsewhere becomes [z].
    for (const std::string& name : node.required) {
      const auto property =
          std::lower_bound(node.properties.begin(), node.properties.end(), name,
                           [](const auto& entry, const std::string& n) { return entry.first < n; });
      if (property != node.properties.end() && property->first == name) {
        node.property_required[static_cast<std::size_t>(property - node.properties.begin())] = true;
        ++node.required_properties;
      } else {
        node.required_elsewhere.push_back(name);
      }
    }
    tree_.nodes[id] = std::move(node);
    return id;
  }

  std::expected<NodeId, std::string> compile_ref(const std::string& reference,
                                                 const std::string& from) {
    // Only fragments of this document are accepted. "#" alone gives an empty fragment, which names
    // the root; "#/$defs/x" names /$defs/x.
    if (reference.empty() || reference.front() != '#') {
      return fail(from, "reference \"" + reference + "\" is not local to the document");
    }
    const auto fragment = percent_decode(std::string_view(reference).substr(1));
    if (!fragment || (!fragment->empty() && fragment->front() != '/')) {
      return fail(from, "reference \"" + reference + "\" is not a JSON pointer");
    }
    try {
      // Parsing the pointer and looking it up may throw Json exceptions. These become errors at
      // the referring schema's location.
      const Json::json_pointer pointer(*fragment);
      if (!document_.contains(pointer)) {
        return fail(from, "reference \"" + reference + "\" cannot be resolved");
      }
      const Json& target = document_.at(pointer);
      // A reference may reach a place the walk over the document did not check as a schema.
      if (auto meta = check_meta_schema(target); !meta) {
        return fail(from, "reference \"" + reference + "\" is not a schema: " + meta.error());
      }
      // The target is compiled at its own pointer, so it shares a node with the walk's visit to
      // the same place.
      return compile(target, pointer);
    } catch (const Json::exception& e) {
      return fail(from, "reference \"" + reference + "\" cannot be resolved: " + e.what());
    }
  }

  std::expected<std::shared_ptr<const EcmaPattern>, std::string> compile_pattern(
      const std::string& source) {
    // Keyed by the exact source text; a failed compile is not cached and reports again on each
    // use.
    if (const auto known = patterns_.find(source); known != patterns_.end()) {
      return known->second;
    }
    auto pattern = EcmaPattern::compile(source);
    if (!pattern) {
      return std::unexpected("pattern \"" + source + "\" does not compile: " + pattern.error());
    }
    auto shared = std::make_shared<const EcmaPattern>(std::move(*pattern));
    patterns_.emplace(source, shared);
    return shared;
  }

  // A chain of in-place applicators that comes back to where it started ({"$ref": "#"} at the
  // root) would never reach a verdict.
  std::expected<void, std::string> check_cycles() {
    enum class Mark : std::uint8_t { Unseen, Open, Done };
    std::vector<Mark> marks(tree_.nodes.size(), Mark::Unseen);
    std::vector<NodeId> edges;
    // The edges are the in-place applicators only. items, properties and additionalProperties are
    // left out because each applies to a smaller part of the value, so recursion through them ends
    // with the value. The lambda returns a copy of its shared buffer.
    const auto in_place = [&](const Node& n) {
      edges.clear();
      for (const auto& slot : {n.ref, n.not_schema, n.if_schema, n.then_schema, n.else_schema}) {
        if (slot) {
          edges.push_back(*slot);
        }
      }
      edges.insert(edges.end(), n.all_of.begin(), n.all_of.end());
      edges.insert(edges.end(), n.any_of.begin(), n.any_of.end());
      edges.insert(edges.end(), n.one_of.begin(), n.one_of.end());
      return edges;
    };
    // Iterative depth-first search: each frame is a node and the index of its next edge.
    std::vector<std::pair<NodeId, std::size_t>> stack;
    for (NodeId start = 0; start < tree_.nodes.size(); ++start) {
      if (marks[start] != Mark::Unseen) {
        continue;
      }
      stack.emplace_back(start, 0);
      marks[start] = Mark::Open;
      while (!stack.empty()) {
        // `next` is advanced before the push below, which may move this frame; `id` is not read
        // after the push.
        auto& [id, next] = stack.back();
        const std::vector<NodeId> out = in_place(tree_.nodes[id]);
        if (next == out.size()) {
          marks[id] = Mark::Done;
          stack.pop_back();
          continue;
        }
        const NodeId to = out[next++];
        // An Open node is on the current path, so reaching it again closes a cycle. {"$ref": "#"}
        // at the root goes 0 → 0; allOf [{"$ref": "#"}] goes 0 → 1 → 0. Done nodes are skipped, so
        // each node is expanded once.
        if (marks[to] == Mark::Open) {
          return std::unexpected(std::string("a reference cycle applies a schema to itself"));
        }
        if (marks[to] == Mark::Unseen) {
          marks[to] = Mark::Open;
          stack.emplace_back(to, 0);
        }
      }
    }
    return {};
  }

  // Follows nodes that do nothing but reference another. It terminates because run rejects
  // reference cycles before any dispatch is built.
  NodeId through_refs(NodeId id) const {
    while (tree_.nodes[id].only_ref()) {
      id = *tree_.nodes[id].ref;
    }
    return id;
  }

  // Points into the node's stored constant, or is null when that constant is missing or is not a
  // string. Other keywords on the node do not change the answer.
  const std::string* string_constant(NodeId id) const {
    const Node& n = tree_.nodes[through_refs(id)];
    return n.has_const && n.constant.is_string() ? &n.constant.get_ref<const std::string&>()
                                                 : nullptr;
  }

  void build_dispatch(Node& node) const {
    // One branch gives nothing to choose between.
    if (node.one_of.size() < 2) {
      return;
    }
    // The property that the most branches fix to a string constant.
    std::map<std::string, std::size_t, std::less<>> counts;
    for (const NodeId branch : node.one_of) {
      for (const auto& [name, property] : tree_.nodes[through_refs(branch)].properties) {
        if (string_constant(property) != nullptr) {
          ++counts[name];
        }
      }
    }
    // max_element keeps the first of equal counts, and the map iterates names in ascending order,
    // so ties go to the smallest name. A property fixed by fewer than two branches is not used.
    const auto best =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best == counts.end() || best->second < 2) {
      return;
    }
    Dispatch d;
    d.property = best->first;
    std::map<std::string, std::vector<std::size_t>> by_constant;
    // Branches are visited in order, so every list gets ascending positions. A branch whose
    // constant sits on a property that is not required can match an object without it, so it also
    // goes to when_absent.
    for (std::size_t i = 0; i < node.one_of.size(); ++i) {
      const Node& branch = tree_.nodes[through_refs(node.one_of[i])];
      const auto property = std::lower_bound(
          branch.properties.begin(), branch.properties.end(), d.property,
          [](const auto& entry, const std::string& name) { return entry.first < name; });
      const std::string* constant =
          property != branch.properties.end() && property->first == d.property
              ? string_constant(property->second)
              : nullptr;
      if (constant == nullptr) {
        d.without_constant.push_back(i);
        continue;
      }
      by_constant[*constant].push_back(i);
      if (std::find(branch.required.begin(), branch.required.end(), d.property) ==
          branch.required.end()) {
        d.when_absent.push_back(i);
      }
    }
    // The std::map yields constants in ascending order, which check_one_of's lower_bound needs.
    d.by_constant.assign(by_constant.begin(), by_constant.end());
    node.dispatch = std::move(d);
  }

  const Json& document_;
  SchemaValidator::Tree tree_;
  // Keyed by the JSON pointer string of each compiled location.
  std::map<std::string, NodeId> compiled_;
  std::map<std::string, std::shared_ptr<const EcmaPattern>> patterns_;
};

}  // namespace

// A total order over JSON values, used for numeric bounds and for sorting in the uniqueness check.
// Kinds compare by rank first. Strings compare by bytes. Arrays compare element by element and
// then by length, so [1, 2] < [1, 3] and [1] < [1, 0]. Objects are walked in key order, comparing
// each key and then its value, then by size. Two nulls are equivalent.
std::weak_ordering schema_compare(const Json& a, const Json& b) {
  const int ra = kind_rank(a);
  const int rb = kind_rank(b);
  if (ra != rb) {
    return ra <=> rb;
  }
  switch (a.type()) {
    case Json::value_t::boolean:
      return a.get<bool>() <=> b.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return compare_numbers(a, b);
    case Json::value_t::string:
      // std::string::compare returns an int; comparing it with 0 turns it into an ordering.
      return a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>()) <=> 0;
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (const auto c = schema_compare(x[i], y[i]); c != 0) {
          return c;
        }
      }
      return x.size() <=> y.size();
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        if (const auto c = i->first.compare(j->first) <=> 0; c != 0) {
          return c;
        }
        if (const auto c = schema_compare(i->second, j->second); c != 0) {
          return c;
        }
      }
      return x.size() <=> y.size();
    }
    default:
      return std::weak_ordering::equivalent;
  }
}

std::expected<SchemaValidator, std::string> SchemaValidator::compile(const Json& document) {
  // The meta-schema check runs first, so the compiler can rely on the shape of each keyword's
  // value.
  if (auto meta = check_meta_schema(document); !meta) {
    return std::unexpected("the document breaks the meta-schema at " + meta.error());
  }
  // Json exceptions raised while reading keyword values, such as a failed get<>, become an error
  // result instead of escaping.
  try {
    auto tree = Compiler(document).run();
    if (!tree) {
      return std::unexpected(std::move(tree.error()));
    }
    return SchemaValidator(std::make_shared<const Tree>(std::move(*tree)));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("the document cannot be compiled: ") + e.what());
  }
}

// Returns only the verdict; no location or reason is reported for a rejected value.
bool SchemaValidator::validate(const Json& value) const { return tree_->check(tree_->root, value); }

}  // namespace nimb::protocol
