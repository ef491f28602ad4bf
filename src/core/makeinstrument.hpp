// What every instrument maker shares: the builder interface, the texts of its common checks and
// the resolution of a date given as a tenor.
//
// A maker is a record of optional inputs set by with_<input> operations; `build` reads it
// without changing it and checks, stopping at the first failure: unresolved tenors
// (`unresolved_tenors`), empty dates (`empty_dates`), required inputs by label (`required`),
// defaults, checks across inputs, then the legs through the leg builder.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

// A builder: `build()` gives the instrument or the first failure and leaves the maker unchanged.
template <class Maker>
concept MakeInstrument = requires(const Maker& maker) {
  {maker.build()};
  requires std::same_as<
      std::remove_cvref_t<decltype(maker.build())>,
      utils::Result<typename std::remove_cvref_t<decltype(maker.build())>::value_type>>;
};

// UnresolvedProductErr "{maker} has unresolved date tenors. Supply the corresponding absolute
// dates or call maker.build_using(&context)".
[[nodiscard]] utils::KXError unresolved_tenors(std::string_view maker_name);
// InvalidValueErr "{maker} dates must not be empty".
[[nodiscard]] utils::KXError empty_dates(std::string_view maker_name);

// The value of a present input, or ValueNotSetErr whose message is the label.
template <class T>
[[nodiscard]] utils::Result<T> required(const std::optional<T>& value, std::string_view label) {
  if (!value) return std::unexpected(utils::KXError::value_not_set(std::string(label)));
  return *value;
}

// True when a given date input is the empty date.
[[nodiscard]] inline bool is_empty_date(const std::optional<time::Date>& date) noexcept {
  return date && date->is_empty();
}

namespace detail {
[[nodiscard]] utils::KXError date_and_tenor(std::string_view name);
[[nodiscard]] utils::KXError empty_date(std::string_view name);
}  // namespace detail

// An absolute date unchanged (not moved to a business day); a tenor counted from the reference
// date by the calendar's advance. Both given: "Supply a date or a tenor for {}, not both" (tested
// before the empty date); only the empty date: "{} must not be empty"; neither: ValueNotSetErr
// with the name.
template <class Cal>
[[nodiscard]] utils::Result<time::Date> resolve_date(const std::optional<time::Date>& date,
                                                     const std::optional<time::Period>& tenor,
                                                     time::Date reference_date,
                                                     std::string_view name, const Cal& calendar,
                                                     time::BusinessDayConvention convention,
                                                     bool end_of_month) {
  if (date && tenor) return std::unexpected(detail::date_and_tenor(name));
  if (date) {
    if (date->is_empty()) return std::unexpected(detail::empty_date(name));
    return *date;
  }
  if (tenor)
    return calendar.advance(reference_date, tenor->length, tenor->units, convention, end_of_month);
  return std::unexpected(utils::KXError::value_not_set(std::string(name)));
}

}  // namespace kestrix::core
