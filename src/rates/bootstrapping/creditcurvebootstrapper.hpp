// The hazard-rate bootstrapper: CDS running spreads become survival curves. One piecewise-constant
// hazard rate per quoted maturity makes each CDS price at par on the definition's discount curve;
// the finished curve exposes the quotes as its pillars with the lower-triangular matrix of the
// survival probabilities' derivatives to them, so one reverse sweep from a credit price gives its
// CDS-quote sensitivities.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/elements/creditcurveelement.hpp"
#include "core/elements/curveelement.hpp"
#include "indices/marketindex.hpp"
#include "pricers/credit/cdslegs.hpp"
#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "rates/bootstrapping/creditcurveconfiguration.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

using DiscountCurveMap = std::unordered_map<indices::MarketIndex, core::DiscountCurveElement>;
using CreditCurveMap = std::unordered_map<indices::MarketIndex, core::CreditCurveElement>;

// What one pillar's legs read that no hazard rate changes: its premium periods with their
// accruals, and per period end the discount factor and the year fraction on the curve's axis.
// Made once per definition; every strip (the base one and each bumped one) reads it.
struct CdsPillarPeriods {
  pricers::CdsPeriods periods;
  std::vector<double> discount_factors;
  std::vector<double> times;
  // The schedule could not be made (returned unchanged), or a discount factor failed (reported
  // like a failure of the solve).
  std::optional<utils::KXError> schedule_error;
  std::optional<utils::KXError> discount_error;
};

// The root-finding objective of one pillar: premium leg minus protection leg per unit notional
// at a trial hazard rate x beyond the earlier pillars; zero at the par hazard rate.
class HazardObjective {
 public:
  // `known` and `exposure` hold, per period end t_k, the cumulative hazard of the earlier
  // pillars and the time t_k spends beyond them: H(t_k) = known_k + x exposure_k.
  // `known_survivals` is exp(-known_k), read where the exposure is zero.
  HazardObjective(const CdsPillarPeriods& pillar, std::span<const double> known,
                  std::span<const double> exposure, std::span<const double> known_survivals,
                  double spread, double recovery) noexcept
      : pillar_(&pillar),
        known_(known),
        exposure_(exposure),
        known_survivals_(known_survivals),
        spread_(spread),
        recovery_(recovery) {}

  [[nodiscard]] utils::Result<double> call(double x) const;

 private:
  const CdsPillarPeriods* pillar_;
  std::span<const double> known_;
  std::span<const double> exposure_;
  std::span<const double> known_survivals_;
  double spread_;
  double recovery_;
};

// Everything the strip of one definition needs, with the pillars in maturity order.
class StripContext {
 public:
  // Makes every pillar's premium schedule and reads its discount factors once.
  [[nodiscard]] static StripContext make(DiscountTermStructure<double> discount_curve,
                                         std::vector<time::Date> maturities,
                                         std::vector<time::DayCounter> day_counters,
                                         double recovery, time::Date reference_date,
                                         time::Frequency premium_frequency,
                                         time::DayCounter day_counter);

  // One hazard rate per pillar from the quoted spreads (decimal per year), in maturity order;
  // one spread per pillar.
  [[nodiscard]] utils::Result<std::vector<double>> strip(std::span<const double> quotes) const;
  // The same strip continued from pillar hazards.size(): the given hazards stand for the
  // earlier pillars (a bumped strip keeps the base strip's, bit for bit).
  [[nodiscard]] utils::Result<std::vector<double>> strip_from(std::span<const double> quotes,
                                                              std::vector<double> hazards) const;
  // S(T_j) per maturity, the last hazard rate continued beyond the last pillar.
  [[nodiscard]] std::vector<double> survivals_at_pillars(std::span<const double> hazards) const;
  // H(t): the given hazards on the first pillars, `beyond` after them.
  [[nodiscard]] double cumulative_hazard(double t, std::span<const double> hazards,
                                         double beyond) const;

  [[nodiscard]] std::span<const time::Date> maturities() const noexcept { return maturities_; }
  [[nodiscard]] std::span<const double> pillar_times() const noexcept { return pillar_times_; }
  [[nodiscard]] const CdsPillarPeriods& pillar(std::size_t i) const { return pillars_[i]; }

 private:
  explicit StripContext(DiscountTermStructure<double> discount_curve)
      : discount_curve_(std::move(discount_curve)) {}

  DiscountTermStructure<double> discount_curve_;
  std::vector<time::Date> maturities_;
  std::vector<time::DayCounter> day_counters_;
  double recovery_ = 0.0;
  time::Date reference_date_;
  time::Frequency premium_frequency_ = time::Frequency::Quarterly;
  time::DayCounter day_counter_;
  // T_j: year fractions from the reference date to each maturity on the curve's axis.
  std::vector<double> pillar_times_;
  std::vector<CdsPillarPeriods> pillars_;
};

class CreditCurveBootstrapper {
 public:
  explicit CreditCurveBootstrapper(std::vector<CreditCurveConfiguration> definitions)
      : definitions_(std::move(definitions)) {}

  // Strips every definition, in list order, from the quotes of `quotes` at `level` against the
  // definition's discount curve in `discount_curves`. The first failure ends the call and
  // nothing is returned. AD numbers are made on the calling thread's tape.
  [[nodiscard]] utils::Result<CreditCurveMap> bootstrap(
      const quotes::QuoteSelector& quotes, quotes::Level level,
      const DiscountCurveMap& discount_curves) const;

  [[nodiscard]] const std::vector<CreditCurveConfiguration>& definitions() const noexcept {
    return definitions_;
  }

 private:
  [[nodiscard]] utils::Result<core::CreditCurveElement> bootstrap_single(
      const CreditCurveConfiguration& definition, const quotes::QuoteSelector& quotes,
      quotes::Level level, const DiscountCurveMap& discount_curves) const;

  std::vector<CreditCurveConfiguration> definitions_;
};

}  // namespace kestrix::rates
