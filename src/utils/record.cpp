// The value tree, the shape rules and texts shared by all record types, and the JSON reader and
// writers.
#include "utils/record.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/format.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::utils::record {

// ---- Value --------------------------------------------------------------------------------

Value Value::of(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::of(double x) {
  Value v;
  v.kind = Kind::Float;
  v.number = x;
  return v;
}

Value Value::of(std::int64_t i) {
  Value v;
  v.kind = Kind::Int;
  v.integer = i;
  return v;
}

Value Value::of(std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return of(static_cast<std::int64_t>(u));
  }
  Value v;
  v.kind = Kind::UInt;
  v.unsigned_integer = u;
  return v;
}

Value Value::of(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

Value& Value::add(std::string key, Value value) {
  members.push_back(Member{std::move(key), std::move(value), true});
  return *this;
}

// ---- Errors and paths ---------------------------------------------------------------------

std::string Error::display() const { return path == "." ? text : path + ": " + text; }

KXError to_kx_error(const Error& error) {
  if (!error.native) return KXError::deserialization(error.display());
  KXError out = error.native->clone();
  if (error.path == ".") return out;
  return std::move(out).context(error.path);
}

void Reader::push_index(std::size_t i) {
  Segment& s = next_segment();
  s.text.assign(1, '[');
  fmt::format_to(std::back_inserter(s.text), "{}]", i);
  s.index = i;
}

std::string Reader::path() const {
  if (depth_ == 0) return ".";
  std::string out;
  for (const Segment& s : std::span(path_).first(depth_)) {
    if (!s.index && !out.empty()) out += '.';
    out += s.text;
  }
  return out;
}

bool Reader::fail(std::string text, ErrorClass cls) {
  error_ = Error{cls, std::move(text), path(), {}, nullptr, cls == ErrorClass::TypeError};
  for (const Segment& s : std::span(path_).first(depth_)) {
    error_.steps.push_back(s.index ? PathStep{"", s.index} : PathStep{s.text, std::nullopt});
  }
  return false;
}

bool Reader::fail(KXError error) {
  fail(error.to_string());
  error_.native = std::make_shared<const KXError>(std::move(error));
  return false;
}

bool Reader::invalid_type(const Value& found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

bool Reader::refuse_type(const Value& found, std::string_view expected) {
  invalid_type(found, expected);
  error_.wrong_type = true;
  return false;
}

bool Reader::invalid_value(const Value& found, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

bool Reader::unexpected_type(const Value& found, std::string_view cls) {
  if (found.kind == Kind::Null) {
    return fail(fmt::format("unexpected type: 'None' is not an instance of '{}'", cls),
                ErrorClass::TypeError);
  }
  return fail(
      fmt::format("unexpected type: '{}' object is not an instance of '{}'", found.type_name, cls),
      ErrorClass::TypeError);
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return fmt::format("integer `{}`", v.integer);
    case Kind::UInt: return fmt::format("integer `{}`", v.unsigned_integer);
    case Kind::Float:
      // NumPy's boolean is carried as the number it gives; it is described as what it is.
      if (v.library_bool) return v.boolean ? "NumPy boolean `True`" : "NumPy boolean `False`";
      return fmt::format("floating point `{}`", json_number(v.number));
    case Kind::String: return "string " + debug_str(v.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    case Kind::Opaque: return v.type_name;
    case Kind::Missing: return "missing value";
  }
  return "value";
}

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

namespace {

// The Python key error for a declared dataclass field missing from the instance.
bool missing(Reader& r, const Value& v) { return r.fail("'" + v.text + "'", ErrorClass::KeyError); }

// A Python int beyond 64 bits: a float or opaque value that keeps its digits, refused by its
// digits rather than by the float it became.
bool wide_integer(const Reader& r, const Value& v) {
  return r.python() && (v.kind == Kind::Float || v.kind == Kind::Opaque) && !v.text.empty();
}
bool invalid_wide_integer(Reader& r, const Value& v, std::string_view expected) {
  return r.fail(fmt::format("invalid value: integer `{}`, expected {}", v.text, expected));
}

}  // namespace

// ---- Scalars ------------------------------------------------------------------------------

bool read_text(Reader& r, const Value& v, std::string& out, std::string_view expected) {
  if (v.kind == Kind::Missing) return missing(r, v);
  if (v.kind == Kind::String) {
    out = v.text;
    return true;
  }
  return r.python() ? r.unexpected_type(v, "str") : r.invalid_type(v, expected);
}

bool read_bool(Reader& r, const Value& v, bool& out) {
  if (v.kind == Kind::Missing) return missing(r, v);
  if (v.kind == Kind::Bool) {
    out = v.boolean;
    return true;
  }
  if (!r.python()) return r.refuse_type(v, "a boolean");
  // From Python also a boolean of another library (a value taken from a NumPy array) and the
  // integer 0 or 1, as a bool is one. The truth value of anything else ("false", 0.5, [0]) would
  // silently switch the option on. None is no boolean either: a field that may be left out reads
  // it as absent before it comes here.
  if (v.kind == Kind::Float && v.library_bool) {
    out = v.boolean;
    return true;
  }
  if (v.kind == Kind::Int && (v.integer == 0 || v.integer == 1)) {
    out = v.integer == 1;
    return true;
  }
  // The refusal names what a flag takes: another integer is the wrong value, anything else the
  // wrong type.
  static constexpr std::string_view kFlag = "a boolean: True, False, 0 or 1";
  if (v.kind == Kind::Int || v.kind == Kind::UInt) return r.invalid_value(v, kFlag);
  if (wide_integer(r, v)) return invalid_wide_integer(r, v, kFlag);
  return r.refuse_type(v, kFlag);
}

bool read_double(Reader& r, const Value& v, double& out, std::string_view expected) {
  switch (v.kind) {
    case Kind::Float: out = v.number; return true;
    case Kind::Int: out = static_cast<double>(v.integer); return true;
    case Kind::UInt: out = static_cast<double>(v.unsigned_integer); return true;
    case Kind::Missing: return missing(r, v);
    case Kind::Bool:
      if (r.python()) {
        out = v.boolean ? 1.0 : 0.0;
        return true;
      }
      [[fallthrough]];
    default:
      if (r.python() && v.kind == Kind::Opaque && !v.text.empty()) {
        // A Python int beyond the range of a double, as Python reports it.
        return r.fail("int too large to convert to float", ErrorClass::OverflowError);
      }
      if (r.python()) {
        return r.fail(fmt::format("must be real number, not {}", v.type_name),
                      ErrorClass::TypeError);
      }
      return r.invalid_type(v, expected);
  }
}

bool require_finite(Reader& r, double x) {
  return std::isfinite(x) || r.invalid_value(Value::of(x), "a finite f64");
}

bool require_finite(Reader& r, std::string_view field_name, double x) {
  if (std::isfinite(x)) return true;
  PathScope scope(r, field_name);
  return require_finite(r, x);
}

bool read_integer(Reader& r, const Value& v, std::int64_t lo, std::uint64_t hi,
                  std::string_view expected, std::int64_t& out_signed,
                  std::uint64_t& out_unsigned) {
  switch (v.kind) {
    case Kind::Bool:
      // A Python bool is an int; JSON keeps the two apart.
      if (!r.python()) return r.invalid_type(v, expected);
      out_signed = v.boolean ? 1 : 0;
      out_unsigned = static_cast<std::uint64_t>(out_signed);
      return true;
    case Kind::Int:
      if (v.integer < lo || (v.integer >= 0 && static_cast<std::uint64_t>(v.integer) > hi)) {
        return r.invalid_value(v, expected);
      }
      out_signed = v.integer;
      out_unsigned = static_cast<std::uint64_t>(v.integer);
      return true;
    case Kind::UInt:
      if (v.unsigned_integer > hi) return r.invalid_value(v, expected);
      out_unsigned = v.unsigned_integer;
      out_signed = static_cast<std::int64_t>(v.unsigned_integer);
      return true;
    case Kind::Missing: return missing(r, v);
    default:
      if (wide_integer(r, v)) return invalid_wide_integer(r, v, expected);
      return r.python() ? r.unexpected_type(v, "int") : r.invalid_type(v, expected);
  }
}

// ---- Enumerations -------------------------------------------------------------------------

namespace {

std::string_view kind_text(VariantKind kind) {
  switch (kind) {
    case VariantKind::Unit: return "unit variant";
    case VariantKind::Newtype: return "newtype variant";
    case VariantKind::Tuple: return "tuple variant";
    case VariantKind::Struct: return "struct variant";
  }
  return "variant";
}

std::optional<std::size_t> find_variant(Reader& r, std::string_view name,
                                        std::span<const VariantInfo> variants) {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].name == name) return i;
  }
  std::vector<std::string_view> names;
  for (const VariantInfo& v : variants) names.push_back(v.name);
  PathScope scope(r, name);
  if (names.empty()) {
    r.fail(fmt::format("unknown variant `{}`, there are no variants", name));
  } else {
    r.fail(fmt::format("unknown variant `{}`, expected {}", name, one_of(names)));
  }
  return std::nullopt;
}

}  // namespace

std::optional<VariantTag> read_variant(Reader& r, const Value& v,
                                       std::span<const VariantInfo> variants) {
  if (v.kind == Kind::Missing) {
    missing(r, v);
    return std::nullopt;
  }
  if (v.kind == Kind::String) {
    auto index = find_variant(r, v.text, variants);
    if (!index) return std::nullopt;
    if (variants[*index].kind != VariantKind::Unit) {
      r.fail(
          fmt::format("invalid type: unit variant, expected {}", kind_text(variants[*index].kind)));
      return std::nullopt;
    }
    return VariantTag{*index, nullptr};
  }
  if (v.kind == Kind::Object && !(r.python() && v.from_dataclass)) {
    if (v.members.size() != 1) {
      if (r.python()) {
        r.fail("expected tagged enum dict to have exactly 1 key", ErrorClass::ValueError);
      } else {
        r.fail("invalid value: map, expected map with a single key");
      }
      return std::nullopt;
    }
    const Member& m = v.members.front();
    if (!m.key_is_text) {
      PathScope scope(r, "?");
      r.fail("dict keys must have type str", ErrorClass::TypeError);
      return std::nullopt;
    }
    auto index = find_variant(r, m.key, variants);
    if (!index) return std::nullopt;
    if (variants[*index].kind == VariantKind::Unit) {
      // From Python the value of a data-less variant is ignored; JSON requires null.
      if (!r.python() && m.value.kind != Kind::Null) {
        PathScope scope(r, m.key);
        r.invalid_type(m.value, "unit");
        return std::nullopt;
      }
      return VariantTag{*index, nullptr};
    }
    return VariantTag{*index, &m.value};
  }
  if (r.python()) {
    r.fail("expected either a str or dict for enum", ErrorClass::TypeError);
  } else {
    r.invalid_type(v, "string or map");
  }
  return std::nullopt;
}

// ---- Records, lists and maps --------------------------------------------------------------

namespace detail {

bool record_members(Reader& r, const Value& v, std::string_view record_name,
                    const std::vector<Member>*& members, const std::vector<Value>*& items) {
  if (v.kind == Kind::Object) {
    members = &v.members;
    return true;
  }
  if (v.kind == Kind::Missing) return missing(r, v);
  if (r.python()) return r.unexpected_type(v, "Mapping");
  if (v.kind == Kind::Array) {
    items = &v.items;
    return true;
  }
  return r.invalid_type(v, fmt::format("struct {}", record_name));
}

bool struct_variant_map(Reader& r, const Value& v) {
  if (v.kind == Kind::Object && !v.from_dataclass) return true;
  if (v.kind == Kind::Missing) return missing(r, v);
  return r.invalid_type(v, "struct variant");
}

bool unknown_field(Reader& r, std::string_view key, std::span<const std::string_view> names) {
  if (names.empty()) return r.fail(fmt::format("unknown field `{}`, there are no fields", key));
  return r.fail(fmt::format("unknown field `{}`, expected {}", key, one_of(names)));
}

bool missing_field(Reader& r, std::string_view name) {
  return r.fail(fmt::format("missing field `{}`", name));
}

bool duplicate_field(Reader& r, std::string_view name) {
  return r.fail(fmt::format("duplicate field `{}`", name));
}

bool missing_value(Reader& r, const Value& v) { return missing(r, v); }

bool too_short(Reader& r, std::size_t got, std::string_view record_name, std::size_t fields) {
  return r.fail(fmt::format("invalid length {}, expected struct {} with {} element{}", got,
                            record_name, fields, fields == 1 ? "" : "s"));
}

bool too_long(Reader& r, std::size_t got) {
  return r.fail(fmt::format("invalid length {}, expected fewer elements in array", got));
}

bool non_text_key(Reader& r) {
  PathScope scope(r, "?");
  return r.fail("dict keys must have type str", ErrorClass::TypeError);
}

bool read_items(Reader& r, const Value& v, const std::vector<Value>*& items,
                std::string_view expected) {
  if (v.kind == Kind::Array) {
    items = &v.items;
    return true;
  }
  if (v.kind == Kind::Missing) return missing(r, v);
  return r.python() ? r.unexpected_type(v, "Sequence") : r.invalid_type(v, expected);
}

bool tuple_length(Reader& r, std::size_t got, std::size_t length) {
  if (got == length) return true;
  if (r.python()) {
    return r.fail(fmt::format("expected sequence of length {}, got {}", length, got),
                  ErrorClass::ValueError);
  }
  if (got > length)
    return r.fail(fmt::format("invalid length {}, expected fewer elements in array", got));
  return r.fail(fmt::format("invalid length {}, expected a tuple of size {}", got, length));
}

bool read_map_entries(Reader& r, const Value& v, const std::vector<Member>*& members) {
  if (v.kind == Kind::Missing) return missing(r, v);
  if (v.kind != Kind::Object)
    return r.python() ? r.unexpected_type(v, "Mapping") : r.invalid_type(v, "a map");
  for (const Member& m : v.members) {
    if (!m.key_is_text) {
      PathScope scope(r, "?");
      return r.fail(fmt::format("unexpected type: '{}' object is not an instance of 'str'", m.key),
                    ErrorClass::TypeError);
    }
    if (m.value.kind == Kind::Missing) {
      PathScope scope(r, m.key);
      return missing(r, m.value);
    }
  }
  members = &v.members;
  return true;
}

}  // namespace detail

// ---- JSON ---------------------------------------------------------------------------------

namespace {

// `text` with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD, so
// that a message quoting raw input stays valid text.
std::string valid_utf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    bool ok = len > 0 && i + len <= text.size() && !(len == 2 && c < 0xC2);
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Values read (or freed) between two questions whether the run was stopped: a text of a hundred
// megabytes (a snapshot archive) is then read to its end or stopped within a millisecond or so,
// for a count per value.
constexpr unsigned kValuesPerPoll = 4096;

// Whether the run was stopped, asked once every kValuesPerPoll values (by `ask`: while reading,
// interrupt_requested; while freeing, stopped_while_freeing).
class StopPoll {
 public:
  explicit StopPoll(bool (*ask)() = &interrupt_requested) : ask_(ask) {}
  // False once the run is stopped.
  bool proceed() {
    if (--left_ != 0) return true;
    left_ = kValuesPerPoll;
    stopped_ = ask_();
    return !stopped_;
  }
  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  bool (*ask_)();
  unsigned left_ = kValuesPerPoll;
  bool stopped_ = false;
};

// Frees the values of a tree from the last, depth first, asking whether the run was stopped as
// often as reading asks: false once it is, what is left still in the tree. Nothing is allocated,
// so that a destructor may free this way.
bool drain(Value& tree, StopPoll& poll);

bool drain(std::vector<Member>& members, StopPoll& poll) {
  while (!members.empty()) {
    if (!drain(members.back().value, poll)) return false;
    members.pop_back();
    if (!poll.proceed()) return false;
  }
  return true;
}

bool drain(Value& tree, StopPoll& poll) {
  while (!tree.items.empty()) {
    if (!drain(tree.items.back(), poll)) return false;
    tree.items.pop_back();
    if (!poll.proceed()) return false;
  }
  return drain(tree.members, poll);
}

// Builds a tree from SAX events, keeping every member of an object in order.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return put(Value::null()); }
  bool boolean(bool b) { return put(Value::of(b)); }
  bool number_integer(json::number_integer_t i) {
    return put(Value::of(static_cast<std::int64_t>(i)));
  }
  bool number_unsigned(json::number_unsigned_t u) {
    return put(Value::of(static_cast<std::uint64_t>(u)));
  }
  bool number_float(json::number_float_t x, const json::string_t&) {
    return put(Value::of(static_cast<double>(x)));
  }
  bool string(json::string_t& s) { return put(Value::of(std::move(s))); }
  bool binary(json::binary_t&) { return put(Value::null()); }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string_view text = e.what();
    // Drop the library's "[json.exception.parse_error.N] " tag.
    if (auto close = text.find("] ");
        !text.empty() && text.front() == '[' && close != std::string_view::npos) {
      text.remove_prefix(close + 2);
    }
    error_ = valid_utf8(text);
    return false;
  }

  Value root;
  std::string error_;
  StopPoll poll_;

 private:
  // The value's place in the tree, or none once the run is stopped.
  Value* put(Value v) {
    if (!poll_.proceed()) return nullptr;
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value& parent = *stack_.back();
    if (parent.kind == Kind::Array) {
      parent.items.push_back(std::move(v));
      return &parent.items.back();
    }
    parent.members.push_back(Member{std::move(key_), std::move(v), true});
    return &parent.members.back().value;
  }
  bool open(Value v) {
    // Deeper documents are refused, as JSON readers commonly do, to bound the native stack.
    if (stack_.size() >= 128) {
      error_ = "recursion limit exceeded";
      return false;
    }
    Value* opened = put(std::move(v));
    if (opened == nullptr) return false;
    stack_.push_back(opened);
    return true;
  }

  // Containers being filled; a parent never grows while a child is open, so the pointers hold.
  std::vector<Value*> stack_;
  std::string key_;
};

// Reads well-formed JSON text straight into a tree, without the event layer: large archives
// are mostly plain ASCII keys, short texts and numbers. Anything outside that stride (a syntax
// error, a \u escape, a byte above ASCII, nesting beyond the event reader's limit, a number out
// of range) gives up, and the text goes to the event reader, whose trees and error texts are the
// reference; whatever this reader returns, that one returns too.
class PlainJsonReader {
 public:
  explicit PlainJsonReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), members_(kMaxDepth) {}

  [[nodiscard]] std::optional<Value> read() {
    Value root;
    skip_blanks();
    const bool read = value(root, 0);
    if (read) skip_blanks();
    if (!read || p_ != end_) {
      release_polled(std::move(root));
      return std::nullopt;
    }
    finished_ = true;
    return root;
  }

  // The text as a list, each item's tree handed to `item` and released before the next is read.
  bool read_items(bool (*item)(void*, Value&), void* context) {
    skip_blanks();
    if (!take('[')) return false;
    skip_blanks();
    if (!take(']')) {
      for (;;) {
        skip_blanks();
        Value tree;
        // Depth 1: the items of the list `read` would have opened.
        if (!value(tree, 1) || !item(context, tree)) return false;
        skip_blanks();
        if (take(']')) break;
        if (!take(',')) return false;
      }
    }
    skip_blanks();
    finished_ = p_ == end_;
    return finished_;
  }

  // Whether the reading ended because the run was stopped.
  [[nodiscard]] bool stopped() const { return poll_.stopped(); }

  // Given up or stopped: the members of the objects being read, which hold most of what was read,
  // are freed in place, deepest first, asking as release_polled asks; once stopped, the rest goes
  // apart. Nothing here allocates (a failure to allocate in a destructor would end the process).
  ~PlainJsonReader() {
    if (finished_) return;
    StopPoll poll(&stopped_while_freeing);
    for (auto gathered = members_.rbegin(); gathered != members_.rend(); ++gathered) {
      if (!drain(*gathered, poll)) {
        release_apart(std::move(members_));
        return;
      }
    }
  }
  PlainJsonReader(const PlainJsonReader&) = delete;
  PlainJsonReader& operator=(const PlainJsonReader&) = delete;

 private:
  static constexpr int kMaxDepth = 128;  // the event reader's limit

  // Byte classes, one lookup per byte of the indentation and texts that make up most of a file:
  // the blanks between tokens, and the bytes a string holds as they are.
  static constexpr std::array<bool, 256> kBlank = [] {
    std::array<bool, 256> table{};
    table[' '] = table['\n'] = table['\r'] = table['\t'] = true;
    return table;
  }();
  static constexpr std::array<bool, 256> kPlainText = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
  }();

  void skip_blanks() {
    while (p_ != end_ && kBlank[static_cast<unsigned char>(*p_)]) ++p_;
  }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool value(Value& out, int depth) {
    if (p_ == end_ || !poll_.proceed()) return false;
    switch (*p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': out.kind = Kind::String; return string(out.text);
      case 't': out = Value::of(true); return literal("true");
      case 'f': out = Value::of(false); return literal("false");
      case 'n': return literal("null");
      default: return number(out);
    }
  }

  bool object(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out.kind = Kind::Object;
    skip_blanks();
    if (take('}')) return true;
    // Members are gathered on a list kept per depth and then moved out in one allocation.
    std::vector<Member>& gathered = members_[static_cast<std::size_t>(depth) - 1];
    gathered.clear();
    for (;;) {
      skip_blanks();
      Member& m = gathered.emplace_back();
      if (p_ == end_ || *p_ != '"' || !string(m.key)) return false;
      skip_blanks();
      if (!take(':')) return false;
      skip_blanks();
      if (!value(m.value, depth)) return false;
      skip_blanks();
      if (take('}')) break;
      if (!take(',')) return false;
    }
    out.members.assign(std::make_move_iterator(gathered.begin()),
                       std::make_move_iterator(gathered.end()));
    return true;
  }

  bool array(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out.kind = Kind::Array;
    skip_blanks();
    if (take(']')) return true;
    for (;;) {
      skip_blanks();
      if (!value(out.items.emplace_back(), depth)) return false;
      skip_blanks();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  // After the opening quote has been seen.
  bool string(std::string& out) {
    ++p_;
    for (;;) {
      const char* start = p_;
      while (p_ != end_ && kPlainText[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(start, p_);
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\' || ++p_ == end_) return false;
      switch (*p_++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
      }
    }
  }

  // The JSON number grammar, then the event reader's types: an integer as a signed or unsigned
  // 64-bit number where it fits, any other number as a double.
  bool number(Value& out) {
    const char* start = p_;
    const auto digits = [&] {
      const char* first = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ != first;
    };
    const bool negative = take('-');
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (take('.')) {
      integral = false;
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integral = false;
      if (!take('+')) (void)take('-');
      if (!digits()) return false;
    }
    if (integral && negative) {
      std::int64_t i = 0;
      if (std::from_chars(start, p_, i).ec == std::errc()) {
        out = Value::of(i);
        return true;
      }
    } else if (integral) {
      std::uint64_t u = 0;
      if (std::from_chars(start, p_, u).ec == std::errc()) {
        out = Value::of(u);
        return true;
      }
    }
    double x = 0.0;
    if (std::from_chars(start, p_, x).ec != std::errc()) return false;
    out = Value::of(x);
    return true;
  }

  const char* p_;
  const char* end_;
  bool finished_ = false;
  std::vector<std::vector<Member>> members_;  // by depth, never resized while reading
  StopPoll poll_;
};

template <class Json>
Json to_json_impl(const Value& v) {
  switch (v.kind) {
    case Kind::Bool: return Json(v.boolean);
    case Kind::Int: return Json(v.integer);
    case Kind::UInt: return Json(v.unsigned_integer);
    case Kind::Float: return std::isfinite(v.number) ? Json(v.number) : Json(nullptr);
    case Kind::String: return Json(v.text);
    case Kind::Array: {
      Json out = Json::array();
      for (const Value& item : v.items) out.push_back(to_json_impl<Json>(item));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      for (const Member& m : v.members) out[m.key] = to_json_impl<Json>(m.value);
      return out;
    }
    default: return Json(nullptr);
  }
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void write_text(const Value& v, int depth, std::string& out) {
  auto indent = [&](int d) { out.append(static_cast<std::size_t>(2 * d), ' '); };
  switch (v.kind) {
    case Kind::Bool: out += v.boolean ? "true" : "false"; return;
    case Kind::Int: out += std::to_string(v.integer); return;
    case Kind::UInt: out += std::to_string(v.unsigned_integer); return;
    case Kind::Float: out += std::isfinite(v.number) ? json_number(v.number) : "null"; return;
    case Kind::String: out += json_string(v.text); return;
    case Kind::Array:
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        indent(depth + 1);
        write_text(v.items[i], depth + 1, out);
        out += i + 1 < v.items.size() ? ",\n" : "\n";
      }
      indent(depth);
      out += ']';
      return;
    case Kind::Object:
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        indent(depth + 1);
        out += json_string(v.members[i].key);
        out += ": ";
        write_text(v.members[i].value, depth + 1, out);
        out += i + 1 < v.members.size() ? ",\n" : "\n";
      }
      indent(depth);
      out += '}';
      return;
    default: out += "null"; return;
  }
}

bool json_value(Reader& r, const Value& v, nlohmann::json& out) {
  switch (v.kind) {
    case Kind::Null: out = nullptr; return true;
    case Kind::Bool: out = v.boolean; return true;
    case Kind::Int: out = v.integer; return true;
    case Kind::UInt: out = v.unsigned_integer; return true;
    case Kind::Float: out = v.number; return true;
    case Kind::String: out = v.text; return true;
    case Kind::Array:
      out = nlohmann::json::array();
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        PathScope scope(r, i);
        nlohmann::json item;
        if (!json_value(r, v.items[i], item)) return false;
        out.push_back(std::move(item));
      }
      return true;
    case Kind::Object:
      out = nlohmann::json::object();
      for (const Member& m : v.members) {
        if (!m.key_is_text) {
          PathScope scope(r, "?");
          return r.fail(
              fmt::format("unexpected type: '{}' object is not an instance of 'str'", m.key),
              ErrorClass::TypeError);
        }
        PathScope scope(r, m.key);
        nlohmann::json item;
        if (!json_value(r, m.value, item)) return false;
        out[m.key] = std::move(item);
      }
      return true;
    case Kind::Missing: return missing(r, v);
    case Kind::Opaque:
      return r.fail(fmt::format("unsupported type {}", v.type_name), ErrorClass::TypeError);
  }
  return false;
}

// The event reader's failure for `text`, or nothing when it reads a whole value.
std::optional<std::string> event_reader_failure(std::string_view text, TreeBuilder& builder) {
  if (nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return std::move(builder.error_);
}

// The event reader takes a NUL byte for the end of the text. A value it has read whole holds no
// NUL (neither a blank nor allowed raw in a text), so a NUL in `text` follows the top value and is
// trailing input. Its failure is the reader's own for a stray control byte there: the reader is
// shown SOH in the NUL's place, which it lexes and counts alike, and the quoted byte is mended.
std::optional<std::string> trailing_nul_failure(std::string_view text, TreeBuilder& builder) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  std::string stand_in(text.substr(0, nul));
  stand_in += '\x01';
  std::string failure = event_reader_failure(stand_in, builder).value_or("trailing input");
  if (const std::size_t at = failure.rfind("<U+0001>"); at != std::string::npos) {
    failure.replace(at, 8, "<U+0000>");
  }
  return failure;
}

}  // namespace

std::expected<Value, Error> parse_json(std::string_view text) {
  // A stopped run ends the reading with the interruption, whichever reader saw the stop.
  const auto stopped = [] {
    Reader r(Origin::Json);
    r.fail(KXError::interrupted());
    return std::unexpected(r.take_error());
  };
  {
    // Gone before the event reader starts, with what it read of a text it gave up on.
    PlainJsonReader plain(text);
    if (auto tree = plain.read()) return std::move(*tree);
    if (plain.stopped()) return stopped();
  }
  TreeBuilder builder;
  std::optional<std::string> failure = event_reader_failure(text, builder);
  if (builder.poll_.stopped()) {
    release_apart(std::move(builder.root));
    return stopped();
  }
  if (!failure) {
    TreeBuilder stand_in;
    failure = trailing_nul_failure(text, stand_in);
    if (stand_in.poll_.stopped()) {
      release_apart(std::move(builder.root));
      release_apart(std::move(stand_in.root));
      return stopped();
    }
    release_polled(std::move(stand_in.root));
  }
  if (failure) {
    release_polled(std::move(builder.root));
    // A stop heard while freeing ends the reading as one heard while reading does.
    if (interrupt_requested()) return stopped();
    return std::unexpected(Error{ErrorClass::Exception, *failure, ".", {}, nullptr, false});
  }
  return std::move(builder.root);
}

void release_polled(Value&& tree) {
  Value held = std::move(tree);
  StopPoll poll(&stopped_while_freeing);
  if (!drain(held, poll)) release_apart(std::move(held));
}

namespace detail {

bool read_plain_json_items(std::string_view text, bool (*item)(void*, Value&), void* context) {
  return PlainJsonReader(text).read_items(item, context);
}

}  // namespace detail

Value from_json(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean: return Value::of(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value::of(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return Value::of(json.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return Value::of(json.get<double>());
    case nlohmann::json::value_t::string: return Value::of(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      Value out = Value::array();
      for (const auto& item : json) out.items.push_back(from_json(item));
      return out;
    }
    case nlohmann::json::value_t::object: {
      Value out = Value::object();
      for (const auto& [k, item] : json.items()) out.add(k, from_json(item));
      return out;
    }
    default: return Value::null();
  }
}

nlohmann::ordered_json to_json(const Value& v) { return to_json_impl<nlohmann::ordered_json>(v); }

nlohmann::json to_sorted_json(const Value& v) { return to_json_impl<nlohmann::json>(v); }

std::string to_json_text(const Value& v) {
  std::string out;
  write_text(v, 0, out);
  return out;
}

std::expected<nlohmann::json, Error> read_json_value(const Value& v, Origin origin) {
  Reader r(origin);
  nlohmann::json out;
  if (!json_value(r, v, out)) return std::unexpected(r.take_error());
  return out;
}

}  // namespace kestrix::utils::record
