// Schedule generation: backward from the termination date or forward from the effective date
// (with the third-Wednesday and twentieth variants), then the adjustments and the collapse of
// dates that meet.
#include "time/schedule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "time/imm.hpp"

namespace kestrix::time {
namespace {

using Rule = DateGenerationRule;

utils::KXError schedule_error(std::string text) {
  return utils::KXError::make_schedule(std::move(text));
}

// The five rules from Twentieth onward place dates on the 20th; these rules get their own first
// date and final stub in build.
bool is_twentieth_family(Rule r) {
  return r == Rule::Twentieth || r == Rule::TwentiethIMM || r == Rule::OldCDS || r == Rule::CDS ||
         r == Rule::CDS2015;
}

// A move by k tenors on a calendar without holidays; with end_of_month, a month or year step
// from a month's last day lands on the target month's last day.
class Stepper {
 public:
  Stepper(Period tenor, bool end_of_month) : tenor_(tenor), end_of_month_(end_of_month) {}

  // Each date is one advance of k tenors from x, not k single steps in a row, so a short month met
  // on the way does not shorten later dates.
  [[nodiscard]] utils::Result<Date> operator()(Date x, std::int64_t k) const {
    const std::int64_t n = k * static_cast<std::int64_t>(tenor_.length);
    // The product is formed in 64 bits so that an overflowing multiple of the tenor is reported
    // instead of wrapping.
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(
          utils::KXError::invalid_value("Date advancement is outside the supported date range"));
    }
    auto moved = x.advance(static_cast<std::int32_t>(n), tenor_.units);
    if (!moved) return moved;
    const bool month_step = tenor_.units == TimeUnit::Months || tenor_.units == TimeUnit::Years;
    // The end-of-month rule applies only when x is the last day of its month: from 2024-02-29, one
    // month with end_of_month gives 2024-03-31.
    if (end_of_month_ && month_step && x == x.end_of_month()) return moved->end_of_month();
    return moved;
  }

 private:
  Period tenor_;
  bool end_of_month_;
};

}  // namespace

// Takes the 20th of the month, or of the next month when that 20th is already past; a 20th equal
// to x is kept. Every rule except Twentieth then rolls forward to March, June, September or
// December: from 2024-04-25 the 20th of May is reached and then moved to 2024-06-20.
Date next_twentieth(Date x, DateGenerationRule rule) {
  Date r = Date::from_ymd(x.year(), x.month(), 20);
  if (r < x) r = r + Period(1, TimeUnit::Months);
  if (rule != Rule::Twentieth) {
    const std::uint32_t skip = r.month() % 3 == 1 ? 2 : (r.month() % 3 == 2 ? 1 : 0);
    if (skip != 0) r = r + Period(static_cast<std::int32_t>(skip), TimeUnit::Months);
  }
  return r;
}

MakeSchedule& MakeSchedule::with_frequency(Frequency f) & {
  // The flag is reset on every call, so only the last frequency set decides whether build fails.
  frequency_without_tenor_ = false;
  switch (f) {
    case Frequency::Once: tenor = Period(0, TimeUnit::Years); break;
    case Frequency::Annual: tenor = Period(1, TimeUnit::Years); break;
    case Frequency::Semiannual:
    case Frequency::EveryFourthMonth:
    case Frequency::Quarterly:
    case Frequency::Bimonthly:
    case Frequency::Monthly:
      // Twelve months divided by the periods per year: Quarterly gives 3M and EveryFourthMonth 4M.
      tenor = Period(12 / static_cast<std::int32_t>(f), TimeUnit::Months);
      break;
    case Frequency::EveryFourthWeek:
    case Frequency::Biweekly:
    case Frequency::Weekly:
      // Fifty-two weeks divided by the periods per year: Biweekly gives 2W and EveryFourthWeek 4W.
      tenor = Period(52 / static_cast<std::int32_t>(f), TimeUnit::Weeks);
      break;
    case Frequency::Daily: tenor = Period(1, TimeUnit::Days); break;
    // Like Once, this gives a zero tenor, which build turns into the Zero rule.
    case Frequency::NoFrequency: tenor = Period(0, TimeUnit::Days); break;
    case Frequency::OtherFrequency: frequency_without_tenor_ = true; break;
  }
  return *this;
}

// The builder is consumed because its calendar is moved into the result. Checks run in a fixed
// order and the first failure is returned; an effective date equal to the termination date passes.
utils::Result<Schedule> MakeSchedule::build() && {
  if (frequency_without_tenor_) return std::unexpected(schedule_error("Invalid frequency"));
  if (effective_date.is_empty()) return std::unexpected(schedule_error("null effective date"));
  if (termination_date.is_empty()) return std::unexpected(schedule_error("null termination date"));
  if (effective_date > termination_date) {
    return std::unexpected(
        schedule_error(fmt::format("effective date ({}) later than termination date ({})",
                                   effective_date.to_string(), termination_date.to_string())));
  }
  if (tenor.length < 0)
    return std::unexpected(schedule_error(fmt::format("non positive tenor ({})", tenor.length)));
  // Forcing Zero here means that a first date or next-to-last date given together with a zero
  // tenor is then rejected by the default branches below.
  if (tenor.length == 0) rule = Rule::Zero;

  const bool has_first = !first_date.is_empty();
  const bool has_next_to_last = !next_to_last_date.is_empty();
  if (has_first) {
    switch (rule) {
      case Rule::Backward:
      case Rule::Forward:
        // The first date must lie strictly after the effective date and may equal the termination
        // date.
        if (!(effective_date < first_date && first_date <= termination_date)) {
          return std::unexpected(
              schedule_error("first date out of effective-termination date range"));
        }
        break;
      case Rule::ThirdWednesday:
        // Under ThirdWednesday only the IMM test applies, with no range check.
        if (!IMM::is_imm_date(first_date))
          return std::unexpected(schedule_error("first date is not an IMM date"));
        break;
      default:
        return std::unexpected(schedule_error("first date incompatible with date generation rule"));
    }
  }
  if (has_next_to_last) {
    switch (rule) {
      case Rule::Backward:
      case Rule::Forward:
        // The next-to-last date must lie strictly between the effective and termination dates.
        if (!(effective_date < next_to_last_date && next_to_last_date < termination_date)) {
          return std::unexpected(
              schedule_error("next to last date out of effective-termination date range"));
        }
        break;
      case Rule::ThirdWednesday:
        if (!IMM::is_imm_date(next_to_last_date)) {
          return std::unexpected(schedule_error("next to last date is not an IMM date"));
        }
        break;
      default:
        return std::unexpected(
            schedule_error("next to last date incompatible with date generation rule"));
    }
  }
  // The third-Wednesday and twentieth rules place their own dates.
  if (end_of_month && rule >= Rule::ThirdWednesday) {
    return std::unexpected(
        schedule_error("endOfMonth convention incompatible with date generation rule"));
  }

  const Calendar& cal = calendar;
  auto adj = [&](Date d, BusinessDayConvention c) { return cal.adjust(d, c); };
  const Stepper step(tenor, end_of_month);
  // regular holds one flag per period, from dates[i] to dates[i + 1], so it always has one entry
  // fewer than dates; every branch below keeps that count.
  std::vector<Date> dates;
  std::vector<bool> regular;
  // The date that the tenor steps are counted from; the end-of-month adjustment later tests it.
  Date seed;
  bool has_seed = false;

  if (rule == Rule::Zero) {
    tenor = Period(0, TimeUnit::Years);
    dates = {effective_date, termination_date};
    regular = {true};
  } else if (rule == Rule::Backward) {
    // Built from the back, in reverse, and turned round at the end.
    dates.push_back(termination_date);
    seed = termination_date;
    if (has_next_to_last) {
      dates.push_back(next_to_last_date);
      // The stub before the termination date counts as regular only when stepping one tenor back
      // from the termination date lands exactly on the next-to-last date.
      KX_TRY(back, step(termination_date, -1));
      regular.push_back(back == next_to_last_date);
      seed = next_to_last_date;
    }
    has_seed = true;
    const Date exit = has_first ? first_date : effective_date;
    // The adjusted front date, kept rather than adjusted again at every step.
    Date front = adj(dates.back(), convention);
    // Steps go k tenors back from the seed until they pass the exit date; a step that lands
    // exactly on the exit date is still kept. For termination 2025-06-15, effective 2024-03-01 and
    // a 6M tenor, 2024-12-15 and 2024-06-15 are kept, 2023-12-15 ends the loop, and 2024-03-01 is
    // then added as an irregular front stub.
    for (std::int64_t k = 1;; ++k) {
      KX_TRY(t, step(seed, -k));
      if (t < exit) {
        // The first date is added as an irregular stub unless it adjusts to the same business day
        // as the last kept date.
        if (has_first && front != adj(first_date, convention)) {
          dates.push_back(first_date);
          regular.push_back(false);
        }
        break;
      }
      const Date adjusted = adj(t, convention);
      // A step that adjusts to the business day already kept is skipped, so two raw dates never
      // produce the same adjusted date.
      if (front != adjusted) {
        dates.push_back(t);
        regular.push_back(true);
        front = adjusted;
      }
    }
    // The effective date closes the front with an irregular stub unless the generated dates
    // already reach it after adjustment.
    if (adj(dates.back(), convention) != adj(effective_date, convention)) {
      dates.push_back(effective_date);
      regular.push_back(false);
    }
    std::reverse(dates.begin(), dates.end());
    std::reverse(regular.begin(), regular.end());
  } else {
    if (rule == Rule::CDS || rule == Rule::CDS2015) {
      // The most recent 20th on or before the effective date, rolled back to March, June,
      // September or December: from 2024-05-10 this goes to 2024-04-20 and then to 2024-03-20, a
      // date before the effective date.
      Date p = Date::from_ymd(effective_date.year(), effective_date.month(), 20);
      if (p > effective_date) p = p - Period(1, TimeUnit::Months);
      if (p.month() % 3 != 0)
        p = p - Period(static_cast<std::int32_t>(p.month() % 3), TimeUnit::Months);
      // When adjustment carries that 20th past the effective date, a date one quarter earlier is
      // placed in front of it, with a regular period.
      if (adj(p, convention) > effective_date) {
        dates.push_back(p - Period(3, TimeUnit::Months));
        regular.push_back(true);
      }
      dates.push_back(p);
    } else {
      dates.push_back(effective_date);
    }
    seed = dates.back();
    has_seed = true;
    if (has_first) {
      dates.push_back(first_date);
      // The first period counts as regular when one tenor from the seed on the calendar gives
      // exactly the first date.
      KX_TRY(regular_first, cal.advance(seed, tenor.length, tenor.units, convention, end_of_month));
      regular.push_back(regular_first == first_date);
      seed = first_date;
    } else if (is_twentieth_family(rule)) {
      Date n = next_twentieth(effective_date, rule);
      // An old-style CDS skips a first twentieth less than 30 days away.
      if (rule == Rule::OldCDS && n - effective_date < 30)
        n = next_twentieth(n + std::int64_t{1}, rule);
      // When the effective date is itself the computed 20th, no extra date is added and the seed
      // stays the effective date.
      if (n != effective_date) {
        dates.push_back(n);
        regular.push_back(rule == Rule::CDS || rule == Rule::CDS2015);
        seed = n;
      }
    }
    // Forward steps stop at the next-to-last date when one is given, otherwise at the termination
    // date.
    const Date exit = has_next_to_last ? next_to_last_date : termination_date;
    // The adjusted back date, kept rather than adjusted again at every step.
    Date back = adj(dates.back(), convention);
    for (std::int64_t k = 1;; ++k) {
      KX_TRY(t, step(seed, k));
      if (t > exit) {
        if (has_next_to_last && back != adj(next_to_last_date, convention)) {
          dates.push_back(next_to_last_date);
          regular.push_back(false);
        }
        break;
      }
      const Date adjusted = adj(t, convention);
      if (back != adjusted) {
        dates.push_back(t);
        regular.push_back(true);
        back = adjusted;
      }
    }
    // The end is compared under the termination convention. When it is not yet reached, the
    // twentieth-family rules end on the next 20th on or after the termination date, counted as
    // regular, and the other rules end on the termination date itself as an irregular stub.
    if (adj(dates.back(), termination_date_convention) !=
        adj(termination_date, termination_date_convention)) {
      if (is_twentieth_family(rule)) {
        dates.push_back(next_twentieth(termination_date, rule));
        regular.push_back(true);
      } else {
        dates.push_back(termination_date);
        regular.push_back(false);
      }
    }
  }

  // Final adjustments.
  const std::size_t n = dates.size();
  if (n == 0) return std::unexpected(schedule_error("Schedule dates are empty"));
  auto third_wednesday = [](Date d) {
    return Date::nth_weekday(3, Weekday::Wednesday, d.month(), d.year());
  };
  if (rule == Rule::ThirdWednesday) {
    // ThirdWednesday moves only the interior dates, while ThirdWednesdayInclusive also moves both
    // ends.
    for (std::size_t i = 1; i + 1 < n; ++i) dates[i] = third_wednesday(dates[i]);
  } else if (rule == Rule::ThirdWednesdayInclusive) {
    for (Date& d : dates) d = third_wednesday(d);
  }
  // OldCDS keeps its first date unadjusted and the two CDS rules keep their last date unadjusted.
  if (convention != BusinessDayConvention::Unadjusted && rule != Rule::OldCDS)
    dates[0] = adj(dates[0], convention);
  if (termination_date_convention != BusinessDayConvention::Unadjusted && rule != Rule::CDS &&
      rule != Rule::CDS2015) {
    dates[n - 1] = adj(dates[n - 1], termination_date_convention);
  }
  // When the seed is a month end on the calendar, every interior date moves to its month's last
  // day, and Preceding keeps it inside that month unless the convention is Unadjusted.
  if (end_of_month && has_seed && cal.is_end_of_month(seed)) {
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const Date month_end = dates[i].end_of_month();
      dates[i] = convention == BusinessDayConvention::Unadjusted
                     ? month_end
                     : adj(month_end, BusinessDayConvention::Preceding);
    }
  } else {
    for (std::size_t i = 1; i + 1 < n; ++i) dates[i] = adj(dates[i], convention);
  }
  // Dates that meet after adjustment collapse, at the tail and then at the head.
  if (dates.size() >= 2 && !(dates[dates.size() - 2] < dates.back())) {
    const std::size_t m = dates.size();
    if (regular.size() >= 2) regular[regular.size() - 2] = dates[m - 2] == dates[m - 1];
    dates[m - 2] = dates[m - 1];
    dates.pop_back();
    if (!regular.empty()) regular.pop_back();
  }
  // The same collapse at the front keeps the first date and drops the second; the merged first
  // period is regular only when the two dates were equal.
  if (dates.size() >= 2 && !(dates[0] < dates[1])) {
    if (regular.size() >= 2) regular[1] = dates[1] == dates[0];
    dates[1] = dates[0];
    dates.erase(dates.begin());
    if (!regular.empty()) regular.erase(regular.begin());
  }

  Schedule out;
  out.dates = std::move(dates);
  out.is_regular = std::move(regular);
  out.calendar = std::move(calendar);
  out.tenor = tenor;
  out.first_date = first_date;
  out.next_to_last_date = next_to_last_date;
  out.end_of_month = end_of_month;
  out.convention = convention;
  out.termination_date_convention = termination_date_convention;
  // The stored rule is the one actually used, so a zero tenor is reported as Zero.
  out.rule = rule;
  return out;
}

}  // namespace kestrix::time
