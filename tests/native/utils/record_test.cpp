/*
 * Tests the record layer, which maps C++ structs to and from JSON text and trees built by a Python
 * normaliser. Each `RecordTraits` specialisation gives a struct's name, its fields in order and
 * whether unknown keys are refused; `Codec<Shape>` is written by hand for a tagged variant. The
 * tests read valid and broken input and check the error's text, its dotted path and, for Python
 * input, its error class. They also check writing: indented text in field order, and a sorted
 * `nlohmann::json`. Further tests cover the parser itself: its depth limit, stopping mid-read when
 * the run is interrupted, and matching the trees that nlohmann's own reader builds.
 */
#include "utils/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "support/interrupt.hpp"
#include "support/records.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::utils::record {

using test_support::Tenor;
using test_support::Units;

// A variant with data: Flat, Level(f64), Bump { at: u32, size: f64 }.
struct Shape {
  // Only the members that belong to `tag` carry meaning: `level` for Level, and `at` and `size`
  // for Bump.
  enum class Tag { Flat, Level, Bump } tag = Tag::Flat;
  double level = 0;
  std::uint32_t at = 0;
  double size = 0;
};

// Bump's payload is read and written through this record, so that its fields get the usual
// missing-field and unknown-field errors, such as `missing field \`size\`` at `shape.Bump`.
struct BumpData {
  std::uint32_t at = 0;
  double size = 0;
};

// Covers each kind of field: required (`id`, `value`, `tenor`), optional (`days`) and defaulted
// (`weights`, `active`, `shape`).
struct Quote {
  std::string id;
  double value = 0;
  std::optional<std::uint32_t> days;
  Tenor tenor;
  std::vector<double> weights;
  bool active = true;
  Shape shape;
};

// Allows unknown keys, in contrast to `Quote`.
struct Loose {
  double a = 0;
};

template <>
struct RecordTraits<BumpData> {
  static constexpr std::string_view name = "BumpData";
  // With this set to true, an extra key such as `"x"` fails, and the message lists every expected
  // field.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{field("at", &BumpData::at), field("size", &BumpData::size)};
};

template <>
struct Codec<Shape> {
  // The order must match `Shape::Tag`, because `read` casts the matched index straight to the
  // enum.
  static constexpr std::array<VariantInfo, 3> kVariants{{{"Flat", VariantKind::Unit},
                                                         {"Level", VariantKind::Newtype},
                                                         {"Bump", VariantKind::Struct}}};
  // `read_variant` accepts either a bare name or a one-key map and reports the matched index, plus
  // the payload if one was given. The `PathScope` adds the variant name to the path, so a payload
  // error reports at `shape.Level` or `shape.Bump`.
  static bool read(Reader& r, const Value& v, Shape& out) {
    auto tag = read_variant(r, v, kVariants);
    if (!tag) return false;
    // Assigning a fresh `Shape` clears any fields left over from an earlier variant.
    out = Shape{static_cast<Shape::Tag>(tag->index)};
    // With no payload the variant is Flat and nothing more is read.
    if (!tag->data) return true;
    PathScope scope(r, kVariants[tag->index].name);
    if (out.tag == Shape::Tag::Level) return Codec<double>::read(r, *tag->data, out.level);
    // Any other tag with data is Bump, so its payload is read as a strict record and then copied
    // over.
    BumpData bump;
    if (!Codec<BumpData>::read(r, *tag->data, bump)) return false;
    out.at = bump.at;
    out.size = bump.size;
    return true;
  }
  // Flat is written as a bare string and the data variants as one-key objects, which are the same
  // forms `read` accepts.
  static Value write(const Shape& s) {
    switch (s.tag) {
      case Shape::Tag::Flat: return Value::of(std::string("Flat"));
      case Shape::Tag::Level: return Value::object().add("Level", Value::of(s.level));
      case Shape::Tag::Bump:
        return Value::object().add("Bump", record::write(BumpData{s.at, s.size}));
    }
    // This is reached only if `tag` holds a value outside the three enumerators.
    return Value::null();
  }
};

template <>
struct RecordTraits<Quote> {
  static constexpr std::string_view name = "Quote";
  static constexpr bool deny_unknown_fields = true;
  // Field order sets the order of the written text. `skip_none` leaves `days` out of the output
  // while it is empty. `defaulted` fields may be absent from the input.
  static constexpr auto fields = std::tuple{field("id", &Quote::id),
                                            field("value", &Quote::value),
                                            field("days", &Quote::days).skip_none(),
                                            field("tenor", &Quote::tenor),
                                            defaulted("weights", &Quote::weights),
                                            defaulted("active", &Quote::active),
                                            defaulted("shape", &Quote::shape)};
  // `r.fail` records the message and returns false, so the `||` yields false only for a negative
  // value. The test below shows this check runs after parsing, with the path at the root `.`.
  static bool validate(Reader& r, const Quote& q) {
    return q.value >= 0 || r.fail("value must not be negative");
  }
};

template <>
struct RecordTraits<Loose> {
  static constexpr std::string_view name = "Loose";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("a", &Loose::a)};
};

namespace {

// `days` and `active` are omitted here, so they take their defaults: empty and true.
constexpr const char* kQuoteText = R"({
  "id": "SWAP_5Y",
  "value": 0.031,
  "tenor": {"length": 5, "units": "Years"},
  "weights": [1, 0.5],
  "shape": {"Bump": {"at": 3, "size": 0.25}}
})";

TEST(Record, ReadsJsonTextWithDefaults) {
  auto q = read_json_text<Quote>(kQuoteText);
  ASSERT_TRUE(q) << q.error().display();
  EXPECT_EQ(q->id, "SWAP_5Y");
  EXPECT_EQ(q->value, 0.031);
  EXPECT_FALSE(q->days);
  EXPECT_EQ(q->tenor, (Tenor{5, Units::Years}));
  EXPECT_EQ(q->weights, (std::vector<double>{1.0, 0.5}));
  EXPECT_TRUE(q->active);
  EXPECT_EQ(q->shape.tag, Shape::Tag::Bump);
  EXPECT_EQ(q->shape.at, 3u);
}

// `Level(NaN)` writes its number as `null`, and `days`, being empty, does not appear at all.
TEST(Record, WritesIndentedTextInFieldOrderAndSortedJson) {
  Quote q{"Q",
          1.5,
          std::nullopt,
          {3, Units::Months},
          {},
          false,
          Shape{Shape::Tag::Level, std::nan("")}};
  EXPECT_EQ(write_json_text(q), R"({
  "id": "Q",
  "value": 1.5,
  "tenor": {
    "length": 3,
    "units": "Months"
  },
  "weights": [],
  "active": false,
  "shape": {
    "Level": null
  }
})");
  // The library's default object keeps its keys sorted, so this order is alphabetical rather than
  // field order.
  nlohmann::json sorted = write_json(q);
  std::vector<std::string> keys;
  for (const auto& [k, v] : sorted.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "id", "shape", "tenor", "value", "weights"}));
  EXPECT_TRUE(sorted["shape"]["Level"].is_null());
  // This round trip shows that a set `days` is written back out and that the Flat form reads
  // again.
  q.days = 7;
  q.shape = Shape{};
  auto back = read_json_text<Quote>(write_json_text(q));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->days, 7u);
}

// A `path` of `.` stands for the root, and `name[i]` marks an array element.
struct FailureCase {
  const char* name;
  const char* json;
  const char* text;
  const char* path;
};

// Notes on the table: `{"Days": null}` is accepted as a unit variant, so that case fails only on
// `x`. A struct such as `tenor` may also be given as an array of its fields in order. The
// validation case uses that array form to reach `validate`.
const FailureCase kJsonFailures[] = {
    {"duplicate", R"({"id": "a", "value": 1, "value": 2, "tenor": {"length": 1, "units": "Days"}})",
     "duplicate field `value`", "."},
    {"missing", R"({"id": "a", "tenor": {"length": 1, "units": "Days"}})", "missing field `value`",
     "."},
    {"missing_nested", R"({"id": "a", "value": 1, "tenor": {"units": "Days"}})",
     "missing field `length`", "tenor"},
    {"unknown_field", R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": "Days"}, "x": 1})",
     "unknown field `x`, expected one of `id`, `value`, `days`, `tenor`, `weights`, `active`, "
     "`shape`",
     "x"},
    {"unknown_variant", R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": "Fortnights"}})",
     "unknown variant `Fortnights`, expected one of `Days`, `Weeks`, `Months`, `Years`",
     "tenor.units.Fortnights"},
    {"enum_number", R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": 5}})",
     "invalid type: integer `5`, expected string or map", "tenor.units"},
    {"enum_empty_map", R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": {}}})",
     "invalid value: map, expected map with a single key", "tenor.units"},
    {"unit_variant_with_value",
     R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": {"Days": 1}}})",
     "invalid type: integer `1`, expected unit", "tenor.units.Days"},
    {"unit_variant_as_map",
     R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": {"Days": null}}, "x": 1})",
     "unknown field `x`, expected one of `id`, `value`, `days`, `tenor`, `weights`, `active`, "
     "`shape`",
     "x"},
    {"data_variant_by_name",
     R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": "Days"}, "shape": "Level"})",
     "invalid type: unit variant, expected newtype variant", "shape"},
    {"variant_data",
     R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": "Days"}, "shape": {"Level": "x"}})",
     "invalid type: string \"x\", expected f64", "shape.Level"},
    {"struct_variant_missing",
     R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": "Days"}, "shape": {"Bump": {"at": 1}}})",
     "missing field `size`", "shape.Bump"},
    {"list_item",
     R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": "Days"}, "weights": [1, "x"]})",
     "invalid type: string \"x\", expected f64", "weights[1]"},
    {"integer_from_float", R"({"id": "a", "value": 1, "tenor": {"length": 1.5, "units": "Days"}})",
     "invalid type: floating point `1.5`, expected i32", "tenor.length"},
    {"negative_unsigned",
     R"({"id": "a", "value": 1, "days": -1, "tenor": {"length": 1, "units": "Days"}})",
     "invalid value: integer `-1`, expected u32", "days"},
    {"bool_type",
     R"({"id": "a", "value": 1, "tenor": {"length": 1, "units": "Days"}, "active": 1})",
     "invalid type: integer `1`, expected a boolean", "active"},
    {"text_type", R"({"id": 7, "value": 1, "tenor": {"length": 1, "units": "Days"}})",
     "invalid type: integer `7`, expected a string", "id"},
    {"record_from_text", R"("x")", "invalid type: string \"x\", expected struct Quote", "."},
    {"array_form_short", R"({"id": "a", "value": 1, "tenor": [1]})",
     "invalid length 1, expected struct Tenor with 2 elements", "tenor"},
    {"array_form_long", R"({"id": "a", "value": 1, "tenor": [1, "Days", 3]})",
     "invalid length 3, expected fewer elements in array", "tenor"},
    {"validation", R"({"id": "a", "value": -1, "tenor": [1, "Days"]})",
     "value must not be negative", "."},
};

class JsonFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(JsonFailures, TextAndPath) {
  const FailureCase& c = GetParam();
  auto q = read_json_text<Quote>(c.json);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().text, c.text);
  EXPECT_EQ(q.error().path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Record, JsonFailures, testing::ValuesIn(kJsonFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown key is skipped whatever its value holds, nested object or array alike.
TEST(Record, UnknownKeysAreSkippedWhereAllowed) {
  auto loose = read_json_text<Loose>(R"({"a": 2, "b": {"anything": [1]}})");
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->a, 2.0);
}

// A syntax error carries the parser's message and reports at the root.
TEST(Record, JsonSyntaxErrorIsReported) {
  auto q = read_json_text<Quote>(R"({"id": )");
  ASSERT_FALSE(q);
  EXPECT_NE(q.error().text.find("parse error"), std::string::npos) << q.error().text;
  EXPECT_EQ(q.error().path, ".");
}

// Holds a map keyed by an enum, which JSON writes with variant names as keys, and a list of
// two-element tuples.
struct Book {
  std::map<Units, double> by_unit;
  std::vector<std::pair<std::string, float>> pairs;
};

}  // namespace

// An explicit specialisation must sit in the template's own namespace, so the anonymous namespace
// is closed around it.
template <>
struct RecordTraits<Book> {
  static constexpr std::string_view name = "Book";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{defaulted("by_unit", &Book::by_unit), defaulted("pairs", &Book::pairs)};
};

namespace {

TEST(Record, EnumKeyedMapsAndPairs) {
  auto book =
      read_json_text<Book>(R"({"by_unit": {"Weeks": 2, "Days": 1}, "pairs": [["a", 0.5]]})");
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(book->by_unit.at(Units::Weeks), 2.0);
  EXPECT_EQ(book->pairs.at(0).second, 0.5f);
  // Map keys come out in the map's order (Days before Weeks), not input order, and whole numbers
  // get `.0`.
  EXPECT_EQ(write_json_text(*book),
            "{\n  \"by_unit\": {\n    \"Days\": 1.0,\n    \"Weeks\": 2.0\n  },\n"
            "  \"pairs\": [\n    [\n      \"a\",\n      0.5\n    ]\n  ]\n}");
  auto bad_key = read_json_text<Book>(R"({"by_unit": {"Hours": 1}})");
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().path, "by_unit.Hours");
  auto short_pair = read_json_text<Book>(R"({"pairs": [["a"]]})");
  ASSERT_FALSE(short_pair);
  EXPECT_EQ(short_pair.error().text, "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(short_pair.error().path, "pairs[0]");
  Value py_pairs =
      Value::object().add("pairs", Value::array({Value::array({Value::of(std::string("a"))})}));
  // The same short pair read as a Python tree gets Python's wording and the `ValueError` class.
  auto py_short = read<Book>(py_pairs, Origin::Python);
  ASSERT_FALSE(py_short);
  EXPECT_EQ(py_short.error().text, "expected sequence of length 2, got 1");
  EXPECT_EQ(py_short.error().cls, ErrorClass::ValueError);
}

// A hundred thousand open brackets are refused with an error rather than parsed, while a depth of
// 100 is accepted.
TEST(Record, DeepDocumentsAreRefused) {
  auto tree = parse_json(std::string(100000, '['));
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().text, "recursion limit exceeded");
  EXPECT_TRUE(parse_json(std::string(100, '[') + std::string(100, ']')));
}

// A long text asks whether the run was stopped while each of its readers reads it: the plain
// reader, the event reader that takes over at an escape, and the reader of a text that a NUL byte
// ends, which reads it twice more. A stop at any question ends the reading with the interruption.
TEST(Record, AStoppedRunEndsTheReadingOfALongText) {
  // A 20,000-element array is long enough that each reader asks about interruption more than once.
  std::string numbers = "[1";
  for (int i = 1; i < 20000; ++i) numbers += ",1";
  numbers += "]";
  struct Row {
    const char* name;
    std::string text;
    int readers;  // that read the whole text
  };
  // The escaped row reads the same length of text through the event reader. A text ended by a NUL
  // byte fails as a whole, and its error is not of a native kind.
  const Row rows[] = {{"plain", numbers, 1},
                      {"escaped", "[\"\\u0061\"," + numbers.substr(1), 1},
                      {"nul-ended", numbers + std::string(1, '\0'), 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With an unreachable stop count, the host only counts questions, which sets how many stop
    // points to try below.
    test_support::StoppingHost never{std::numeric_limits<int>::max()};
    {
      const utils::InterruptScope scope(&test_support::StoppingHost::check, &never);
      const auto whole = parse_json(row.text);
      EXPECT_EQ(bool(whole), row.readers == 1);
      if (!whole) {
        EXPECT_FALSE(whole.error().native);
      }
    }
    // 20,000 values: at least two questions per reader.
    ASSERT_GE(never.asked, 2 * row.readers);
    // Each question in turn is made the one that stops the run, and every one of them must end the
    // parse as an interruption.
    for (int stop_at = 1; stop_at <= never.asked; ++stop_at) {
      SCOPED_TRACE(stop_at);
      test_support::StoppingHost host{stop_at};
      const utils::InterruptScope scope(&test_support::StoppingHost::check, &host);
      const auto stopped = parse_json(row.text);
      ASSERT_FALSE(stopped);
      EXPECT_TRUE(utils::is_interrupted(to_kx_error(stopped.error())));
    }
  }
}

// Same kind and value, member by member, bit for bit in numbers.
bool same_tree(const Value& a, const Value& b) {
  // `memcmp` on the double tells -0 apart from 0 and lets equal NaN bits match, where `==` would
  // do neither.
  if (a.kind != b.kind || a.text != b.text || a.boolean != b.boolean || a.integer != b.integer ||
      a.unsigned_integer != b.unsigned_integer || a.items.size() != b.items.size() ||
      a.members.size() != b.members.size() ||
      std::memcmp(&a.number, &b.number, sizeof(double)) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same_tree(a.items[i], b.items[i])) return false;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].key != b.members[i].key || !same_tree(a.members[i].value, b.members[i].value))
      return false;
  }
  return true;
}

// Plain text takes a faster road than escapes, non-ASCII bytes and numbers out of range; every
// road gives the tree of the library's own reader (keys here are sorted and unique, as that
// reference keeps them), and a text it refuses fails with its error.
TEST(Record, JsonTextReadsAsTheLibraryReadsIt) {
  // The numbers cross the signed and unsigned 64-bit limits, underflow past the smallest subnormal
  // (1e-400) and include a 30-digit integer. The strings cover every short escape and a surrogate
  // pair, and the depth of 128 is the deepest accepted.
  for (const std::string& text : std::vector<std::string>{
           R"([0, -0, 7, -7, 9223372036854775807, 9223372036854775808, 18446744073709551615,
               18446744073709551616, -9223372036854775808, -9223372036854775809, 0.1, -2.5e-3,
               1E2, 1e+2, 5e-324, 1e-400, 123456789012345678901234567890])",
           R"(["", "a\"b\\c\/d\b\f\n\r\t", "\u00e9", "\ud83d\ude00"])",
           "[\"\xc3\xa9\"]",
           "\t{ \"a\" :[1,{\"b\":null,\"c\":true , \"d\":false}],\"e\":{},\"f\":[ ] }\r\n",
           std::string(128, '[') + std::string(128, ']')}) {
    auto tree = parse_json(text);
    ASSERT_TRUE(tree) << text << ": " << tree.error().text;
    // `from_json` converts the library's tree, so every fast and slow path must match it exactly.
    EXPECT_TRUE(same_tree(*tree, from_json(nlohmann::json::parse(text)))) << text;
  }
  // These include a leading zero, trailing commas, a raw control character, an out-of-range
  // exponent and trailing text. The library must refuse each one too.
  for (const std::string& text : std::vector<std::string>{"", "01", "[1,]", "[1 2]", "tru", "{\"a\" 1}", "\"\x01\"", "1e400",
                                 "-", "[1.]", "[.5]", "{\"a\":1,}", "[1]x"}) {
    auto tree = parse_json(text);
    ASSERT_FALSE(tree) << text;
    EXPECT_FALSE(nlohmann::json::accept(text)) << text;
    EXPECT_FALSE(tree.error().text.empty()) << text;
  }
  // One level deeper than the 128 accepted above is refused.
  EXPECT_EQ(parse_json(std::string(129, '[') + std::string(129, ']')).error().text,
            "recursion limit exceeded");
}

TEST(Record, VariantListWordingFollowsItsLength) {
  std::array<std::string_view, 2> two{"A", "B"};
  std::array<std::string_view, 1> one{"A"};
  // Two names are joined with `or`, and a single name stands alone.
  EXPECT_EQ(one_of(two), "`A` or `B`");
  EXPECT_EQ(one_of(one), "`A`");
}

// Trees as the Python normaliser builds them: every node names its Python type.
Value py(Value v, std::string type) {
  v.type_name = std::move(type);
  return v;
}

Value py_tenor(Value units) {
  Value t = py(Value::object(), "dict");
  t.add("length", py(Value::of(std::int64_t{2}), "int"));
  t.add("units", std::move(units));
  return t;
}

Value py_quote(Value tenor) {
  Value q = py(Value::object(), "dict");
  q.add("id", py(Value::of(std::string("a")), "str"));
  q.add("value", py(Value::of(std::int64_t{1}), "int"));
  q.add("tenor", std::move(tenor));
  return q;
}

struct PythonCase {
  const char* name;
  Value (*input)();
  ErrorClass cls;
  const char* text;
  const char* path;
};

// Each case builds its tree afresh through a captureless lambda, which converts to the plain
// function pointer `input`.
const PythonCase kPythonFailures[] = {
    {"enum_of_wrong_kind", [] { return py_quote(py_tenor(py(Value::of(std::int64_t{3}), "int"))); },
     ErrorClass::TypeError, "expected either a str or dict for enum", "tenor.units"},
    {"enum_dict_of_two_keys",
     [] {
       Value u = py(Value::object(), "dict");
       u.add("Days", Value::null()).add("Weeks", Value::null());
       return py_quote(py_tenor(std::move(u)));
     },
     ErrorClass::ValueError, "expected tagged enum dict to have exactly 1 key", "tenor.units"},
    {"record_from_int", [] { return py_quote(py(Value::of(std::int64_t{3}), "int")); },
     ErrorClass::TypeError, "unexpected type: 'int' object is not an instance of 'Mapping'",
     "tenor"},
    {"record_from_none", [] { return py_quote(py(Value::null(), "NoneType")); },
     ErrorClass::TypeError, "unexpected type: 'None' is not an instance of 'Mapping'", "tenor"},
    {"record_from_list", [] { return py_quote(py(Value::array(), "list")); }, ErrorClass::TypeError,
     "unexpected type: 'list' object is not an instance of 'Mapping'", "tenor"},
    {"non_text_key",
     [] {
       Value q = py_quote(py_tenor(py(Value::of(std::string("Days")), "str")));
       // This member's key is not text, so the error cannot name it and its path is `?`.
       q.members.push_back(Member{"int", py(Value::null(), "NoneType"), false});
       return q;
     },
     ErrorClass::TypeError, "dict keys must have type str", "?"},
    {"text_from_int",
     [] {
       Value q = py_quote(py_tenor(py(Value::of(std::string("Days")), "str")));
       // `py_quote` adds `id` first and `value` second, which is why these indices select those
       // members.
       q.members[0].value = py(Value::of(std::int64_t{5}), "int");
       return q;
     },
     ErrorClass::TypeError, "unexpected type: 'int' object is not an instance of 'str'", "id"},
    {"number_from_text",
     [] {
       Value q = py_quote(py_tenor(py(Value::of(std::string("Days")), "str")));
       q.members[1].value = py(Value::of(std::string("x")), "str");
       return q;
     },
     ErrorClass::TypeError, "must be real number, not str", "value"},
    {"dataclass_field_missing",
     [] {
       Value q = py_quote(py_tenor(py(Value::of(std::string("Days")), "str")));
       // A field missing from a dataclass is marked by `Kind::Missing`, with `text` holding its
       // name, and it fails as a `KeyError` quoting that name.
       q.from_dataclass = true;
       Value missing;
       missing.kind = Kind::Missing;
       missing.text = "value";
       q.members[1].value = missing;
       return q;
     },
     ErrorClass::KeyError, "'value'", "value"},
};

class PythonFailures : public testing::TestWithParam<PythonCase> {};

TEST_P(PythonFailures, ClassTextAndPath) {
  const PythonCase& c = GetParam();
  auto q = read<Quote>(c.input(), Origin::Python);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().cls, c.cls);
  EXPECT_EQ(q.error().text, c.text);
  EXPECT_EQ(q.error().path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Record, PythonFailures, testing::ValuesIn(kPythonFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// From Python, a unit variant given as a dict keeps its key and ignores the value. From JSON, a
// value there is refused, as the `unit_variant_with_value` case shows.
TEST(Record, PythonUnitVariantIgnoresTheValueOfItsKey) {
  Value units = py(Value::object(), "dict");
  units.add("Weeks", py(Value::of(std::int64_t{9}), "int"));
  auto q = read<Quote>(py_quote(py_tenor(std::move(units))), Origin::Python);
  ASSERT_TRUE(q) << q.error().display();
  EXPECT_EQ(q->tenor.units, Units::Weeks);
}

// A boolean of another library (NumPy's) reads as the boolean it is in a flag and as the number it
// gives anywhere else, so that an integer field refuses it as before.
TEST(Record, AnotherLibrarysBooleanIsAFlagOnlyToAFlag) {
  // The value is stored as a number but flagged as a library boolean, and it carries its truth
  // value as well.
  auto library_bool = [](bool on) {
    Value v = py(Value::of(on ? 1.0 : 0.0), "bool");
    v.library_bool = true;
    v.boolean = on;
    return v;
  };
  for (bool on : {true, false}) {
    Value given = py_quote(py_tenor(py(Value::of(std::string("Days")), "str")));
    given.members[1].value = library_bool(on);
    given.add("active", library_bool(on));
    auto q = read<Quote>(given, Origin::Python);
    ASSERT_TRUE(q) << q.error().display();
    EXPECT_EQ(q->active, on);
    EXPECT_EQ(q->value, on ? 1.0 : 0.0);
  }
  Value given = py_quote(py_tenor(py(Value::of(std::string("Days")), "str")));
  // The `u32` field `days` refuses it, reporting its Python type `bool` rather than its number.
  given.add("days", library_bool(true));
  auto q = read<Quote>(given, Origin::Python);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().text, "unexpected type: 'bool' object is not an instance of 'int'");
  EXPECT_EQ(q.error().path, "days");
  // Read as JSON, it is no boolean; the refusal shows it as what it is, not as its number.
  given = py_quote(py_tenor(py(Value::of(std::string("Days")), "str")));
  given.add("active", library_bool(true));
  q = read<Quote>(given, Origin::Json);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().text, "invalid type: NumPy boolean `True`, expected a boolean");
}

TEST(Record, JsonValueFormKeepsTheLastDuplicateAndRefusesPythonObjects) {
  // The later `"a"` replaces the earlier one, and the dump sorts keys.
  auto tree = parse_json(R"({"b": [1, 2.5, null], "a": true, "a": "x"})");
  ASSERT_TRUE(tree);
  auto json = read_json_value(*tree, Origin::Json);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->dump(), R"({"a":"x","b":[1,2.5,null]})");
  // An opaque object inside a list fails at its index, naming its type.
  Value odd = py(Value::array(), "list");
  Value opaque;
  opaque.kind = Kind::Opaque;
  opaque.type_name = "Widget";
  odd.items.push_back(opaque);
  auto failed = read_json_value(odd, Origin::Python);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "unsupported type Widget");
  EXPECT_EQ(failed.error().path, "[0]");
}

TEST(Record, NonFiniteNumbersWriteAsNull) {
  Value v = Value::array(
      {Value::of(std::numeric_limits<double>::infinity()), Value::of(1e-7), Value::of(1e16)});
  // The library dump writes exponents in C style (`1e-07`), while `to_json_text` uses the debug
  // form (`1e-7`).
  EXPECT_EQ(to_json(v).dump(), "[null,1e-07,1e+16]");
  EXPECT_EQ(to_json_text(v), "[\n  null,\n  1e-7,\n  1e16\n]");
}

// A failure of a native kind keeps its kind, wrapped in the path away from the root; shape
// failures become deserialization errors with their display text.
TEST(Record, NativeFailureKindsSurviveTheRead) {
  // A `Reader` used directly shows how its failures turn into errors.
  Reader r(Origin::Json);
  EXPECT_FALSE(r.fail(KXError::not_implemented("widgets")));
  Error at_root = r.take_error();
  EXPECT_EQ(at_root.text, "Not implemented: widgets");
  EXPECT_EQ(to_kx_error(at_root).variant(), ErrorKind::NotImplementedErr);
  EXPECT_EQ(to_kx_error(at_root).to_string(), "Not implemented: widgets");

  // The path becomes `items[2]`, and it wraps the native error as context.
  r.push("items");
  r.push_index(2);
  EXPECT_FALSE(r.fail(KXError::not_implemented("widgets")));
  KXError nested = to_kx_error(r.take_error());
  EXPECT_EQ(nested.variant(), ErrorKind::Context);
  EXPECT_EQ(nested.innermost().variant(), ErrorKind::NotImplementedErr);
  EXPECT_EQ(nested.to_string(), "items[2]: Not implemented: widgets");

  // A later plain failure drops an earlier native one.
  EXPECT_FALSE(r.fail("plain"));
  KXError plain = to_kx_error(r.take_error());
  EXPECT_EQ(plain.variant(), ErrorKind::DeserializationErr);
  EXPECT_EQ(plain.text(), "items[2]: plain");
}

}  // namespace
}  // namespace kestrix::utils::record
