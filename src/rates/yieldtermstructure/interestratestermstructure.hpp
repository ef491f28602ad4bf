// The yield-curve interface: the seven questions every curve answers, over plain doubles or the
// automatic-differentiation number.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "ad/scalar.hpp"
#include "rates/compounding.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

// (pillar date, discount factor) pairs in pillar order.
template <class Num>
using CurveNodes = std::vector<std::pair<time::Date, Num>>;

template <class Num>
class InterestRatesTermStructure {
 public:
  virtual ~InterestRatesTermStructure() = default;

  [[nodiscard]] virtual time::Date reference_date() const = 0;
  [[nodiscard]] virtual utils::Result<Num> discount_factor(time::Date date) const = 0;
  // The rate alone, without its convention.
  [[nodiscard]] virtual utils::Result<Num> forward_rate(time::Date start, time::Date end,
                                                        Compounding compounding,
                                                        time::Frequency frequency) const = 0;
  // None for a curve without nodes of its own (a product of two curves).
  [[nodiscard]] virtual std::optional<CurveNodes<Num>> nodes() const = 0;
  // Callers that get none use Actual365.
  [[nodiscard]] virtual std::optional<time::DayCounter> day_counter() const = 0;
  // t is a year fraction from the reference date.
  [[nodiscard]] virtual utils::Result<Num> discount_factor_from_time(double t) const = 0;
  // A simply compounded forward rate between two year fractions.
  [[nodiscard]] virtual utils::Result<Num> forward_rate_from_time(double t1, double t2) const = 0;

  // The values of discount_factor and forward_rate, bit for bit, for valuations that no sweep
  // reads: a curve may answer them without the AD arithmetic.
  [[nodiscard]] virtual utils::Result<double> discount_factor_value(time::Date date) const {
    KX_TRY(factor, discount_factor(date));
    return ad::value(factor);
  }
  [[nodiscard]] virtual utils::Result<double> forward_rate_value(time::Date start, time::Date end,
                                                                 Compounding compounding,
                                                                 time::Frequency frequency) const {
    KX_TRY(rate, forward_rate(start, end, compounding, frequency));
    return ad::value(rate);
  }

  // forward_rate and forward_rate_value for a caller that holds the discount factors at both
  // dates already, as one walking adjoining periods does. A curve whose forward is the ratio of
  // its own discount factors answers from them; any other reads again.
  [[nodiscard]] virtual utils::Result<Num> forward_rate_from_discount_factors(
      time::Date start, time::Date end, const Num& p_start, const Num& p_end,
      Compounding compounding, time::Frequency frequency) const {
    (void)p_start, (void)p_end;
    return forward_rate(start, end, compounding, frequency);
  }
  [[nodiscard]] virtual utils::Result<double> forward_rate_value_from_discount_factors(
      time::Date start, time::Date end, double p_start, double p_end, Compounding compounding,
      time::Frequency frequency) const {
    (void)p_start, (void)p_end;
    return forward_rate_value(start, end, compounding, frequency);
  }

 protected:
  InterestRatesTermStructure() = default;
  InterestRatesTermStructure(const InterestRatesTermStructure&) = default;
  InterestRatesTermStructure(InterestRatesTermStructure&&) = default;
  InterestRatesTermStructure& operator=(const InterestRatesTermStructure&) = default;
  InterestRatesTermStructure& operator=(InterestRatesTermStructure&&) = default;
};

}  // namespace kestrix::rates
