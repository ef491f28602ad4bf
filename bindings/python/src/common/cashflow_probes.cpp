// Probes of `kestrix._testing` for the payment-structure converter and the overnight coupon rate
// (the latter also serves the benchmark against a peer library).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/instrument_enums.hpp"
#include "instruments/cashflows/floatingratecoupon.hpp"
#include "instruments/cashflows/makeleg.hpp"
#include "instruments/cashflows/overnightrate.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

void add_cashflow_probes(nb::module_& testing) {
  testing.def(
      "extract_payment_structure",
      [](nb::handle obj) {
        return std::string(instruments::name(conversion::extract_payment_structure(obj)));
      },
      nb::arg("obj").none());
  // The SOFR overnight rate of [start, end] with a lookback on a flat continuously compounded
  // Actual365 curve from `reference`, computed `repeats` times (the last result is returned).
  testing.def(
      "sofr_overnight_rate",
      [](nb::handle start, nb::handle end, std::int32_t lookback_days, double flat_rate,
         nb::handle reference, std::int64_t repeats) {
        const time::Date s = conversion::extract_date(start);
        const time::Date e = conversion::extract_date(end);
        const time::Date r = conversion::extract_date(reference);
        instruments::FloatingRateCoupon<double> coupon(indices::MarketIndex::SOFR, 1.0, 0.0, s, e,
                                                       e);
        instruments::OvernightCouponConventions conventions;
        conventions.lookback_days = lookback_days;
        errors::unwrap(coupon.set_overnight_conventions(conventions));
        const time::DayCounter act365 = time::DayCounter::Actual365;
        auto curve = [&](time::Date x) -> utils::Result<double> {
          return std::exp(-flat_rate * act365.year_fraction(r, x));
        };
        auto no_fixing = [](time::Date) -> std::optional<double> { return std::nullopt; };
        double rate = 0.0;
        for (std::int64_t i = 0; i < repeats; ++i) {
          rate =
              errors::unwrap(coupon.overnight_rate_with_fixing_policy(r, false, curve, no_fixing));
        }
        return rate;
      },
      nb::arg("start"), nb::arg("end"), nb::arg("lookback_days"), nb::arg("flat_rate"),
      nb::arg("reference"), nb::arg("repeats") = 1);
}

}  // namespace kestrix::bindings::common::testing
