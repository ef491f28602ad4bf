// The UTF-8 form of a Python str, for the converters that read texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string_view.h>

#include "common/errors.hpp"

namespace kestrix::bindings::common {

// The UTF-8 form of `text` (a str), valid while the str lives; a str without one (a lone
// surrogate) is refused with the module's invalid-value error. Making the form of a str that is
// not ASCII takes memory: running out is MemoryError.
inline std::string_view utf8_view(nanobind::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) {
    errors::clear_exception();
    errors::raise(errors::invalid_value("text is not valid UTF-8 (it holds a lone surrogate)"));
  }
  return {data, static_cast<std::size_t>(size)};
}

// A copy of the UTF-8 form of `text`.
inline std::string utf8(nanobind::handle text) { return std::string(utf8_view(text)); }

// nb::cast<std::string>(object), failing as it fails (the binding layer's cast error for what is
// no str or has no UTF-8 form), but with the copy made here, where running out of memory is
// MemoryError: the layer copies inside a conversion that may not throw, and a failed allocation
// there ends the process.
inline std::string cast_text(nanobind::handle object) {
  return std::string(nanobind::cast<std::string_view>(object));
}

}  // namespace kestrix::bindings::common
