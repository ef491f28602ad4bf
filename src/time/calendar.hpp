// The business-day calendar passed around the library: one of nineteen kinds, a market where
// the kind has several, and the holidays the user added or removed. It tests business days,
// adjusts dates by a convention, advances them by business days or periods, counts business
// days and lists holidays.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::time {

namespace calendars::jointcalendar {
class JointCalendar;
}

using calendars::CalendarKind;

class Calendar {
 public:
  using HolidaySet = std::unordered_set<Date>;

  // NullCalendar: every day a business day.
  Calendar() noexcept;

  // A calendar of one country kind (or NullCalendar, WeekendsOnly, TARGET), with empty
  // user-edited sets. Kinds whose rules are not written yet are refused at compile time.
  template <class K>
    requires(K::kBuilt&& K::kKind != CalendarKind::JointCalendar)
  Calendar(const K& k)
  noexcept  // NOLINT(google-explicit-constructor): a kind is a calendar
      : Calendar(K::kKind, market_of(k)) {}
  Calendar(calendars::jointcalendar::JointCalendar joint);

  Calendar(const Calendar& other);
  Calendar(Calendar&&) noexcept;
  Calendar& operator=(const Calendar& other);
  Calendar& operator=(Calendar&&) noexcept;
  ~Calendar();

  // A calendar of a kind and a market index (the position in the kind's Market enumeration),
  // with empty user-edited sets. Fails for JointCalendar (it needs members), for a market the
  // kind does not have (InvalidValueErr) and for a kind whose rules are not written yet
  // (NotImplementedErr).
  [[nodiscard]] static utils::Result<Calendar> from_kind(CalendarKind kind,
                                                         std::uint8_t market = 0);

  // Parses a calendar name ("TARGET", "UnitedStates(Sofr)", "JointCalendar(JoinHolidays,...)"),
  // ASCII letter case ignored; the result has empty user-edited sets.
  [[nodiscard]] static utils::Result<Calendar> try_from(std::string_view name);

  [[nodiscard]] CalendarKind kind() const noexcept { return kind_; }
  // The market's index in the kind's Market enumeration (0 for kinds without one).
  [[nodiscard]] std::uint8_t market() const noexcept { return market_; }
  // The members and rule, for a JointCalendar; null for every other kind.
  [[nodiscard]] const calendars::jointcalendar::JointCalendar* joint() const noexcept {
    return joint_.get();
  }

  // The written name, which try_from reads back; also the record form.
  [[nodiscard]] std::string impl_name() const;
  [[nodiscard]] std::string serialize() const { return impl_name(); }

  // The kind's own rule, without the user-edited sets.
  [[nodiscard]] bool impl_is_business_day(Date d) const;
  // Added holidays first, then removed holidays, then the kind's rule.
  [[nodiscard]] bool is_business_day(Date d) const {
    if (!added_.empty() && added_.contains(d)) return false;
    if (!removed_.empty() && removed_.contains(d)) return true;
    if (kind_ == CalendarKind::NullCalendar) return true;
    return impl_is_business_day(d);
  }
  [[nodiscard]] bool is_weekend(Weekday w) const noexcept;

  // The later call wins: a date is never in both sets.
  void add_holiday(Date d);
  void remove_holiday(Date d);
  [[nodiscard]] HolidaySet added_holidays() const { return added_; }
  [[nodiscard]] HolidaySet removed_holidays() const { return removed_; }

  // Holidays from `from` to `to`, both included, ascending; Saturdays and Sundays only with
  // include_weekends (a joint calendar asks its own weekend test instead). A range of more
  // than 1000 years is refused (invalid_value), as the list walks every date of it.
  [[nodiscard]] utils::Result<std::vector<Date>> holiday_list(Date from, Date to,
                                                              bool include_weekends) const;
  // Business days from `from` to `to`, both included, ascending; the same range limit.
  [[nodiscard]] utils::Result<std::vector<Date>> business_day_list(Date from, Date to) const;

  // Whether the next business day after d lies in another month.
  [[nodiscard]] bool is_end_of_month(Date d) const;
  // Business days between the two dates; negative when `to` is before `from`. A long count ends
  // early, with a meaningless result, once the caller's run is stopped (utils/interrupt.hpp).
  [[nodiscard]] std::int64_t business_days_between(Date from, Date to, bool include_first,
                                                   bool include_last) const;
  // Moves d onto a business day; d must not be the empty date (a caller fault).
  [[nodiscard]] Date adjust(Date d, BusinessDayConvention convention) const;
  // Moves d by n business days, or by n weeks, months or years and then onto a business day. A
  // long move by business days fails with Interrupted once the caller's run is stopped.
  [[nodiscard]] utils::Result<Date> advance(Date d, std::int32_t n, TimeUnit unit,
                                            BusinessDayConvention convention,
                                            bool end_of_month) const;

  // Same kind, market, members, rule and user-edited sets.
  friend bool operator==(const Calendar& a, const Calendar& b);

 private:
  Calendar(CalendarKind kind, std::uint8_t market) noexcept;
  template <class K>
  static constexpr std::uint8_t market_of(const K& k) noexcept {
    if constexpr (requires { k.market_index(); }) {
      return k.market_index();
    } else {
      return 0;
    }
  }

  [[nodiscard]] Date following(Date d) const;
  [[nodiscard]] Date preceding(Date d) const;
  [[nodiscard]] Date last_business_day_of_month(Date d) const;

  CalendarKind kind_ = CalendarKind::NullCalendar;
  std::uint8_t market_ = 0;
  HolidaySet added_;
  HolidaySet removed_;
  std::unique_ptr<calendars::jointcalendar::JointCalendar> joint_;
};

static_assert(calendars::traits::ImplCalendar<Calendar>);
static_assert(calendars::traits::IsCalendar<Calendar>);

}  // namespace kestrix::time

// Record form: the written name as a text value; read back through the name parser, so the
// user-edited sets are not part of it.
template <>
struct kestrix::utils::record::Codec<kestrix::time::Calendar> {
  static bool read(Reader& r, const Value& v, kestrix::time::Calendar& out);
  static Value write(const kestrix::time::Calendar& c) { return Value::of(c.serialize()); }
};
