// The shared text forms of numbers and records used by messages and debug texts.
//
//   display(x): plain decimal, shortest text that reads back to x, never an exponent,
//               integers without a fraction: 1 -> "1", 0.05 -> "0.05", 1e16 -> "10000000000000000",
//               NaN -> "NaN", infinities -> "inf" / "-inf".
//   debug(x):   shortest round-trip text with at least one fraction digit: 1 -> "1.0"; exponent
//   form
//               "1e-7", "1.5e16" when x is not 0 and |x| < 1e-4 or |x| >= 1e16.
//
// Record debug texts:
//   DebugStruct("Period").field("length", "3").field("units", "Months").finish()
//       -> "Period { length: 3, units: Months }"
//   debug_tuple("Const", {"0.05"}) -> "Const(0.05)";  debug_option(opt, fn) -> "Some(...)" /
//   "None"; debug_str("a\"b") -> "\"a\\\"b\"" (a quoted text with backslash escapes).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::utils {

[[nodiscard]] std::string display(double x);
[[nodiscard]] std::string debug(double x);
// The number form of JSON text and of the JSON reader's value descriptions: shortest round-trip
// digits, ".0" on integers up to 1e16, plain decimals down to 1e-5, otherwise "1e-7" / "1.5e16".
// Only for finite x.
[[nodiscard]] std::string json_number(double x);

// A text between double quotes, with \", \\, \n, \r, \t and \u{..} escapes for other control bytes.
[[nodiscard]] std::string debug_str(std::string_view text);

// "Name(a, b)"; a tuple with no items is the name alone.
[[nodiscard]] std::string debug_tuple(std::string_view name,
                                      std::initializer_list<std::string_view> items);

// "Some(<inner>)" or "None", the inner text given by `show(value)`.
template <class T, class Show>
[[nodiscard]] std::string debug_option(const std::optional<T>& value, Show&& show) {
  if (!value) return "None";
  return "Some(" + std::string(show(*value)) + ")";
}

// Builds "Name { a: x, b: y }"; a struct without fields is the name alone.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : text_(name) {}
  DebugStruct& field(std::string_view name, std::string_view value_text);
  [[nodiscard]] std::string finish() const;

 private:
  std::string text_;
  bool has_fields_ = false;
};

}  // namespace kestrix::utils
