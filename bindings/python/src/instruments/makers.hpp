// kestrix.MakeInstrument: a product class with a dict of its keyword arguments in which
// contractual dates may still be tenors, resolved against a pricing context when built; and the
// registration of the named makers (MakeSwap, MakeLoan, ...) built on it in Python.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::bindings::makers {

namespace nb = nanobind;
// The core's dates, not the bindings' Python date types, wherever this header is read.
namespace time = ::kestrix::time;

inline constexpr const char* kFullName = "kestrix::instruments::makers::MakeInstrument";

// One contractual date of a product: given as `date_key` or as `tenor_key`, a tenor counting from
// `anchor` ("reference" or the date key of an earlier entry).
struct DateField {
  std::string_view date_key;
  std::string_view tenor_key;
  std::string_view anchor;
  bool optional;
};

// The dates of a product, in order of dependence.
std::span<const DateField> date_fields(std::string_view product_name);

// A new plain dict with the same keys, each value copied by `copy_value`.
nb::dict copy_parameters(nb::handle parameters);
// Dicts, lists and tuples (and their subclasses) copied deeply into plain containers; any other
// value shared.
nb::object copy_value(nb::handle value);

// An explicit date as given (the empty date refused), or the anchor advanced by the tenor.
utils::Result<time::Date> resolve_date(const std::optional<time::Date>& date,
                                       const std::optional<time::Period>& tenor, time::Date anchor,
                                       std::string_view date_key, const time::Calendar& calendar,
                                       time::BusinessDayConvention convention, bool end_of_month);

struct MakeInstrument {
  common::binding::Binding binding;
  std::string product_name;
  nb::object product_type;
  nb::dict parameters;

  // Texts naming what is still open: tenors, tenor lists and a loan's first observation.
  [[nodiscard]] nb::list unresolved_inputs() const;
  // A fresh copy of the parameters with every tenor turned into a date counted on the context.
  // `maker_class` names the maker's own parameters where they are refused.
  [[nodiscard]] nb::dict resolve_parameters(nb::handle context, nb::handle maker_class) const;
  // The product made from final parameters.
  [[nodiscard]] nb::object make_product(nb::dict parameters) const;
};

inline int gc_visit(const MakeInstrument& maker, visitproc visit, void* arg) {
  Py_VISIT(maker.product_type.ptr());
  Py_VISIT(maker.parameters.ptr());
  return 0;
}
inline void gc_clear(MakeInstrument& maker) {
  maker.product_type.reset();
  maker.parameters.reset();
}

// Adds kestrix.MakeInstrument to the module and runs the named makers' source in its namespace.
// (`register` itself is a reserved word.)
void register_makers(nb::module_ module);

}  // namespace kestrix::bindings::makers
