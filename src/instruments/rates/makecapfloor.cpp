// The cap/floor maker.
#include "instruments/rates/makecapfloor.hpp"

#include <string>

#include "core/makeinstrument.hpp"
#include "time/datewriter.hpp"
#include "time/schedule.hpp"

namespace kestrix::instruments {

utils::Result<CapFloor> MakeCapFloor::build() const {
  // Any tenor still set fails, even when dates are also given, so tenors must be resolved to dates
  // first.
  if (start_tenor || maturity_tenor)
    return std::unexpected(core::unresolved_tenors("MakeCapFloor"));
  if (core::is_empty_date(start_date) || core::is_empty_date(maturity_date)) {
    return std::unexpected(core::empty_dates("MakeCapFloor"));
  }
  // The notional must be present but is then dropped; only its absence causes a failure.
  KX_TRY(n, core::required(notional, "Notional"));
  (void)n;
  KX_TRY(start, core::required(start_date, "Start date"));
  KX_TRY(maturity, core::required(maturity_date, "Maturity date"));
  KX_TRY(k, core::required(strike, "Strike"));
  KX_TRY(ccy, core::required(currency, "Currency"));
  KX_TRY(index, core::required(market_index, "Market index"));
  KX_TRY(id, core::required(identifier, "Identifier"));
  KX_TRY(type, core::required(cap_floor_type, "CapFloorType"));

  // One convention is used for both regular and termination dates, so the maturity date is
  // adjusted too.
  const time::BusinessDayConvention convention =
      business_day_convention.value_or(time::BusinessDayConvention::ModifiedFollowing);
  time::MakeSchedule maker(start, maturity);
  maker.with_frequency(frequency.value_or(time::Frequency::Quarterly))
      .with_end_of_month(end_of_month.value_or(false))
      .with_convention(convention)
      .with_termination_date_convention(convention)
      .with_rule(date_generation_rule.value_or(time::DateGenerationRule::Backward));
  if (calendar) maker.with_calendar(*calendar);
  KX_TRY(schedule, std::move(maker).build());
  const auto& dates = schedule.dates;
  // Two dates give one caplet; with fewer there is no period to build.
  if (dates.size() < 2) {
    return std::unexpected(
        utils::KXError::invalid_value("CapFloor schedule must have at least two dates"));
  }

  // Every caplet and the cap share this absolute strike.
  const volatility::Strike absolute = volatility::Strike::absolute(k);
  const CapletFloorletType payoff =
      type == CapFloorType::Cap ? CapletFloorletType::Caplet : CapletFloorletType::Floorlet;
  std::optional<time::DayCounter> day_counter;
  // Without a rate definition, every caplet's day counter stays empty.
  if (rate_definition) day_counter = rate_definition->day_counter();
  std::vector<CapletFloorlet> caplets;
  caplets.reserve(dates.size() - 1);
  // Period i runs from dates[i] to dates[i+1]; for example, five quarterly dates give four
  // caplets.
  for (std::size_t i = 0; i + 1 < dates.size(); ++i) {
    const time::Date s = dates[i];
    const time::Date e = dates[i + 1];
    // "{id}:{start}-{end}", written in place: a cap is built anew for every evaluation.
    std::string caplet_id;
    // Leaves room for ':' plus two ten-character ISO dates and '-', which is 1 + 10 + 1 + 10 = 22.
    caplet_id.reserve(id.size() + 22);
    caplet_id += id;
    caplet_id += ':';
    time::detail::append_iso_date(caplet_id, s);
    caplet_id += '-';
    time::detail::append_iso_date(caplet_id, e);
    // The fixing date and accrual start are both s, and the accrual end and payment date are both
    // e.
    caplets.emplace_back(absolute, std::move(caplet_id), index, s, s, e, e, payoff, day_counter,
                         ccy);
  }
  // Start and end are taken from the schedule, so they can differ from the inputs when the
  // calendar adjusts them.
  return CapFloor(absolute, std::move(id), std::move(caplets), std::move(index), dates.front(),
                  dates.back(), type, ccy);
}

}  // namespace kestrix::instruments
