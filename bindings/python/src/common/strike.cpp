// The strike converter.
#include "common/strike.hpp"

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "utils/ascii.hpp"

namespace kestrix::bindings::common::conversion {

namespace nb = nanobind;

::kestrix::volatility::Strike extract_strike(nb::handle object) {
  PyObject* o = object.ptr();
  nb::object cause;
  if (!PyUnicode_Check(o) && !PyDict_Check(o)) {
    // Anything that converts to a float is an absolute strike.
    if (const std::optional<double> x = binding::number(object, cause))
      return ::kestrix::volatility::Strike::absolute(*x);
  }
  if (PyUnicode_Check(o)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    // A text that has no UTF-8 form (a lone surrogate) is no strike word either; running out of
    // memory while making the form is MemoryError.
    if (!text) errors::clear_exception();
    if (text && utils::equals_ignoring_ascii_case(
                    std::string_view(text, static_cast<std::size_t>(size)), "ATM")) {
      return ::kestrix::volatility::Strike::atm();
    }
  }
  if (PyDict_Check(o)) return from_py<::kestrix::volatility::Strike>(object, "strike");
  errors::raise(errors::caused_by(
      errors::invalid_type(object, "float, 'ATM', or native tagged dict", "strike"), cause));
}

nb::object strike_to_python(const ::kestrix::volatility::Strike& strike) {
  return to_python(utils::record::write(strike));
}

}  // namespace kestrix::bindings::common::conversion
