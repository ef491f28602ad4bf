// Call-schedule entries: their check and record form.
#include "instruments/fixedincome/callschedule.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "utils/format.hpp"

namespace kestrix::instruments {

// The window check runs first, so an out-of-order window is reported even when the strike is also
// bad; a window that ends on its own start date passes.
utils::Result<void> CallScheduleEntry::validate() const {
  // With no end date there is nothing to compare, so a single-date call always passes this check.
  if (end_date && *end_date < start_date) {
    return std::unexpected(
        utils::KXError::invalid_value("Bond call window end date must not precede its start date"));
  }
  // Written as !(strike > 0.0) so that zero, negatives and NaN all fail; std::isfinite also turns
  // away infinities.
  if (!std::isfinite(strike) || !(strike > 0.0)) {
    return std::unexpected(utils::KXError::invalid_value(fmt::format(
        "Bond call strike must be finite and positive, got {}", utils::display(strike))));
  }
  return {};
}

namespace detail {
// The entry under its canonical key names, read by the generic record reader once "date" has
// been renamed "start_date".
struct CallScheduleFields {
  time::Date start_date;
  std::optional<time::Date> end_date;
  double strike = 0.0;
};
}  // namespace detail

}  // namespace kestrix::instruments

template <>
struct kestrix::utils::record::RecordTraits<kestrix::instruments::detail::CallScheduleFields> {
  using R = kestrix::instruments::detail::CallScheduleFields;
  static constexpr std::string_view name = "CallScheduleEntry";
  // Unknown keys are refused here too, but read() below has already rejected any text key outside
  // kNames before it hands the value over.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{field("start_date", &R::start_date), field("end_date", &R::end_date),
                 field("strike", &R::strike)};
};

namespace kestrix::utils::record {

bool Codec<instruments::CallScheduleEntry>::read(Reader& r, const Value& v,
                                                 instruments::CallScheduleEntry& out) {
  // Every key read() accepts: the three canonical names plus the alias "date". The same list is
  // offered in the unknown-field error.
  static constexpr std::array<std::string_view, 4> kNames{"date", "start_date", "end_date",
                                                          "strike"};
  // Works on a copy, so the alias can be renamed without touching the caller's value.
  Value renamed = v;
  // Non-objects pass through untouched, so the generic reader reports their kind error itself.
  if (renamed.kind == Kind::Object) {
    for (Member& m : renamed.members) {
      // Non-text keys are left for the generic reader to judge.
      if (!m.key_is_text) continue;
      bool known = false;
      for (std::string_view name : kNames) known = known || m.key == name;
      if (!known) {
        // The scope puts the offending key into the path of the reported error.
        PathScope scope(r, m.key);
        return detail::unknown_field(r, m.key, kNames);
      }
      // Given both ways, the second reads as a repeated "start_date".
      if (m.key == "date") m.key = "start_date";
    }
  }
  // Presence and type rules come from RecordTraits of the field struct. validate() is not called,
  // so an entry read here may still have an inverted window or a bad strike.
  instruments::detail::CallScheduleFields fields;
  if (!Codec<instruments::detail::CallScheduleFields>::read(r, renamed, fields)) return false;
  out = {fields.start_date, fields.end_date, fields.strike};
  return true;
}

// Always writes "start_date" and never the "date" alias, so the written record reads back on the
// canonical path.
Value Codec<instruments::CallScheduleEntry>::write(const instruments::CallScheduleEntry& entry) {
  return Codec<instruments::detail::CallScheduleFields>::write(
      {entry.start_date, entry.end_date, entry.strike});
}

}  // namespace kestrix::utils::record
