// A calendar made of member calendars: under JoinHolidays a day is a business day only when it
// is one in every member, under JoinBusinessDays when it is one in any member.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "time/calendar.hpp"

namespace kestrix::time::calendars::jointcalendar {

enum class JointCalendarRule : std::uint8_t { JoinHolidays = 0, JoinBusinessDays = 1 };
inline constexpr std::array<std::string_view, 2> kJointCalendarRuleNames{"JoinHolidays",
                                                                         "JoinBusinessDays"};

class JointCalendar {
 public:
  static constexpr CalendarKind kKind = CalendarKind::JointCalendar;

  // At least two members, taken in the given order (a member may itself be joint).
  [[nodiscard]] static utils::Result<JointCalendar> make(std::vector<Calendar> calendars,
                                                         JointCalendarRule rule);

  [[nodiscard]] const std::vector<Calendar>& calendars() const noexcept { return calendars_; }
  [[nodiscard]] JointCalendarRule rule() const noexcept { return rule_; }

  // The join of the members' full business-day tests (each with its own user-edited sets).
  [[nodiscard]] bool impl_is_business_day(Date d) const;
  [[nodiscard]] bool is_weekend(Weekday w) const;
  [[nodiscard]] std::string impl_name() const;

  friend bool operator==(const JointCalendar&, const JointCalendar&) = default;

 private:
  JointCalendar(std::vector<Calendar> calendars, JointCalendarRule rule)
      : calendars_(std::move(calendars)), rule_(rule) {}

  std::vector<Calendar> calendars_;
  JointCalendarRule rule_;
};

}  // namespace kestrix::time::calendars::jointcalendar
