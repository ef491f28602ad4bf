// Joint calendars: the join of the members' business days and weekends, and the written name.
#include "time/calendars/jointcalendar.hpp"

#include <algorithm>

namespace kestrix::time::calendars::jointcalendar {

utils::Result<JointCalendar> JointCalendar::make(std::vector<Calendar> calendars,
                                                 JointCalendarRule rule) {
  // Fewer than two members is an error, so an empty or single-member vector never yields a
  // calendar.
  if (calendars.size() < 2) {
    return std::unexpected(
        utils::KXError::invalid_value("JointCalendar requires at least two calendars"));
  }
  return JointCalendar(std::move(calendars), rule);
}

bool JointCalendar::impl_is_business_day(Date d) const {
  auto business = [d](const Calendar& c) { return c.is_business_day(d); };
  // JoinHolidays: a day is a business day only if every member says so, so a holiday in any member
  // closes the joint calendar; JoinBusinessDays needs just one open member.
  if (rule_ == JointCalendarRule::JoinHolidays)
    return std::all_of(calendars_.begin(), calendars_.end(), business);
  return std::any_of(calendars_.begin(), calendars_.end(), business);
}

bool JointCalendar::is_weekend(Weekday w) const {
  auto weekend = [w](const Calendar& c) { return c.is_weekend(w); };
  // Weekends mirror the day test: under JoinHolidays a weekday is a weekend if any member treats
  // it so, under JoinBusinessDays only if all do.
  if (rule_ == JointCalendarRule::JoinHolidays)
    return std::any_of(calendars_.begin(), calendars_.end(), weekend);
  return std::all_of(calendars_.begin(), calendars_.end(), weekend);
}

std::string JointCalendar::impl_name() const {
  std::string out = "JointCalendar(";
  // The rule's value (0 or 1) indexes its name; with members named A and B under JoinHolidays the
  // result is JointCalendar(JoinHolidays,A,B).
  out += kJointCalendarRuleNames[static_cast<std::size_t>(rule_)];
  for (const Calendar& c : calendars_) {
    out += ',';
    out += c.impl_name();
  }
  out += ')';
  return out;
}

}  // namespace kestrix::time::calendars::jointcalendar
