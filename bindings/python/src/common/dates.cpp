// Readers of Python dates and periods.
#include "common/dates.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "time/types.hpp"

namespace kestrix::bindings::common::conversion {

namespace {

void keep_first(nb::object& cause, nb::object taken) {
  if (!cause.is_valid()) cause = std::move(taken);
}

std::optional<std::string_view> text_of(nb::handle object) {
  if (!PyUnicode_Check(object.ptr())) return std::nullopt;
  return utf8_view(object);
}

// Reads an attribute as an integer in [lo, hi]; any failure reads as false, but for one that
// passes through (errors::clear_exception): the attribute and __index__ are the caller's code.
// What that code raised, other than the absence of the attribute, is handed to `cause` when it
// holds none yet.
bool integer_attribute(nb::handle object, const char* name, long long lo, long long hi,
                       long long& out, nb::object& cause) {
  nb::object value;
  const int found = errors::lookup_attribute(object, errors::py_text(name), value);
  if (found <= 0) {
    if (found < 0) keep_first(cause, errors::hook_exception());
    return false;
  }
  bool ok = false;
  // Integers with __index__ (NumPy's) read like Python ints; floats and texts have none.
  PyObject* integer = (PyLong_Check(value.ptr()) || PyIndex_Check(value.ptr()))
                          ? PyNumber_Index(value.ptr())
                          : nullptr;
  if (integer) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(integer, &overflow);
    if (PyErr_Occurred()) PyErr_Clear();
    ok = overflow == 0 && v >= lo && v <= hi;
    out = v;
    Py_DECREF(integer);
  } else {
    keep_first(cause, errors::hook_exception());
  }
  return ok;
}

}  // namespace

::kestrix::time::Date extract_date(nb::handle object) {
  if (nb::isinstance<time::Date>(object)) {
    // A Date object that was never constructed (Date.__new__ alone) holds no date.
    if (!nb::inst_ready(object)) {
      errors::raise(errors::invalid_type(object, "Date, 'YYYY-MM-DD' string or datetime.date"));
    }
    return nb::cast<const time::Date&>(object).value;
  }
  if (auto text = text_of(object)) return errors::unwrap(time::parse_date(*text, "%Y-%m-%d"));
  long long year = 0, month = 0, day = 0;
  nb::object cause;
  // All three attributes are read whatever happens to the first ones.
  const bool y_ok = integer_attribute(object, "year", INT32_MIN, INT32_MAX, year, cause);
  const bool m_ok = integer_attribute(object, "month", 0, UINT32_MAX, month, cause);
  const bool d_ok = integer_attribute(object, "day", 0, UINT32_MAX, day, cause);
  if (!(y_ok && m_ok && d_ok)) {
    errors::raise(errors::caused_by(
        errors::invalid_type(object, "Date, 'YYYY-MM-DD' string or datetime.date"), cause));
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", year, month, day);
  return errors::unwrap(time::parse_date(buffer, "%Y-%m-%d"));
}

utils::Result<::kestrix::time::Period> parse_str_enum_period(std::string_view text) {
  auto period = ::kestrix::time::Period::from_str(text);
  if (period) return *period;
  std::string message = "invalid period '";
  message += text;
  message += "': ";
  message += period.error().to_string();
  return std::unexpected(utils::KXError::parsing(std::move(message)));
}

::kestrix::time::Period extract_period(nb::handle object) {
  if (nb::isinstance<time::Period>(object)) {
    if (!nb::inst_ready(object))
      errors::raise(errors::invalid_type(object, "Period or string like '5Y'"));
    return nb::cast<const time::Period&>(object).value;
  }
  if (auto text = text_of(object)) return errors::unwrap(parse_str_enum_period(*text));
  errors::raise(errors::invalid_type(object, "Period or string like '5Y'"));
}

}  // namespace kestrix::bindings::common::conversion
