// A probe of `kestrix._testing` that builds a stepped-coupon bond natively, for the benchmark
// against a peer library: the same bond `repeats` times, returning its number of cashflows.
#include <cstdint>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include "common/dates.hpp"
#include "common/errors.hpp"
#include "instruments/fixedincome/makesteppedcouponbond.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

void add_stepped_bond_probes(nb::module_& testing) {
  // Notional 100 from `start` to `maturity`, semiannual, unadjusted, one fixed coupon on
  // Thirty360 and the outstanding fractions `percentages` (the last repeating).
  testing.def(
      "build_stepped_bond",
      [](nb::handle start, nb::handle maturity, double coupon, std::vector<double> percentages,
         std::int64_t repeats) {
        const time::Date p = instruments::template_date();
        const rates::InterestRate<ad::Dual> rate{ad::Dual(coupon), rates::RateDefinition()};
        instruments::MakeSteppedCouponBond maker;
        maker.with_identifier("STEP")
            .with_start_date(conversion::extract_date(start))
            .with_maturity_date(conversion::extract_date(maturity))
            .with_notional(100.0)
            .with_currency(currencies::Currency::USD)
            .with_coupons(
                {errors::unwrap(instruments::fixed_cashflow<ad::Dual>(rate, p, p, p, 1.0))})
            .with_notional_percentages(std::move(percentages))
            .with_coupon_day_counter(time::DayCounter::Thirty360);
        std::size_t cashflows = 0;
        for (std::int64_t i = 0; i < repeats; ++i)
          cashflows = errors::unwrap(maker.build()).leg.cashflows.size();
        return cashflows;
      },
      nb::arg("start"), nb::arg("maturity"), nb::arg("coupon"), nb::arg("percentages"),
      nb::arg("repeats") = 1);
}

}  // namespace kestrix::bindings::common::testing
