// Readers and getters shared by the rows of the product classes.
#pragma once

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/instrument_enums.hpp"
#include "common/market_enums.hpp"
#include "common/time_enums.hpp"
#include "instruments/producttable.hpp"
#include "time/calendar_binding.hpp"
#include "time/types.hpp"

namespace kestrix::bindings::pricing::products::fields {

namespace conversion = common::conversion;
namespace enums = common::enums;

inline nb::object date(const ::kestrix::time::Date& d) {
  return ::kestrix::bindings::time::to_python(d);
}
inline nb::object number(double x) { return nb::float_(x); }
inline nb::object currency(const currencies::Currency& c) {
  return enums::to_python<enums::Currency>(c);
}
inline nb::object market_index(const indices::MarketIndex& i) {
  return conversion::market_index_to_python(i);
}
inline nb::object optional_market_index(const std::optional<indices::MarketIndex>& i) {
  return i ? conversion::market_index_to_python(*i) : nb::none();
}
inline nb::object day_counter(::kestrix::time::DayCounter d) {
  return enums::to_python<enums::DayCounter>(d);
}
inline nb::object compounding(rates::Compounding c) {
  return enums::to_python<enums::Compounding>(c);
}
inline nb::object frequency(::kestrix::time::Frequency f) {
  return enums::to_python<enums::Frequency>(f);
}
inline nb::object payment_structure(::kestrix::instruments::PaymentStructure p) {
  return enums::to_python<enums::PaymentStructure>(p);
}

template <class T, class Get>
nb::object optional(const std::optional<T>& x, Get get) {
  return x ? get(*x) : nb::none();
}
inline nb::object calendar(const ::kestrix::time::Calendar& c) {
  return ::kestrix::bindings::time::to_python(c);
}
inline nb::object business_day_convention(::kestrix::time::BusinessDayConvention b) {
  return enums::to_python<enums::BusinessDayConvention>(b);
}
inline nb::object date_generation_rule(::kestrix::time::DateGenerationRule r) {
  return enums::to_python<enums::DateGenerationRule>(r);
}
inline nb::object boolean(bool b) { return nb::bool_(b); }

}  // namespace kestrix::bindings::pricing::products::fields
