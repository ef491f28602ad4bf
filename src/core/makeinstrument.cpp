// What every instrument maker shares: the texts of its common checks.
#include "core/makeinstrument.hpp"

#include <fmt/format.h>

namespace kestrix::core {

// The maker name is put at the start of the message, so a maker passes its own display name.
utils::KXError unresolved_tenors(std::string_view maker_name) {
  return utils::KXError::unresolved_product(
      fmt::format("{} has unresolved date tenors. Supply the corresponding absolute dates or call "
                  "maker.build_using(&context)",
                  maker_name));
}

utils::KXError empty_dates(std::string_view maker_name) {
  return utils::KXError::invalid_value(fmt::format("{} dates must not be empty", maker_name));
}

namespace detail {

// The error that resolve_date returns when both a date and a tenor are given.
utils::KXError date_and_tenor(std::string_view name) {
  return utils::KXError::invalid_value(
      fmt::format("Supply a date or a tenor for {}, not both", name));
}

// The error that resolve_date returns when the given date is the empty date.
utils::KXError empty_date(std::string_view name) {
  return utils::KXError::invalid_value(fmt::format("{} must not be empty", name));
}

}  // namespace detail

}  // namespace kestrix::core
