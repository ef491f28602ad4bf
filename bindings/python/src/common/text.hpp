// The UTF-8 form of a Python str, for the converters that read texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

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

}  // namespace kestrix::bindings::common
