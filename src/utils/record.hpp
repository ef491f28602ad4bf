// Records read from and written to Python objects and JSON, driven by one field table per type.
//
// Every input is first normalised into one ordered value tree (`record::Value`) that keeps
// duplicate keys and whose reader knows where it came from (Python or JSON: the shape-error texts
// differ); records are read from that tree through their field tables and written back to a tree,
// which becomes a Python object, a JSON value or indented JSON text. Failures carry the field path
// ("quotes[3].identifier") and the text of the failure; nothing throws.
//
// Defining a record type: specialise RecordTraits with its name, whether unknown keys are refused,
// and its field table. Absent fields keep the value of the default-constructed record.
//
//   struct FxRate { Currency base; Currency quote; double rate = 0; std::optional<int> days; };
//
//   template <> struct kestrix::utils::record::RecordTraits<FxRate> {
//     static constexpr std::string_view name = "FxRate";
//     static constexpr bool deny_unknown_fields = true;
//     static constexpr auto fields = std::tuple{
//         field("base", &FxRate::base), field("quote", &FxRate::quote),
//         field("rate", &FxRate::rate),            // required
//         field("days", &FxRate::days),            // std::optional: absent or None reads as
//         nullopt
//         // defaulted("x", &FxRate::x)           // absent keeps the default member value
//         // defaulted("y", &FxRate::y).none_is_value()  // ... but None from Python is refused
//     };
//     // Optional: the keys an unknown-key failure lists in place of the field names, for a record
//     // whose reader also takes other names for its fields (an std::array of string_view).
//     // Optional: a check after reading; fail through the reader to report at the record's path.
//     static bool validate(Reader& r, const FxRate& v) { return v.rate > 0 || r.fail("rate must be
//     positive"); }
//   };
//
// Defining an enumeration whose variants carry no data: specialise EnumTraits with the variant
// table in variant order (the order of the "expected one of" list).
//
//   template <> struct kestrix::utils::record::EnumTraits<Side> {
//     static constexpr std::array variants{std::pair{std::string_view("LongReceive"),
//     Side::LongReceive},
//                                          std::pair{std::string_view("PayShort"),
//                                          Side::PayShort}};
//   };
//
// Types with a text form (dates, periods) or variants with data specialise Codec<T> with
//   static bool read(Reader&, const Value&, T&);  static Value write(const T&);
// using read_text / read_variant below for the shared shape rules and texts; the fields of a
// struct variant are a record type read with read_struct_variant.
//
// A reader that must fail with a native error kind (say NotImplementedErr) calls
// Reader::fail(KXError); to_kx_error turns any read failure into the native error.
//
// Use:  record::read<FxRate>(tree, Origin::Python), record::read_json_text<FxRate>(text),
//       record::write(rate) (a tree), record::write_json_text(rate), record::write_json(rate).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "utils/errors.hpp"

namespace kestrix::utils::record {

enum class Origin : std::uint8_t { Python, Json };

enum class Kind : std::uint8_t {
  Null,
  Bool,
  Int,   // fits a signed 64-bit integer
  UInt,  // above the signed 64-bit range
  Float,
  String,
  Array,
  Object,
  Opaque,   // a Python object of no other kind; `type_name` names its type
  Missing,  // a declared dataclass field absent from the instance; `text` is its name
};

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;  // Bool, and a Float that is `library_bool`
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0;
  std::string
      text;  // String; the name of a Missing field; the digits of a Python int beyond 64 bits
  std::vector<Value> items;
  std::vector<Member> members;  // in input order; duplicates are kept
  bool from_dataclass = false;
  // From Python, a boolean of another library (NumPy's): a Float, 0 or 1 as its __float__ gives
  // it, which every reader takes as that number and a flag as the boolean it is.
  bool library_bool = false;
  std::string type_name;  // the Python type name of the source object, for messages

  static Value null() { return {}; }
  static Value of(bool b);
  static Value of(double x);
  static Value of(std::int64_t i);
  static Value of(std::uint64_t u);
  static Value of(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object();
  Value& add(std::string key, Value value);  // appends a member to an Object
};

struct Member {
  std::string key;
  Value value;
  bool key_is_text = true;  // a Python mapping key that is not a str; `key` holds its type name
};

// The class of the exception a failure becomes in Python.
enum class ErrorClass : std::uint8_t { Exception, TypeError, ValueError, KeyError, OverflowError };

// One step of a field path: a field, key or variant name, or a list position.
struct PathStep {
  std::string key;
  std::optional<std::size_t> index;
};

struct Error {
  ErrorClass cls = ErrorClass::Exception;
  std::string text;
  std::string path = ".";       // "." is the root
  std::vector<PathStep> steps;  // the same path, step by step
  // A failure of a native kind other than a shape error (for example NotImplementedErr), which
  // callers report as that kind; `text` is its display text.
  std::shared_ptr<const KXError> native;
  // The value at the path was refused for its type: every TypeError, and a flag's "invalid type"
  // (an Exception, as the reader's own texts are). A reader of Python values whose hook failed
  // there (a raising __index__) gives what the hook raised as the refusal's cause.
  bool wrong_type = false;
  // "path: text", or the text alone at the root.
  [[nodiscard]] std::string display() const;
};

// The native error of a read failure: the carried native error, or a DeserializationErr with the
// display text; a native error away from the root is wrapped in a context naming the path.
[[nodiscard]] KXError to_kx_error(const Error& error);

// Reading state: the origin, the path of the value being read and the first failure.
class Reader {
 public:
  explicit Reader(Origin origin) : origin_(origin) {}

  [[nodiscard]] Origin origin() const noexcept { return origin_; }
  [[nodiscard]] bool python() const noexcept { return origin_ == Origin::Python; }

  void push(std::string_view name) {
    Segment& s = next_segment();
    s.text.assign(name);
    s.index.reset();
  }
  void push_index(std::size_t i);
  void pop() { --depth_; }
  [[nodiscard]] std::string path() const;

  // Record a failure at the current path; always returns false.
  bool fail(std::string text, ErrorClass cls = ErrorClass::Exception);
  // Record a failure of a native kind at the current path; always returns false.
  bool fail(KXError error);
  // "invalid type: {found}, expected {expected}" with the JSON description of the value.
  bool invalid_type(const Value& found, std::string_view expected);
  // The same text, the refusal marked as one of the value for its type (Error::wrong_type), as a
  // TypeError is: a flag's.
  bool refuse_type(const Value& found, std::string_view expected);
  bool invalid_value(const Value& found, std::string_view expected);
  // Python type mismatches: "unexpected type: '{type}' object is not an instance of '{cls}'".
  bool unexpected_type(const Value& found, std::string_view cls);

  [[nodiscard]] Error take_error() { return std::move(error_); }

 private:
  struct Segment {
    std::string text;
    std::optional<std::size_t> index;
  };
  // The segment past the current path; segments are kept when popped so that a large record
  // reuses their text buffers instead of allocating one per field.
  Segment& next_segment() {
    if (depth_ == path_.size()) path_.emplace_back();
    return path_[depth_++];
  }

  Origin origin_;
  std::vector<Segment> path_;  // the first `depth_` are the current path
  std::size_t depth_ = 0;
  Error error_;
};

// Pushes a path segment for the length of a scope.
class PathScope {
 public:
  PathScope(Reader& r, std::string_view name) : r_(r) { r_.push(name); }
  PathScope(Reader& r, std::size_t index) : r_(r) { r_.push_index(index); }
  ~PathScope() { r_.pop(); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  Reader& r_;
};

// The JSON reader's description of a value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map"; NumPy's boolean, which the tree
// carries as a number, is "NumPy boolean `True`".
[[nodiscard]] std::string describe(const Value& v);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string one_of(std::span<const std::string_view> names);

// ---- Field tables -------------------------------------------------------------------------

enum class Presence : std::uint8_t { Required, Defaulted, Optional };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  Presence presence;
  bool skip_if_none = false;
  bool none_is_absent = true;

  // An optional field that is left out of the written record when it holds nothing.
  [[nodiscard]] constexpr Field skip_none() const {
    return {name, member, presence, true, none_is_absent};
  }
  // A defaulted field for which only a missing key means the default: None from Python goes to
  // the field's reader (which refuses it, as JSON null is refused).
  [[nodiscard]] constexpr Field none_is_value() const {
    return {name, member, presence, skip_if_none, false};
  }
};

// A required field, or an optional one for std::optional members.
template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return {name, member, is_optional<M>::value ? Presence::Optional : Presence::Required};
}
// A field that keeps the default-constructed record's value when absent (or None from Python).
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view name, M R::*member) {
  return {name, member, Presence::Defaulted};
}

template <class T>
struct RecordTraits;
template <class T>
struct EnumTraits;

template <class T>
concept Record = requires {
  RecordTraits<T>::fields;
};
template <class T>
concept UnitEnum = requires {
  EnumTraits<T>::variants;
};

// The name of a variant, for an enumeration whose table lists its variants in declaration order.
template <UnitEnum E>
[[nodiscard]] constexpr std::string_view variant_name(E e) noexcept {
  return EnumTraits<E>::variants[static_cast<std::size_t>(e)].first;
}

// The names of an enumeration's table, in the table's order, for code that wants them alone.
template <UnitEnum E>
[[nodiscard]] consteval auto variant_names() {
  constexpr auto& variants = EnumTraits<E>::variants;
  std::array<std::string_view, variants.size()> names{};
  for (std::size_t i = 0; i < variants.size(); ++i) names[i] = variants[i].first;
  return names;
}

template <class T>
struct Codec;

// ---- Shared shape rules for codecs --------------------------------------------------------

// A text value; `expected` is the JSON reader's expectation text.
bool read_text(Reader& r, const Value& v, std::string& out, std::string_view expected = "a string");
// A value written as a text: `parse` turns the text into a Result, whose error's text is the
// read failure.
template <class T, class Parse>
bool read_parsed_text(Reader& r, const Value& v, T& out, Parse&& parse,
                      std::string_view expected = "a string") {
  std::string text;
  if (!read_text(r, v, text, expected)) return false;
  auto parsed = parse(text);
  if (!parsed) return r.fail(parsed.error().to_string());
  out = std::move(*parsed);
  return true;
}
// A flag: a boolean; from Python also another library's boolean and the integer 0 or 1, anything
// else refused at the field with what a flag takes ("invalid value: integer `2`, expected a
// boolean: True, False, 0 or 1"; "invalid type: ..." for a value that is no integer).
bool read_bool(Reader& r, const Value& v, bool& out);
bool read_double(Reader& r, const Value& v, double& out, std::string_view expected = "f64");
// A number read that JSON could not carry back (it writes non-finite numbers as null) is refused,
// at the current path or at the named field's: "invalid value: ..., expected a finite f64".
bool require_finite(Reader& r, double x);
bool require_finite(Reader& r, std::string_view field_name, double x);
// An integer in [lo, hi]; `expected` is the type's name ("i32", "u32", ...).
bool read_integer(Reader& r, const Value& v, std::int64_t lo, std::uint64_t hi,
                  std::string_view expected, std::int64_t& out_signed, std::uint64_t& out_unsigned);

enum class VariantKind : std::uint8_t { Unit, Newtype, Tuple, Struct };

struct VariantInfo {
  std::string_view name;
  VariantKind kind = VariantKind::Unit;
};

struct VariantTag {
  std::size_t index;
  const Value* data;  // the variant's data; nullptr for a variant without data
};

// Reads the tag of an enumeration value (a name, or a one-key map from the name to the data)
// with the shape rules and texts of the origin. The caller reads the data inside
// PathScope(r, variants[tag.index].name).
std::optional<VariantTag> read_variant(Reader& r, const Value& v,
                                       std::span<const VariantInfo> variants);

// The parts of record reading that do not depend on the record type.
namespace detail {

// The value of a struct variant must be a map (a mapping or a JSON object; not a dataclass
// instance, not an array): "invalid type: {}, expected struct variant" otherwise.
bool struct_variant_map(Reader& r, const Value& v);

// The members of a record value (a mapping or a dataclass), or a failure; null for the JSON
// array form, whose items are read by position.
bool record_members(Reader& r, const Value& v, std::string_view record_name,
                    const std::vector<Member>*& members, const std::vector<Value>*& items);
bool unknown_field(Reader& r, std::string_view key, std::span<const std::string_view> names);
bool missing_field(Reader& r, std::string_view name);
bool duplicate_field(Reader& r, std::string_view name);
bool missing_value(Reader& r, const Value& v);
bool too_short(Reader& r, std::size_t got, std::string_view record_name, std::size_t fields);
bool too_long(Reader& r, std::size_t got);
bool non_text_key(Reader& r);

template <class F, class Fn>
void for_each_field(const F& fields, Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, fields);
}

// The position of `key` among `names`, trying `first` before the others; names.size() when
// absent.
template <std::size_t N>
[[nodiscard]] constexpr std::size_t field_position(const std::array<std::string_view, N>& names,
                                                   std::string_view key, std::size_t first) {
  if (first < N && names[first] == key) return first;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == key) return i;
  }
  return N;
}

template <class M>
bool read_member(Reader& r, const Value& v, M& out) {
  if constexpr (is_optional<M>::value) {
    if (v.kind == Kind::Null) {
      out.reset();
      return true;
    }
    typename M::value_type inner{};
    if (!Codec<typename M::value_type>::read(r, v, inner)) return false;
    out = std::move(inner);
    return true;
  } else {
    return Codec<M>::read(r, v, out);
  }
}

template <class M>
Value write_member(const M& x) {
  if constexpr (is_optional<M>::value) {
    return x ? Codec<typename M::value_type>::write(*x) : Value::null();
  } else {
    return Codec<M>::write(x);
  }
}

}  // namespace detail

// ---- Codecs of the built-in kinds ---------------------------------------------------------

template <>
struct Codec<std::string> {
  static bool read(Reader& r, const Value& v, std::string& out) { return read_text(r, v, out); }
  static Value write(const std::string& x) { return Value::of(x); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, const Value& v, bool& out) { return read_bool(r, v, out); }
  static Value write(bool x) { return Value::of(x); }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, const Value& v, double& out) { return read_double(r, v, out); }
  static Value write(double x) { return Value::of(x); }
};

template <std::integral I>
  requires(!std::same_as<I, bool>)
struct Codec<I> {
  static constexpr std::string_view type_name() {
    if constexpr (std::is_signed_v<I>) {
      switch (sizeof(I)) {
        case 1: return "i8";
        case 2: return "i16";
        case 4: return "i32";
        default: return "i64";
      }
    } else {
      switch (sizeof(I)) {
        case 1: return "u8";
        case 2: return "u16";
        case 4: return "u32";
        default: return "u64";
      }
    }
  }
  static bool read(Reader& r, const Value& v, I& out) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    if (!read_integer(r, v, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                      static_cast<std::uint64_t>(std::numeric_limits<I>::max()), type_name(), s,
                      u)) {
      return false;
    }
    out = std::is_signed_v<I> ? static_cast<I>(s) : static_cast<I>(u);
    return true;
  }
  static Value write(I x) {
    if constexpr (std::is_signed_v<I>) {
      return Value::of(static_cast<std::int64_t>(x));
    } else {
      return Value::of(static_cast<std::uint64_t>(x));
    }
  }
};

namespace detail {
bool read_items(Reader& r, const Value& v, const std::vector<Value>*& items,
                std::string_view expected = "a sequence");
// A fixed-length sequence: "expected sequence of length {}, got {}" from Python, the JSON
// reader's invalid-length texts from JSON.
bool tuple_length(Reader& r, std::size_t got, std::size_t length);
bool read_map_entries(Reader& r, const Value& v, const std::vector<Member>*& members);
}  // namespace detail

// A list read item by item, asking `proceed()` before each: false ends the read with no failure
// recorded, for a caller that stops a long list between its items (a stopped run).
template <class T, class Proceed>
bool read_list(Reader& r, const Value& v, std::vector<T>& out, Proceed&& proceed) {
  const std::vector<Value>* items = nullptr;
  if (!detail::read_items(r, v, items)) return false;
  out.clear();
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (!proceed()) return false;
    PathScope scope(r, i);
    T item{};
    if (!detail::read_member(r, (*items)[i], item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, const Value& v, std::vector<T>& out) {
    return read_list(r, v, out, [] { return true; });
  }
  static Value write(const std::vector<T>& xs) {
    Value out = Value::array();
    out.items.reserve(xs.size());
    for (const T& x : xs) out.items.push_back(detail::write_member(x));
    return out;
  }
};

// Maps keyed by text or by a type read from text (an enumeration); a repeated key keeps the
// last value.
template <class K, class T>
struct Codec<std::map<K, T>> {
  static bool read(Reader& r, const Value& v, std::map<K, T>& out) {
    const std::vector<Member>* members = nullptr;
    if (!detail::read_map_entries(r, v, members)) return false;
    out.clear();
    for (const Member& m : *members) {
      K key{};
      if constexpr (std::is_same_v<K, std::string>) {
        key = m.key;
      } else {
        Value text = Value::of(m.key);
        text.type_name = "str";
        if (!Codec<K>::read(r, text, key)) return false;
      }
      PathScope scope(r, m.key);
      T item{};
      if (!detail::read_member(r, m.value, item)) return false;
      out.insert_or_assign(std::move(key), std::move(item));
    }
    return true;
  }
  static Value write(const std::map<K, T>& xs) {
    Value out = Value::object();
    for (const auto& [k, x] : xs) {
      if constexpr (std::is_same_v<K, std::string>) {
        out.add(k, detail::write_member(x));
      } else {
        out.add(Codec<K>::write(k).text, detail::write_member(x));
      }
    }
    return out;
  }
};

// A pair travels as a sequence of two values.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static bool read(Reader& r, const Value& v, std::pair<A, B>& out) {
    const std::vector<Value>* items = nullptr;
    if (!detail::read_items(r, v, items, "a tuple of size 2")) return false;
    if (!detail::tuple_length(r, items->size(), 2)) return false;
    {
      PathScope scope(r, std::size_t{0});
      if (!detail::read_member(r, (*items)[0], out.first)) return false;
    }
    PathScope scope(r, std::size_t{1});
    return detail::read_member(r, (*items)[1], out.second);
  }
  static Value write(const std::pair<A, B>& x) {
    return Value::array({detail::write_member(x.first), detail::write_member(x.second)});
  }
};

template <>
struct Codec<float> {
  static bool read(Reader& r, const Value& v, float& out) {
    double x = 0;
    if (!read_double(r, v, x, "f32")) return false;
    out = static_cast<float>(x);
    return true;
  }
  static Value write(float x) { return Value::of(static_cast<double>(x)); }
};

template <UnitEnum E>
struct Codec<E> {
  static constexpr auto infos() {
    constexpr auto& vs = EnumTraits<E>::variants;
    std::array<VariantInfo, std::tuple_size_v<std::remove_cvref_t<decltype(vs)>>> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = VariantInfo{vs[i].first, VariantKind::Unit};
    return out;
  }
  static bool read(Reader& r, const Value& v, E& out) {
    static constexpr auto kInfos = infos();
    auto tag = read_variant(r, v, kInfos);
    if (!tag) return false;
    out = EnumTraits<E>::variants[tag->index].second;
    return true;
  }
  static Value write(E x) {
    for (const auto& [name, value] : EnumTraits<E>::variants) {
      if (value == x) return Value::of(std::string(name));
    }
    return Value::null();
  }
};

template <Record R>
struct Codec<R> {
  using Traits = RecordTraits<R>;

  static constexpr auto field_names() {
    return std::apply(
        [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
        Traits::fields);
  }

  static constexpr auto accepted_keys() {
    if constexpr (requires { Traits::accepted_keys; }) {
      return Traits::accepted_keys;
    } else {
      return field_names();
    }
  }

  static bool read(Reader& r, const Value& v, R& out) {
    static constexpr auto kNames = field_names();
    constexpr std::size_t n = kNames.size();
    const std::vector<Member>* members = nullptr;
    const std::vector<Value>* items = nullptr;
    if (!detail::record_members(r, v, Traits::name, members, items)) return false;
    out = R{};
    std::array<bool, n> seen{};
    bool ok = true;

    if (items) {
      // The JSON array form: fields by position.
      std::size_t i = 0;
      detail::for_each_field(Traits::fields, [&](const auto& f) {
        if (!ok) return;
        if (i < items->size()) {
          PathScope scope(r, f.name);
          ok = detail::read_member(r, (*items)[i], out.*(f.member));
        } else if (f.presence == Presence::Required) {
          // The length reported is the position of the missing field, as the JSON reader does.
          ok = detail::too_short(r, i, Traits::name, n);
        }
        ++i;
      });
      if (ok && items->size() > n) ok = detail::too_long(r, items->size());
    } else {
      // Members mostly come in field order, so the field after the last one found is tried
      // first: a large record reads in one comparison per member.
      std::size_t next = 0;
      for (const Member& m : *members) {
        if (!m.key_is_text) return detail::non_text_key(r);
        const std::size_t found = detail::field_position(kNames, m.key, next);
        if (found == n) {
          if (!Traits::deny_unknown_fields) continue;
          PathScope scope(r, m.key);
          static constexpr auto kAccepted = accepted_keys();
          return detail::unknown_field(r, m.key, kAccepted);
        }
        next = found + 1;
        std::size_t index = 0;
        detail::for_each_field(Traits::fields, [&](const auto& f) {
          if (index++ != found) return;
          if (seen[found]) {
            ok = detail::duplicate_field(r, f.name);
            return;
          }
          seen[found] = true;
          if (m.value.kind == Kind::Missing) {
            PathScope scope(r, f.name);
            ok = detail::missing_value(r, m.value);
            return;
          }
          // From Python, None in a field that may be absent reads as absent.
          if (r.python() && f.presence == Presence::Defaulted && f.none_is_absent &&
              m.value.kind == Kind::Null) {
            return;
          }
          PathScope scope(r, f.name);
          ok = detail::read_member(r, m.value, out.*(f.member));
        });
        if (!ok) return false;
      }
      std::size_t index = 0;
      detail::for_each_field(Traits::fields, [&](const auto& f) {
        if (ok && !seen[index] && f.presence == Presence::Required)
          ok = detail::missing_field(r, f.name);
        ++index;
      });
    }
    if (!ok) return false;
    if constexpr (requires(Reader & rr, const R& rec) { Traits::validate(rr, rec); }) {
      return Traits::validate(r, out);
    }
    return true;
  }

  static Value write(const R& x) {
    Value out = Value::object();
    detail::for_each_field(Traits::fields, [&](const auto& f) {
      if constexpr (is_optional<std::remove_cvref_t<decltype(x.*(f.member))>>::value) {
        if (f.skip_if_none && !(x.*(f.member))) return;
      }
      out.add(std::string(f.name), detail::write_member(x.*(f.member)));
    });
    return out;
  }
};

// The fields of a struct variant, read in record form from the variant's data (a map only).
template <Record R>
bool read_struct_variant(Reader& r, const Value& data, R& out) {
  return detail::struct_variant_map(r, data) && Codec<R>::read(r, data, out);
}

// ---- Entry points -------------------------------------------------------------------------

template <class T>
[[nodiscard]] std::expected<T, Error> read(const Value& v, Origin origin) {
  Reader r(origin);
  T out{};
  if (!detail::read_member(r, v, out)) return std::unexpected(r.take_error());
  return out;
}

template <class T>
[[nodiscard]] Value write(const T& x) {
  return detail::write_member(x);
}

// JSON text into a tree, read through the SAX interface so that repeated keys are kept (and
// reported by the record reader). Every few thousand values it asks whether the run was stopped,
// and a stop ends the reading with the Interrupted error (as the failure's native error).
[[nodiscard]] std::expected<Value, Error> parse_json(std::string_view text);
// Frees a tree that a long reading built and no longer needs, here, asking whether the run was
// stopped as reading does; once it is, the rest goes to a thread of its own (release_apart), so
// that the caller hears of the stop at once.
void release_polled(Value&& tree);
namespace detail {
bool read_plain_json_items(std::string_view text, bool (*item)(void*, Value&), void* context);
}  // namespace detail

// JSON text holding a list, read one item at a time: `item(Value&)` gets the tree of each item,
// which is released before the next is read, so the trees of a long list never coexist. False
// when the text is not a list, when it leaves the plain stride of parse_json's fast reader
// (escapes, text beyond ASCII, syntax errors), as soon as `item` returns false, or once the run is
// stopped: the caller then reads the whole text with parse_json, whose trees and failures are the
// reference (and which ends at once on a stopped run).
template <class Item>
[[nodiscard]] bool read_json_items(std::string_view text, Item&& item) {
  return detail::read_plain_json_items(
      text,
      [](void* context, Value& tree) -> bool {
        return (*static_cast<std::remove_reference_t<Item>*>(context))(tree);
      },
      &item);
}

// A JSON value into a tree, and a tree into JSON (non-finite numbers become null). `to_json`
// keeps the tree's member order; `to_sorted_json` orders object keys by byte order.
[[nodiscard]] Value from_json(const nlohmann::json& json);
[[nodiscard]] nlohmann::ordered_json to_json(const Value& v);
[[nodiscard]] nlohmann::json to_sorted_json(const Value& v);
// Indented JSON text (two blanks per level) in the tree's member order.
[[nodiscard]] std::string to_json_text(const Value& v);
// The JSON-value form of an input: any tree that is plain data (Python objects of no JSON kind
// and non-text keys fail).
[[nodiscard]] std::expected<nlohmann::json, Error> read_json_value(const Value& v, Origin origin);

template <class T>
[[nodiscard]] std::expected<T, Error> read_json_text(std::string_view text) {
  KX_TRY(tree, parse_json(text));
  return read<T>(tree, Origin::Json);
}

template <class T>
[[nodiscard]] std::string write_json_text(const T& x) {
  return to_json_text(write(x));
}

// (Callers include <nlohmann/json.hpp>; the parameter keeps this header light.)
template <class T, class Json = nlohmann::json>
[[nodiscard]] Json write_json(const T& x) {
  return to_sorted_json(write(x));
}

}  // namespace kestrix::utils::record
