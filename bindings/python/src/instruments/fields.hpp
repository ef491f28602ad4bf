// How a product row reads a record member from a constructor argument and shows it as a
// property, by the member's type. A row names a reader or getter of its own only where a field
// differs from these.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/instrument_enums.hpp"
#include "common/market_enums.hpp"
#include "common/option_enums.hpp"
#include "common/strike.hpp"
#include "common/text.hpp"
#include "common/time_enums.hpp"
#include "time/calendar_binding.hpp"
#include "time/types.hpp"

namespace kestrix::bindings::pricing::products::fields {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace enums = common::enums;

// The text argument every product names itself by (and any other text argument).
inline std::string text(nb::handle object, const char* argument) {
  // PyUnicode_Check also accepts str subclasses. Bytes, None or numbers raise TypeError, with the
  // argument's name quoted in the message.
  if (!PyUnicode_Check(object.ptr())) {
    const std::string message = std::string("argument '") + argument + "': expected str";
    common::binding::raise_type_error(message.c_str());
  }
  // Only reached for str objects, which are converted to a UTF-8 std::string.
  return common::utf8(object);
}

// An empty tag type used for overload dispatch. It lets each value overload be chosen by the
// member type, since C++ cannot overload on return type alone.
template <class T>
using Tag = std::type_identity<T>;

// Only the text, float and bool readers pass the argument name on. The other readers ignore it, so
// their error messages come from the conversion functions themselves.
inline std::string value(Tag<std::string>, nb::handle v, const char* name) { return text(v, name); }
inline double value(Tag<double>, nb::handle v, const char* name) {
  return common::binding::extract_float(v, name);
}
inline bool value(Tag<bool>, nb::handle v, const char* name) {
  return common::binding::extract_bool(v, name);
}
inline ::kestrix::time::Date value(Tag<::kestrix::time::Date>, nb::handle v, const char*) {
  return conversion::extract_date(v);
}
inline currencies::Currency value(Tag<currencies::Currency>, nb::handle v, const char*) {
  return conversion::extract_currency(v);
}
inline indices::MarketIndex value(Tag<indices::MarketIndex>, nb::handle v, const char*) {
  return conversion::extract_market_index(v);
}
inline ::kestrix::time::Frequency value(Tag<::kestrix::time::Frequency>, nb::handle v,
                                        const char*) {
  return conversion::extract_frequency(v);
}
inline ::kestrix::time::DayCounter value(Tag<::kestrix::time::DayCounter>, nb::handle v,
                                         const char*) {
  return conversion::extract_day_counter(v);
}
inline rates::Compounding value(Tag<rates::Compounding>, nb::handle v, const char*) {
  return conversion::extract_compounding(v);
}
inline ::kestrix::time::BusinessDayConvention value(Tag<::kestrix::time::BusinessDayConvention>,
                                                    nb::handle v, const char*) {
  return conversion::extract_business_day_convention(v);
}
inline ::kestrix::time::DateGenerationRule value(Tag<::kestrix::time::DateGenerationRule>,
                                                 nb::handle v, const char*) {
  return conversion::extract_date_generation_rule(v);
}
inline ::kestrix::time::Calendar value(Tag<::kestrix::time::Calendar>, nb::handle v, const char*) {
  return conversion::extract_calendar(v);
}
inline ::kestrix::instruments::PaymentStructure value(Tag<::kestrix::instruments::PaymentStructure>,
                                                      nb::handle v, const char*) {
  return conversion::extract_payment_structure(v);
}
inline ::kestrix::instruments::CapFloorType value(Tag<::kestrix::instruments::CapFloorType>,
                                                  nb::handle v, const char*) {
  return conversion::extract_cap_floor_type(v);
}
inline ::kestrix::instruments::CapletFloorletType value(
    Tag<::kestrix::instruments::CapletFloorletType>, nb::handle v, const char*) {
  return conversion::extract_caplet_floorlet_type(v);
}
inline ::kestrix::instruments::OptionType value(Tag<::kestrix::instruments::OptionType>,
                                                nb::handle v, const char*) {
  return conversion::extract_option_type(v);
}
inline ::kestrix::instruments::SwaptionType value(Tag<::kestrix::instruments::SwaptionType>,
                                                  nb::handle v, const char*) {
  return conversion::extract_swaption_type(v);
}
inline ::kestrix::volatility::Strike value(Tag<::kestrix::volatility::Strike>, nb::handle v,
                                           const char*) {
  return conversion::extract_strike(v);
}

// Stores the argument into a member; an optional member holds the value read.
template <class T>
void read(T& target, nb::handle v, const char* name) requires requires {
  value(Tag<T>{}, v, name);
}
{ target = value(Tag<T>{}, v, name); }
// Chosen over the plain overload for optional members. It always engages the optional with a value
// read for T and has no None branch of its own.
template <class T>
void read(std::optional<T>& target, nb::handle v, const char* name) requires requires {
  value(Tag<T>{}, v, name);
}
{ target = value(Tag<T>{}, v, name); }

// The Python form of a member, as the product's property returns it.
// The text up to its first NUL, as the property has always shown it.
inline nb::object object(const std::string& v) { return common::errors::py_text(v.c_str()); }
inline nb::object object(double v) { return nb::float_(v); }
inline nb::object object(bool v) { return nb::bool_(v); }
// Dates and calendars both go through time::to_python. Enum-like members are wrapped by
// enums::to_python under their Python enum type.
inline nb::object object(::kestrix::time::Date v) { return time::to_python(v); }
inline nb::object object(const ::kestrix::time::Calendar& v) { return time::to_python(v); }
inline nb::object object(const currencies::Currency& v) {
  return enums::to_python<enums::Currency>(v);
}
// Market indices and strikes have dedicated converters rather than the enum wrapper.
inline nb::object object(const indices::MarketIndex& v) {
  return conversion::market_index_to_python(v);
}
inline nb::object object(::kestrix::time::Frequency v) {
  return enums::to_python<enums::Frequency>(v);
}
inline nb::object object(::kestrix::time::DayCounter v) {
  return enums::to_python<enums::DayCounter>(v);
}
inline nb::object object(rates::Compounding v) { return enums::to_python<enums::Compounding>(v); }
inline nb::object object(::kestrix::time::BusinessDayConvention v) {
  return enums::to_python<enums::BusinessDayConvention>(v);
}
inline nb::object object(::kestrix::time::DateGenerationRule v) {
  return enums::to_python<enums::DateGenerationRule>(v);
}
inline nb::object object(::kestrix::instruments::PaymentStructure v) {
  return enums::to_python<enums::PaymentStructure>(v);
}
inline nb::object object(::kestrix::instruments::CapFloorType v) {
  return enums::to_python<enums::CapFloorType>(v);
}
inline nb::object object(::kestrix::instruments::CapletFloorletType v) {
  return enums::to_python<enums::CapletFloorletType>(v);
}
inline nb::object object(::kestrix::instruments::OptionType v) {
  return enums::to_python<enums::OptionType>(v);
}
inline nb::object object(::kestrix::instruments::SwaptionType v) {
  return enums::to_python<enums::SwaptionType>(v);
}
inline nb::object object(const ::kestrix::volatility::Strike& v) {
  return conversion::strike_to_python(v);
}
template <class T>
nb::object object(const std::optional<T>& v) requires requires(const T& x) {
  object(x);
}
{ return v ? object(*v) : nb::none(); }

}  // namespace kestrix::bindings::pricing::products::fields
