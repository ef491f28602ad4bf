// kestrix.Calendar: the business-day calendar of every kind and market, joint calendars, the
// user-edited holidays and every query; and the market enumeration classes added with them.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/text.hpp"
#include "common/time_enums.hpp"
#include "time/calendar_binding.hpp"
#include "time/calendars/brazil.hpp"
#include "time/calendars/canada.hpp"
#include "time/calendars/chile.hpp"
#include "time/calendars/denmark.hpp"
#include "time/calendars/japan.hpp"
#include "time/calendars/jointcalendar.hpp"
#include "time/calendars/norway.hpp"
#include "time/calendars/nullcalendar.hpp"
#include "time/calendars/southafrica.hpp"
#include "time/calendars/sweden.hpp"
#include "time/calendars/switzerland.hpp"
#include "time/calendars/target.hpp"
#include "time/calendars/unitedkingdom.hpp"
#include "time/calendars/unitedstates.hpp"
#include "time/calendars/weekendsonly.hpp"
#include "time/types.hpp"
#include "utils/ascii.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace kt = ::kestrix::time;
namespace cal = ::kestrix::time::calendars;
namespace enums = common::enums;
using common::errors::unwrap;

namespace time {

// Wraps the calendar in a new Python Calendar object.
nb::object to_python(const kt::Calendar& calendar) { return nb::cast(Calendar{calendar}); }

// Used by is_end_of_month, end_of_month and the holiday edits; the other queries take any date
// that extract_date accepts. A date in 1901 or 2199 raises an invalid value before the calendar is
// consulted.
kt::Date calendar_date(nb::handle object) {
  const kt::Date d = common::conversion::extract_date(object);
  if (d.year() < 1902 || d.year() > 2198) {
    common::errors::raise(common::errors::invalid_value("calendar dates must be in 1902..2198"));
  }
  return d;
}

// Only errors whose text starts with one of the two prefixes are re-labelled as not implemented,
// with their text kept. Any other error is returned unchanged.
utils::Result<kt::Calendar> calendar_from_name(std::string_view name) {
  auto parsed = kt::Calendar::try_from(name);
  if (parsed) return parsed;
  // An unknown or malformed name is reported to Python as a calendar that is not available.
  const std::string text = parsed.error().text();
  if (text.starts_with("Invalid calendar: ") || text.starts_with("Invalid joint calendar: ")) {
    return std::unexpected(utils::KXError::not_implemented(text));
  }
  return parsed;
}

}  // namespace time

namespace common::conversion {

// Accepts a constructed Calendar, whose value is copied, or a name, which is parsed through
// calendar_from_name.
kt::Calendar extract_calendar(nb::handle object) {
  // A calendar object that was never constructed (Calendar.__new__ alone) holds nothing to copy.
  if (nb::isinstance<time::Calendar>(object) && nb::inst_ready(object)) {
    return nb::cast<const time::Calendar&>(object).value;
  }
  // Anything else but a text fails as a text conversion does, with a plain TypeError.
  if (!PyUnicode_Check(object.ptr())) {
    const std::string message =
        std::string("expected str or Calendar, got ") + nb::type_name(object.type()).c_str();
    throw nb::type_error(message.c_str());
  }
  // A name that fails to parse raises through unwrap, as not implemented when calendar_from_name
  // re-labels it.
  return unwrap(time::calendar_from_name(utf8_view(object)));
}

}  // namespace common::conversion

namespace {

using PyCalendar = time::Calendar;

// Joint calendars nest; deeper nesting is refused as the name reader refuses it.
constexpr int kMaxJointDepth = 16;

// Counts joint levels recursively through the members. A plain calendar is 0, a joint of plain
// calendars is 1, and a joint holding such a joint is 2.
int joint_depth(const kt::Calendar& c) {
  const auto* joint = c.joint();
  if (!joint) return 0;
  int deepest = 0;
  for (const kt::Calendar& member : joint->calendars())
    deepest = std::max(deepest, joint_depth(member));
  return deepest + 1;
}

// The factory of one calendar kind by market; `kDefault` when no market is given.
template <class Traits, class Kind, auto kDefault = typename Traits::Native{}>
auto market_factory() {
  // With a market, the enum value's position is mapped to the native market; without one, kDefault
  // is used. Each call builds a new calendar object.
  return [](std::optional<enums::Value<Traits>> market) {
    const auto m = market ? Traits::to_native(market->position) : kDefault;
    return time::to_python(kt::Calendar(Kind(m)));
  };
}

// Typed, so that the signature shows a list of objects.
nb::typed<nb::list, nb::object> sorted(const kt::Calendar::HolidaySet& set) {
  // The dates are copied into a vector and sorted, so both holiday properties return them in
  // ascending order whatever order the set keeps.
  std::vector<kt::Date> dates(set.begin(), set.end());
  std::sort(dates.begin(), dates.end());
  return time::to_python_list(dates);
}

// None means Following; any other value must convert to a convention or the conversion fails.
kt::BusinessDayConvention convention_or_following(nb::handle convention) {
  if (convention.is_none()) return kt::BusinessDayConvention::Following;
  return common::conversion::extract_business_day_convention(convention);
}

// Takes the month's last calendar day and moves back with Preceding. If the 31st is a holiday and
// the 30th a business day, the result is the 30th.
kt::Date last_business_day_of_month(const kt::Calendar& c, kt::Date d) {
  return c.adjust(d.end_of_month(), kt::BusinessDayConvention::Preceding);
}

// Every item must be a constructed Calendar and is copied in; the rule defaults to JoinHolidays.
// JointCalendar::make may still refuse the members, and unwrap raises that failure.
nb::object joint_calendar(nb::handle calendars,
                          std::optional<enums::Value<enums::JointCalendarRule>> rule) {
  // A text is a sequence too, but never a list of calendars.
  if (PyUnicode_Check(calendars.ptr()) || !PySequence_Check(calendars.ptr())) {
    throw nb::type_error(
        "JointCalendar(): argument 'calendars' must be a sequence of Calendar objects");
  }
  std::vector<kt::Calendar> members;
  for (nb::handle item : nb::borrow<nb::sequence>(calendars)) {
    // The inst_ready test refuses a Calendar whose __init__ never ran, as extract_calendar does.
    if (!nb::isinstance<PyCalendar>(item) || !nb::inst_ready(item)) {
      throw nb::type_error(
          "JointCalendar(): argument 'calendars' must be a sequence of Calendar objects");
    }
    members.push_back(nb::cast<const PyCalendar&>(item).value);
  }
  const auto r = rule ? enums::JointCalendarRule::to_native(rule->position)
                      : cal::jointcalendar::JointCalendarRule::JoinHolidays;
  auto joint = unwrap(cal::jointcalendar::JointCalendar::make(std::move(members), r));
  kt::Calendar made(std::move(joint));
  // The new joint counts itself. Joining calendars of depth 16 gives 17 and is refused, with the
  // same message prefix that calendar_from_name re-labels.
  if (joint_depth(made) > kMaxJointDepth) {
    common::errors::raise(common::errors::invalid_value("Invalid joint calendar: " +
                                                        utils::ascii_lowered(made.impl_name())));
  }
  return time::to_python(made);
}

// From a name, by kind and market, or joining others.
void define_construction(nb::class_<PyCalendar>& c) {
  // The constructor parses the name into self's storage with placement new; an unknown name raises
  // before anything is built.
  c.def(
      "__init__",
      [](PyCalendar* self, std::string_view name) {
        new (self) PyCalendar{unwrap(time::calendar_from_name(name))};
      },
      nb::arg("name"), "A calendar from its name, such as 'TARGET' or 'UnitedStates(Nyse)'.");
  // Each market factory takes an optional enum value and falls back to its kind's default market.
  c.def_static("China", market_factory<enums::ChinaMarket, cal::china::China>(),
               nb::arg("market") = nb::none(), "China calendar (market SSE by default).");
  c.def_static("Brazil", market_factory<enums::BrazilMarket, cal::brazil::Brazil>(),
               nb::arg("market") = nb::none(), "Brazil calendar (market Settlement by default).");
  c.def_static("Canada", market_factory<enums::CanadaMarket, cal::canada::Canada>(),
               nb::arg("market") = nb::none(), "Canada calendar (market Settlement by default).");
  c.def_static("Australia", market_factory<enums::AustraliaMarket, cal::australia::Australia>(),
               nb::arg("market") = nb::none(),
               "Australia calendar (market Settlement by default).");
  c.def_static("NewZealand", market_factory<enums::NewZealandMarket, cal::newzealand::NewZealand>(),
               nb::arg("market") = nb::none(),
               "New Zealand calendar (market Wellington by default).");
  c.def_static("SouthKorea", market_factory<enums::SouthKoreaMarket, cal::southkorea::SouthKorea>(),
               nb::arg("market") = nb::none(),
               "South Korea calendar (market Settlement by default).");
  // UnitedStates passes its default market explicitly, so no market means Sofr.
  c.def_static("UnitedStates",
               market_factory<enums::UnitedStatesMarket, cal::unitedstates::UnitedStates,
                              cal::unitedstates::Market::Sofr>(),
               nb::arg("market") = nb::none(), "United States calendar (market Sofr by default).");
  c.def_static("JointCalendar", &joint_calendar, nb::arg("calendars"), nb::arg("rule") = nb::none(),
               "A calendar joining its members: JoinHolidays (the default) or JoinBusinessDays.");
}

// Each query method converts its Python arguments first, so a bad date or convention raises before
// the calendar is used.
nb::object adjust(const PyCalendar& self, nb::handle date, nb::handle convention) {
  const kt::BusinessDayConvention bdc = convention_or_following(convention);
  return time::to_python(self.value.adjust(common::conversion::extract_date(date), bdc));
}

nb::object advance(const PyCalendar& self, nb::handle date, nb::handle period,
                   nb::handle convention, bool end_of_month) {
  const kt::BusinessDayConvention bdc = convention_or_following(convention);
  const kt::Date d = common::conversion::extract_date(date);
  const kt::Period p = common::conversion::extract_period(period);
  // The period is split into its length and units. A failure of advance raises through unwrap.
  return time::to_python(unwrap(self.value.advance(d, p.length, p.units, bdc, end_of_month)));
}

std::int64_t business_days_between(const PyCalendar& self, nb::handle from, nb::handle to,
                                   bool include_first, bool include_last) {
  const kt::Date a = common::conversion::extract_date(from);
  const kt::Date b = common::conversion::extract_date(to);
  // The include flags default to including the first date and excluding the last, as set where the
  // method is defined.
  return self.value.business_days_between(a, b, include_first, include_last);
}

nb::typed<nb::list, nb::object> holiday_list(const PyCalendar& self, nb::handle from,
                                             nb::handle to, bool include_weekends) {
  const kt::Date a = common::conversion::extract_date(from);
  const kt::Date b = common::conversion::extract_date(to);
  return time::to_python_list(unwrap(self.value.holiday_list(a, b, include_weekends)));
}

nb::typed<nb::list, nb::object> business_day_list(const PyCalendar& self, nb::handle from,
                                                  nb::handle to) {
  const kt::Date a = common::conversion::extract_date(from);
  const kt::Date b = common::conversion::extract_date(to);
  return time::to_python_list(unwrap(self.value.business_day_list(a, b)));
}

// The questions about dates and the moves between them.
void define_queries(nb::class_<PyCalendar>& c) {
  // name returns impl_name, the same text that __repr__ wraps in Calendar('...').
  c.def(
      "name", [](const PyCalendar& self) { return self.value.impl_name(); },
      "The calendar's name.");
  c.def("__repr__",
        [](const PyCalendar& self) { return "Calendar('" + self.value.impl_name() + "')"; });
  c.def(
      "is_business_day",
      [](const PyCalendar& self, nb::handle date) {
        return self.value.is_business_day(common::conversion::extract_date(date));
      },
      nb::arg("date").none(), "Whether the date is a business day.");
  // The negation of is_business_day, so weekend days count as holidays too.
  c.def(
      "is_holiday",
      [](const PyCalendar& self, nb::handle date) {
        return !self.value.is_business_day(common::conversion::extract_date(date));
      },
      nb::arg("date").none(), "Whether the date is a holiday or a weekend day.");
  c.def(
      "is_weekend",
      [](const PyCalendar& self, nb::handle date) {
        // Only the weekday is asked about, so user-added holidays never make a date a weekend day.
        return self.value.is_weekend(common::conversion::extract_date(date).weekday());
      },
      nb::arg("date").none(),
      "Whether the date's day of the week is a weekend day of the calendar.");
  c.def(
      "is_end_of_month",
      [](const PyCalendar& self, nb::handle date) {
        return self.value.is_end_of_month(time::calendar_date(date));
      },
      nb::arg("date").none(),
      "Whether the next business day after the date lies in another month.");
  c.def(
      "end_of_month",
      [](const PyCalendar& self, nb::handle date) {
        return time::to_python(last_business_day_of_month(self.value, time::calendar_date(date)));
      },
      nb::arg("date").none(), "The last business day of the date's month.");
  // The date arguments take .none() so that None reaches extract_date instead of being refused by
  // the argument check.
  c.def("adjust", &adjust, nb::arg("date").none(), nb::arg("convention") = nb::none(),
        "Moves the date onto a business day by the convention.");
  c.def("advance", &advance, nb::arg("date").none(), nb::arg("period").none(),
        nb::arg("convention") = nb::none(), nb::arg("end_of_month") = false,
        "Moves the date by a period: business days one by one, other units by calendar "
        "arithmetic and the convention.");
  c.def("business_days_between", &business_days_between, nb::arg("from_").none(),
        nb::arg("to").none(), nb::arg("include_first") = true, nb::arg("include_last") = false,
        "Business days from one date to another; negative when `to` is before `from_`.");
  c.def("holiday_list", &holiday_list, nb::arg("from_").none(), nb::arg("to").none(),
        nb::arg("include_weekends") = false,
        "Holidays from `from_` to `to`, both included; weekend days only with include_weekends.");
  c.def("business_day_list", &business_day_list, nb::arg("from_").none(), nb::arg("to").none(),
        "Business days from `from_` to `to`, both included.");
}

// A copy of the calendar with one user edit: a date added as a holiday or made a business day.
template <void (kt::Calendar::*kEdit)(kt::Date)>
nb::object edited(const PyCalendar& self, nb::handle date) {
  // The date is range-checked first; the edit is applied to a copy through the member pointer, so
  // the original calendar is left unchanged.
  const kt::Date d = time::calendar_date(date);
  kt::Calendar copy = self.value;
  (copy.*kEdit)(d);
  return time::to_python(copy);
}

void define_holiday_edits(nb::class_<PyCalendar>& c) {
  // Both properties list only the user edits, not the calendar's own holidays.
  c.def_prop_ro(
      "added_holidays", [](const PyCalendar& self) { return sorted(self.value.added_holidays()); },
      "The user-added holidays, ascending.");
  c.def_prop_ro(
      "removed_holidays",
      [](const PyCalendar& self) { return sorted(self.value.removed_holidays()); },
      "The user-removed holidays, ascending.");
  c.def("with_added_holiday", &edited<&kt::Calendar::add_holiday>, nb::arg("date").none(),
        "A copy of this calendar with the date added as a holiday.");
  c.def("with_removed_holiday", &edited<&kt::Calendar::remove_holiday>, nb::arg("date").none(),
        "A copy of this calendar with the date made a business day.");
}

// The calendars without a market to choose, one shared object each.
void define_fixed_calendars(nb::class_<PyCalendar>& c) {
  // These eleven calendars are built once while the class is defined and stored as class
  // attributes, so each access to one name returns the same Python object.
  const std::pair<const char*, kt::Calendar> fixed[] = {
      {"Chile", kt::Calendar(cal::chile::Chile{})},
      {"Japan", kt::Calendar(cal::japan::Japan{})},
      {"Norway", kt::Calendar(cal::norway::Norway{})},
      {"Sweden", kt::Calendar(cal::sweden::Sweden{})},
      {"TARGET", kt::Calendar(cal::target::TARGET{})},
      {"Denmark", kt::Calendar(cal::denmark::Denmark{})},
      {"SouthAfrica", kt::Calendar(cal::southafrica::SouthAfrica{})},
      {"Switzerland", kt::Calendar(cal::switzerland::Switzerland{})},
      {"NullCalendar", kt::Calendar(cal::nullcalendar::NullCalendar{})},
      {"WeekendsOnly", kt::Calendar(cal::weekendsonly::WeekendsOnly{})},
      {"UnitedKingdom", kt::Calendar(cal::unitedkingdom::UnitedKingdom{})},
  };
  for (const auto& [name, calendar] : fixed) nb::setattr(c, name, time::to_python(calendar));
}

}  // namespace

nb::object define_australia_market(nb::module_& scope) {
  return enums::define<enums::AustraliaMarket>(scope);
}
nb::object define_new_zealand_market(nb::module_& scope) {
  return enums::define<enums::NewZealandMarket>(scope);
}
nb::object define_south_korea_market(nb::module_& scope) {
  return enums::define<enums::SouthKoreaMarket>(scope);
}
nb::object define_china_market(nb::module_& scope) {
  return enums::define<enums::ChinaMarket>(scope);
}

// The class is registered when it is constructed, before define_fixed_calendars casts calendars
// into Calendar objects.
nb::object define_calendar(nb::module_& scope) {
  nb::class_<PyCalendar> c(scope, "Calendar", "A business-day calendar.");
  define_construction(c);
  define_queries(c);
  define_holiday_edits(c);
  define_fixed_calendars(c);
  return c;
}

}  // namespace kestrix::bindings
