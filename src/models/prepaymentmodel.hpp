// The prepayment-model interface: the probability that a loan's surviving balance is prepaid
// within one accrual interval.
#pragma once

#include "ad/dual.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::models {

// One probability request, filled by the loan pricer.
struct PrepaymentInterval {
  double year_fraction = 0.0;
  ad::Dual coupon_rate;
  ad::Dual benchmark_rate;  // zero when the model needs no refinancing benchmark
  time::Date start_date;
  time::Date end_date;
};

class PrepaymentModel {
 public:
  virtual ~PrepaymentModel() = default;
  // Whether the pricer must observe a refinancing benchmark rate for each interval.
  [[nodiscard]] virtual bool requires_refinancing_benchmark() const = 0;
  // The probability, conditional on survival to the interval's start, of prepayment within it.
  [[nodiscard]] virtual utils::Result<ad::Dual> conditional_prepayment_probability(
      const PrepaymentInterval& interval) const = 0;
};

}  // namespace kestrix::models
