// The schedule builder: cuts an interval into coupon or observation periods by a tenor and a
// date-generation rule, with stubs, month-end handling and a regularity flag per period.
#pragma once

#include <vector>

#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::time {

struct Schedule {
  std::vector<Date> dates;
  // Entry i says whether the period from dates[i] to dates[i + 1] is a full tenor step.
  std::vector<bool> is_regular;
  Calendar calendar;
  Period tenor;
  Date first_date;
  Date next_to_last_date;
  bool end_of_month = false;
  BusinessDayConvention convention = BusinessDayConvention::Unadjusted;
  BusinessDayConvention termination_date_convention = BusinessDayConvention::Unadjusted;
  DateGenerationRule rule = DateGenerationRule::Backward;
};

class MakeSchedule {
 public:
  MakeSchedule(Date effective_date, Date termination_date) noexcept
      : effective_date(effective_date), termination_date(termination_date) {}

  MakeSchedule& with_calendar(Calendar c) & {
    calendar = std::move(c);
    return *this;
  }
  MakeSchedule&& with_calendar(Calendar c) && { return std::move(with_calendar(std::move(c))); }
  // Once and NoFrequency give a zero tenor (the Zero rule); OtherFrequency has no tenor and
  // makes `build` fail.
  MakeSchedule& with_frequency(Frequency f) &;
  MakeSchedule&& with_frequency(Frequency f) && { return std::move(with_frequency(f)); }
  MakeSchedule& with_tenor(Period p) & {
    tenor = p;
    frequency_without_tenor_ = false;
    return *this;
  }
  MakeSchedule&& with_tenor(Period p) && { return std::move(with_tenor(p)); }
  MakeSchedule& with_convention(BusinessDayConvention c) & {
    convention = c;
    return *this;
  }
  MakeSchedule&& with_convention(BusinessDayConvention c) && {
    return std::move(with_convention(c));
  }
  MakeSchedule& with_termination_date_convention(BusinessDayConvention c) & {
    termination_date_convention = c;
    return *this;
  }
  MakeSchedule&& with_termination_date_convention(BusinessDayConvention c) && {
    return std::move(with_termination_date_convention(c));
  }
  MakeSchedule& with_rule(DateGenerationRule r) & {
    rule = r;
    return *this;
  }
  MakeSchedule&& with_rule(DateGenerationRule r) && { return std::move(with_rule(r)); }
  MakeSchedule& with_end_of_month(bool eom) & {
    end_of_month = eom;
    return *this;
  }
  MakeSchedule&& with_end_of_month(bool eom) && { return std::move(with_end_of_month(eom)); }
  MakeSchedule& with_first_date(Date d) & {
    first_date = d;
    return *this;
  }
  MakeSchedule&& with_first_date(Date d) && { return std::move(with_first_date(d)); }
  MakeSchedule& with_next_to_last_date(Date d) & {
    next_to_last_date = d;
    return *this;
  }
  MakeSchedule&& with_next_to_last_date(Date d) && { return std::move(with_next_to_last_date(d)); }

  // Generates the dates; every failure of the inputs is MakeScheduleErr, failures of the date
  // moves pass through with their own kinds.
  [[nodiscard]] utils::Result<Schedule> build() &&;
  [[nodiscard]] utils::Result<Schedule> build() const& { return MakeSchedule(*this).build(); }

  Date effective_date;
  Date termination_date;
  Period tenor{0, TimeUnit::Days};
  Calendar calendar;
  BusinessDayConvention convention = BusinessDayConvention::Unadjusted;
  BusinessDayConvention termination_date_convention = BusinessDayConvention::Unadjusted;
  DateGenerationRule rule = DateGenerationRule::Backward;
  bool end_of_month = false;
  Date first_date;         // empty: not given
  Date next_to_last_date;  // empty: not given

 private:
  bool frequency_without_tenor_ = false;
};

// The 20th of x's month, or of the next month when that is before x; for every twentieth rule
// but Twentieth itself, moved on to the next of March, June, September and December.
[[nodiscard]] Date next_twentieth(Date x, DateGenerationRule rule);

}  // namespace kestrix::time
